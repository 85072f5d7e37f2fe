// The encoder and the reader together: any file contents under any name,
// encoded and read back, give the same file. The input may carry a list of
// edits to the stream (digits changed, words replaced, lost or inserted,
// bytes lost or inserted, the stream cut); whatever they do, the reader must
// never report a file as recovered exactly when it is not, and when the only
// damage is up to two wrong digits in a word it must recover the file.
//
// Input: a byte whose low two bits are the level, bit 2 "edits follow" and
// bit 3 "stretch the contents"; a name length and the name bytes (NULs
// left out, as no path holds one); with stretching, a 16-bit size to which
// the remaining bytes are repeated, otherwise the remaining bytes as they
// are; with edits, the last byte counts the 6-byte edits before it.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "fuzz_support.h"
#include "gf9/inner_code.h"
#include "reader/reader.h"
#include "stream/stream.h"

using namespace vantor;

namespace {

constexpr size_t EDIT_BYTES = 6;

uint32_t get_word(const std::vector<uint8_t> &s, size_t i)
{
    return static_cast<uint32_t>(s[4 * i]) | static_cast<uint32_t>(s[4 * i + 1]) << 8 |
           static_cast<uint32_t>(s[4 * i + 2]) << 16 | static_cast<uint32_t>(s[4 * i + 3]) << 24;
}

void set_word(std::vector<uint8_t> &s, size_t i, uint32_t w)
{
    for (size_t b = 0; b < 4; ++b)
        s[4 * i + b] = static_cast<uint8_t>(w >> (8 * b));
}

int32_t digit_distance(uint32_t a, uint32_t b)
{
    int32_t d = 0;
    for (int32_t k = 0; k < 8; ++k, a /= 9, b /= 9)
        d += a % 9 != b % 9;
    return d;
}

// Applies one edit; returns false when it was anything but a digit change.
bool apply_edit(std::vector<uint8_t> &s, const uint8_t *e)
{
    if (s.size() < 4)
        return true;
    const size_t words = s.size() / 4;
    const size_t at =
        (static_cast<size_t>(e[0]) | static_cast<size_t>(e[1]) << 8 | static_cast<size_t>(e[2]) << 16) % words;
    const uint32_t value = static_cast<uint32_t>(e[4]) | static_cast<uint32_t>(e[5]) << 8;
    const auto at_byte = static_cast<std::ptrdiff_t>(4 * at + (value >> 8) % 4);
    switch (e[3] % 10) {
    case 0: { // one digit changed to another
        const uint32_t w = get_word(s, at);
        if (w > CHANNEL_WORD_MAX)
            return true;
        int32_t d[8];
        unpack_word(d, w);
        const size_t place = value % 8;
        d[place] = (d[place] + 1 + static_cast<int32_t>((value >> 3) % 8)) % 9;
        set_word(s, at, pack_word(d, d + 4));
        return true;
    }
    case 1: set_word(s, at, symbol_word_table[value % SYMBOL_COUNT]); break; // another symbol's word
    case 2: set_word(s, at, value * 0x9E3779B1u); break;                     // any word
    case 3: set_word(s, at, 0xFFFFFFFFu); break;                             // unreadable
    case 4:
        s.erase(s.begin() + static_cast<std::ptrdiff_t>(4 * at), s.begin() + static_cast<std::ptrdiff_t>(4 * at + 4));
        break;
    case 5: {
        s.insert(s.begin() + static_cast<std::ptrdiff_t>(4 * at), 4, 0);
        set_word(s, at, symbol_word_table[value % SYMBOL_COUNT]);
        break;
    }
    case 6: s[4 * at + (value >> 5) % 4] ^= static_cast<uint8_t>(1u << (value % 8)); break;
    case 7: s.resize(4 * at); break;
    case 8: s.insert(s.begin() + at_byte, static_cast<uint8_t>(value)); break;
    default: s.erase(s.begin() + at_byte); break;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    vantor_fuzz::input_reader in(data, size);
    const uint8_t flags = in.byte();
    const int32_t level = flags & 3;
    const bool edited = flags & 4;
    const bool stretch = flags & 8;

    size_t got = 0;
    const uint8_t *edits = nullptr;
    size_t edit_count = 0;
    if (edited) {
        const uint8_t *count = in.take_back(1, &got);
        const size_t wanted = got ? *count : 0;
        edits = in.take_back(EDIT_BYTES * wanted, &got);
        edit_count = got / EDIT_BYTES;
        edits += got % EDIT_BYTES;
    }

    const size_t name_length = in.byte();
    const uint8_t *name_bytes = in.take(name_length, &got);
    std::string name;
    for (size_t i = 0; i < got; ++i)
        if (name_bytes[i] != 0)
            name += static_cast<char>(name_bytes[i]);
    const size_t slash = name.rfind('\\');
    const std::string stored = name.substr(slash == std::string::npos ? 0 : slash + 1).substr(0, MAX_NAME_LENGTH);

    std::vector<uint8_t> contents;
    if (stretch) {
        const size_t target = in.u16();
        const uint8_t *pattern = in.take(in.left(), &got);
        contents.resize(target);
        for (size_t i = 0; i < target && got > 0; ++i)
            contents[i] = pattern[i % got];
    } else {
        const uint8_t *rest = in.take(MAX_INPUT_SIZE, &got);
        contents.assign(rest, rest + got);
    }

    static std::vector<uint8_t> stream(4 * stream_word_count(MAX_BLOCKS));
    size_t length = 0;
    const auto size32 = static_cast<uint32_t>(contents.size());
    FUZZ_CHECK(encode_to_memory(&redundancy_levels[level], name.c_str(), contents.data(), size32, stream.data(),
                                stream.size(), &length) == STATUS_OK);
    const int32_t blocks =
        stream_block_count(size32, static_cast<int32_t>(stored.size()), redundancy_levels[level].parity_count);
    FUZZ_CHECK(length == 4 * stream_word_count(blocks));

    static const std::unique_ptr<reader_result> res = std::make_unique<reader_result>();
    const reader_options options{}; // every option off
    std::vector<uint8_t> received(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(length));
    bool digits_only = true;
    for (size_t k = 0; k < edit_count; ++k)
        digits_only = apply_edit(received, edits + EDIT_BYTES * k) && digits_only;
    bool correctable = digits_only;
    for (size_t i = 0; correctable && i < length / 4; ++i)
        correctable = digit_distance(get_word(received, i), get_word(stream, i)) <= 2;

    read_stream(res.get(), received.data(), received.size(), &options);
    if (correctable)
        FUZZ_CHECK(res->status == decode_status::ok);
    if (res->status == decode_status::ok) {
        FUZZ_CHECK(res->level == level);
        FUZZ_CHECK(res->name_length == static_cast<int32_t>(stored.size()));
        FUZZ_CHECK(memcmp(res->name, stored.data(), stored.size()) == 0);
        FUZZ_CHECK(res->file_size == size32);
        FUZZ_CHECK(std::equal(contents.begin(), contents.end(), res->data));
    }
    return 0;
}
