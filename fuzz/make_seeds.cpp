// Writes the seed corpora of the fuzz targets: make_seeds DIR fills
// DIR/<target>/ with real streams from the encoder, damaged ones, and
// inputs of the shapes each target reads. The seeds are fixed: the same
// files on every run. Inputs that once failed are kept beside them by hand.
#include <cstdio>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "driver/driver.h"
#include "gf9/inner_code.h"
#include "stream/stream.h"

using namespace vantor;

namespace {

using bytes = std::vector<uint8_t>;

// Set by main before the seed functions run; save builds its paths from it.
std::string root;

// Writes one seed as root/target/seed-name, replacing the file of an earlier run. Files without
// the seed- prefix are left alone. A failed open or short write ends the whole program with status
// 1, and the seeds already written stay.
void save(const std::string &target, const std::string &name, const bytes &b)
{
    const std::string dir = root + "/" + target;
    // The result is ignored because the directory usually exists from the previous save; if it
    // could not be made, the fopen below fails and reports it.
    mkdir(dir.c_str(), 0755);
    const std::string path = dir + "/seed-" + name;
    FILE *f = fopen(path.c_str(), "wb");
    if (!f || fwrite(b.data(), 1, b.size(), f) != b.size()) {
        fprintf(stderr, "cannot write %s\n", path.c_str());
        exit(1);
    }
    fclose(f);
}

// Returns the stream cut to the length the encoder reports. The level indexes redundancy_levels,
// so it must be 0 to 3.
bytes encode(int32_t level, const std::string &name, const bytes &data)
{
    bytes out(4 * stream_word_count(714));
    size_t length = 0;
    encode_to_memory(&redundancy_levels[level], name.c_str(), data.data(), static_cast<uint32_t>(data.size()),
                     out.data(), out.size(), &length);
    out.resize(length);
    return out;
}

bytes random_bytes(size_t n, uint32_t seed)
{
    // The standard fixes the output of mt19937 for a given seed, so the low byte of each draw is
    // the same on every platform. A standard distribution would not promise that.
    std::mt19937 gen(seed);
    bytes b(n);
    for (uint8_t &x : b)
        x = static_cast<uint8_t>(gen());
    return b;
}

// Reads word i as little-endian, whatever the host's byte order. The casts come before the shifts
// so that a high byte of 128 or more does not overflow a signed int. The caller keeps 4 * i + 3
// inside the buffer.
uint32_t get_word(const bytes &s, size_t i)
{
    return static_cast<uint32_t>(s[4 * i]) | static_cast<uint32_t>(s[4 * i + 1]) << 8 |
           static_cast<uint32_t>(s[4 * i + 2]) << 16 | static_cast<uint32_t>(s[4 * i + 3]) << 24;
}

void set_word(bytes &s, size_t i, uint32_t w)
{
    for (size_t b = 0; b < 4; ++b)
        s[4 * i + b] = static_cast<uint8_t>(w >> (8 * b));
}

// Adding 4 modulo 9 changes any digit from 0 to 8 and keeps it in that range: 7 becomes 2. The
// place runs from 0 to 7.
void wrong_digit(bytes &s, size_t i, int32_t place)
{
    int32_t d[8];
    unpack_word(d, get_word(s, i));
    d[place] = (d[place] + 4) % 9;
    set_word(s, i, pack_word(d, d + 4));
}

void reader_seeds()
{
    const bytes small = {'a', 'b', 'c'};
    save("reader", "abc-level10", encode(0, "a.txt", small));
    save("reader", "empty-level20", encode(1, "", {}));
    save("reader", "two-blocks-level40", encode(2, "two.bin", random_bytes(200, 1)));
    save("reader", "long-name-level70", encode(3, std::string(80, 'n'), random_bytes(7, 2)));

    bytes s = encode(0, "digits.txt", random_bytes(400, 3));
    // One wrong digit in every seventh word. As 7 and 8 share no factor, i % 8 runs through all
    // eight places: 0, 7, 6, 5 and so on.
    for (size_t i = 0; i < s.size() / 4; i += 7)
        wrong_digit(s, i, static_cast<int32_t>(i % 8));
    save("reader", "digit-errors", s);

    s = encode(1, "lost.bin", random_bytes(300, 4));
    // Removes word 494, bytes 1976 to 1979. Later words move up by one word but stay aligned to
    // four bytes.
    s.erase(s.begin() + 4 * (84 + 310 + 100), s.begin() + 4 * (84 + 310 + 101));
    save("reader", "lost-word", s);

    s = encode(0, "extra.bin", random_bytes(300, 5));
    const uint8_t extra[4] = {7, 7, 7, 0};
    s.insert(s.begin() + 4 * (84 + 310 + 50), extra, extra + 4);
    save("reader", "inserted-word", s);

    s = encode(2, "junk.bin", random_bytes(50, 6));
    // 41 is not a multiple of four, so the real words start one byte off alignment. The cut below
    // counts from the end and takes the last 80 bytes of the stream, not the junk.
    const bytes junk = random_bytes(41, 7);
    s.insert(s.begin(), junk.begin(), junk.end());
    s.resize(s.size() - 4 * 20);
    save("reader", "junk-before-cut-trailer", s);

    s = encode(3, "noheader.bin", random_bytes(60, 8));
    // The words are overwritten, not removed, so the rest of the stream keeps its position.
    for (size_t i = 0; i < 80; ++i)
        set_word(s, i, 0xFFFFFFFFu);
    save("reader", "leader-and-header-words-lost", s);

    s = encode(0, "burst.bin", random_bytes(250, 9));
    // Words 94 to 133 get entries of the symbol table, so each is a well-formed word with the
    // wrong meaning instead of an unreadable one.
    for (size_t i = 84 + 10; i < 84 + 10 + 40; ++i)
        set_word(s, i, symbol_word_table[i % SYMBOL_COUNT]);
    save("reader", "burst-beyond-repair", s);
}

void round_trip_seeds()
{
    // Builds the layout the round-trip target reads: flags, name length, name, contents. The
    // length is a single byte, so a name may have at most 255 bytes. With flag 8 the first two
    // content bytes are the stretched size, low byte first.
    auto input = [](uint8_t flags, const std::string &name, const bytes &contents) {
        bytes b = {flags, static_cast<uint8_t>(name.size())};
        b.insert(b.end(), name.begin(), name.end());
        b.insert(b.end(), contents.begin(), contents.end());
        return b;
    };
    save("round_trip", "abc", input(0, "a.txt", {'a', 'b', 'c'}));
    save("round_trip", "backslashes", input(1, "C:\\dir\\x.bin", random_bytes(300, 10)));
    save("round_trip", "long-name", input(2, std::string(90, 'q'), random_bytes(100, 11)));
    save("round_trip", "empty", input(3, "", {}));
    // Stretched to the largest file: 65,535 bytes of a short pattern.
    save("round_trip", "largest", input(8 | 3, std::string(80, 'L'), {0xFF, 0xFF, 1, 2, 3}));
    // Edits: a digit change in a block word, a lost word, a word replaced.
    bytes e = input(4 | 1, "edits.bin", random_bytes(600, 12));
    // Each edit is a three-byte word index, low byte first, then the operation and a two-byte
    // value. In the second, 200 + 1 * 256 gives word 456. Edits apply in order, each to the stream
    // the one before left. The final 3 is the edit count.
    const uint8_t edits[] = {
        100, 0, 0, 0, 5,  0, // digit change at word 100
        200, 1, 0, 4, 0,  0, // the word at 456 lost
        90,  0, 0, 1, 17, 0, // word 90 replaced by another symbol's
        3,
    };
    // The edits must come last: the target takes the count off the end, then the 18 bytes before
    // it, and reads what remains from the front.
    e.insert(e.end(), edits, edits + sizeof edits);
    save("round_trip", "edits", e);
}

void inner_seeds()
{
    // Eight digits, an erasure count, positions (see fuzz_inner_decode.cpp).
    save("inner_decode", "codeword", {1, 1, 4, 5, 1, 2, 3, 4, 0});
    save("inner_decode", "one-error", {1, 1, 4, 5, 1, 2, 0, 4, 0});
    // Against the codeword seed, digits 0, 3 and 7 differ. Positions 7 and 0 are listed as erased,
    // which leaves digit 3 as the unlisted error.
    save("inner_decode", "erasures-and-error", {0, 1, 4, 8, 1, 2, 3, 0, 2, 7, 0});
    save("inner_decode", "four-erasures", {0, 0, 0, 0, 1, 2, 3, 4, 4, 3, 2, 1, 0});
    save("inner_decode", "leader-word", {4, 4, 2, 2, 6, 6, 4, 4, 0});
    save("inner_decode", "repeated-position", {1, 1, 4, 5, 1, 2, 0, 4, 2, 6, 6});
    save("inner_decode", "bad-digit", {1, 1, 4, 0xF1, 1, 2, 3, 4, 0});
    save("inner_decode", "bad-count", {1, 1, 4, 5, 1, 2, 3, 4, 5});
    save("inner_decode", "bad-position", {1, 1, 4, 5, 1, 2, 3, 4, 1, 0xF1});
}

void outer_seeds()
{
    // Raw blocks: shape 0, a level, a count, positions, 306 symbols.
    for (uint8_t level = 0; level < 4; ++level) {
        bytes b = {0, level, 2, 0, 5, 0, 9, 0};
        const bytes symbols = random_bytes(2 * 306, 20 + level);
        b.insert(b.end(), symbols.begin(), symbols.end());
        save("outer_decode", "raw-level" + std::to_string(level), b);
    }
    // Damaged codewords: shape 1, a level, data, erasures, errors.
    std::mt19937 gen(30);
    // One generator runs on through the four levels, so an extra draw at one level changes the
    // seeds of the levels after it.
    for (uint8_t level = 0; level < 4; ++level) {
        const int32_t r = redundancy_levels[level].parity_count;
        bytes b = {1, level};
        // Only the 306 - r data symbols are stored, two bytes each; the target computes the parity
        // itself.
        const bytes data = random_bytes(2 * static_cast<size_t>(306 - r), 40 + level);
        b.insert(b.end(), data.begin(), data.end());
        const auto f = static_cast<uint8_t>(r / 4);
        b.push_back(f);
        for (int32_t n = 0; n < 2 * f; ++n)
            b.push_back(static_cast<uint8_t>(gen()));
        b.push_back(static_cast<uint8_t>((r - f) / 2)); // errors at the bound
        for (int32_t n = 0; n < 4 * r; ++n)
            b.push_back(static_cast<uint8_t>(gen()));
        save("outer_decode", "codeword-level" + std::to_string(level), b);
    }
    // The target maps 0xF8 to level -1. The input ends there, so the count and the symbols read as
    // zero and the level is the only bad argument.
    save("outer_decode", "bad-level", {0, 0xF8});
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: make_seeds DIR\n");
        return 2;
    }
    root = argv[1];
    // Creates only the last directory of the path, so its parent must exist. It comes before the
    // seed functions because save makes just the target directory below it.
    mkdir(root.c_str(), 0755);
    reader_seeds();
    round_trip_seeds();
    inner_seeds();
    outer_seeds();
    return 0;
}
