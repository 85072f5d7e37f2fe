// vantor-decode as a user runs it: options, exit statuses, where the file
// goes, and what a failed run leaves behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <nettle/sha2.h>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "driver/driver.h"
#include "stream/stream.h"
#include "test_support.h"

using namespace vantor_test;

namespace {

// The argument vector is taken by value, so putting the program path in front as the first element
// leaves the caller's list alone. The child runs with dir as its working directory, which is why
// the tests can pass bare names such as "s.sym" and find the output with dir.file(). The limit
// goes straight on to run_program; only FailedWriteLeavesNothing passes one, and 0 is the default
// for the rest.
run_result decode(const temp_dir &dir, std::vector<std::string> args, long long limit = 0)
{
    args.insert(args.begin(), VANTOR_DECODE_BINARY);
    return run_program(args, dir.path(), limit);
}

// Wrong symbols in one block, far beyond what its parity corrects: the
// words become the word of symbol 0.
void ruin_block(std::vector<uint8_t> &stream, size_t block)
{
    // A word takes 4 bytes, the first block starts at word 84 and blocks follow 310 words apart.
    // The block argument counts from 0 while the decoder's messages count from 1:
    // ruin_block(stream, 1) clears 240 bytes from word 84 + 310 = 394, byte 1576, and the report
    // then speaks of word 394 and block 2. The stream must reach 60 words past that point, since
    // nothing here checks its length.
    for (size_t i = 0; i < 4 * 60; ++i)
        stream[4 * (84 + 310 * block) + i] = 0;
}

// Gives the digest as 64 lowercase digits, the form the tests compare with the report and write
// into listings. An empty vector is valid input and gives the digest of no bytes, which some tests
// use as one that the decoded file does not have.
std::string sha256_of(const std::vector<uint8_t> &bytes)
{
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, bytes.size(), bytes.data());
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, SHA256_DIGEST_SIZE, digest);
    std::string hex;
    for (size_t i = 0; i < SHA256_DIGEST_SIZE; ++i) {
        static const char digits[] = "0123456789abcdef";
        // The high half of the byte comes first, so 0xBA becomes "ba"; swapping these two lines
        // would still give 64 valid digits, but of another digest.
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 0x0F];
    }
    return hex;
}

// The length comes from the string itself and no terminator is added, so a listing built this way
// ends exactly where its text does.
std::vector<uint8_t> bytes_of(const std::string &text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::string upper(std::string text)
{
    // toupper is defined only for EOF and values that fit an unsigned char, so the cast is needed
    // where char is signed. Digits pass through unchanged; only a to f differ in an upper-case
    // digest.
    for (char &c : text)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

TEST(DecodeCli, UsageHelpAndVersion)
{
    temp_dir dir;
    // Each case holds the arguments, the exit status, and text looked for on standard output and
    // on standard error. Status 1 is a command line that cannot be accepted, 2 a stream that
    // cannot be read. The --jobs values sit just outside the range at both ends, 0 and 1025, and
    // "2x" shows that a number with something after it is refused rather than cut to 2. The
    // directory is empty, so the last case, without arguments, shows which name is tried by
    // default.
    const std::vector<cli_case> cases = {
        {{"--bogus"}, 1, "", "Usage: vantor-decode"},
        {{"--json", "-o", "-"}, 1, "", "both need standard output"},
        {{"-o"}, 1, "", "Usage: vantor-decode"},
        {{"--inner", "fuzzy"}, 1, "", "--inner: fuzzy is neither soft nor strict"},
        {{"--jobs", "0"}, 1, "", "--jobs must be a whole number from 1 to 1024, not '0'"},
        {{"-j", "1025"}, 1, "", "--jobs must be a whole number from 1 to 1024, not '1025'"},
        {{"-j", "2x"}, 1, "", "--jobs must be a whole number from 1 to 1024, not '2x'"},
        {{"--help"}, 0, "Exit status (with several streams, the highest of them):", ""},
        {{"-h"}, 0, "  -s, --salvage", ""},
        {{"--version"}, 0, "vantor-decode R 02.02\n", ""},
        {{"missing.sym"}, 2, "", "missing.sym: cannot open"},
        {{"."}, 2, "", ".: not a regular file"},
        {{}, 2, "", "vtr_out.sym: cannot open"},
    };
    check_cli_cases(VANTOR_DECODE_BINARY, cases, dir.path());
}

TEST(DecodeCli, RecoversUnderTheStoredName)
{
    temp_dir dir;
    const auto data = random_bytes(4000, 1);
    write_file(dir.file("vtr_out.sym"), encode_stream(2, "photo.jpg", data));
    // With no arguments the decoder reads vtr_out.sym, so the stream had to be written under that
    // name; photo.jpg comes from the name stored inside it.
    run_result r = decode(dir, {});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "recovered exactly; written to photo.jpg")) << r.err;
    EXPECT_EQ(read_file(dir.file("photo.jpg")), data);

    // An existing file is never replaced without --force.
    write_file(dir.file("photo.jpg"), {'k', 'e', 'e', 'p'});
    r = decode(dir, {"vtr_out.sym"});
    EXPECT_EQ(r.status, 5);
    EXPECT_TRUE(contains(r.err, "photo.jpg exists; use --force")) << r.err;
    EXPECT_EQ(read_file(dir.file("photo.jpg")), std::vector<uint8_t>({'k', 'e', 'e', 'p'}));
    r = decode(dir, {"--force"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.file("photo.jpg")), data);

    // --check writes nothing; --output chooses the path; "-" is standard output.
    r = decode(dir, {"--check", "-o", "elsewhere.bin"});
    // The -o path is given as well, to show that --check wins over it. This run must come before
    // the one that does write elsewhere.bin, or the test for absence would fail.
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(file_exists(dir.file("elsewhere.bin")));
    r = decode(dir, {"-o", "elsewhere.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.file("elsewhere.bin")), data);
    r = decode(dir, {"-o", "-"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(std::vector<uint8_t>(r.out.begin(), r.out.end()), data);
    // An exact listing rather than a test for single files: it also catches a leftover temporary
    // file, or a file literally named "-" from the last run.
    EXPECT_EQ(dir_entries(dir.path()), (std::set<std::string>{"vtr_out.sym", "photo.jpg", "elsewhere.bin"}));
}

TEST(DecodeCli, JsonReport)
{
    temp_dir dir;
    auto stream = encode_stream(0, "notes.txt", random_bytes(1000, 2));
    // Word 200 lies in the first block, which begins at word 84. Flipping two low bits of its
    // first byte is small enough to be corrected, so the run still exits 0 while digits_corrected
    // has to be at least 1.
    stream[4 * 200] ^= 0x03; // one wrong digit or two
    write_file(dir.file("s.sym"), stream);
    const run_result r = decode(dir, {"--json", "--check", "-v", "s.sym"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["stored_name"], "notes.txt");
    // The 1000 bytes, encoded with first argument 0, are reported as level 10 in 4 blocks. The
    // per-block array has 4 entries to match; these numbers must be changed together if the data
    // size or that argument changes.
    EXPECT_EQ(j["size"], 1000);
    EXPECT_EQ(j["level"], 10);
    EXPECT_EQ(j["blocks_expected"], 4);
    EXPECT_EQ(j["recovered"], true);
    // Null because --check writes no file, even though the data was recovered.
    EXPECT_EQ(j["written"], nullptr);
    EXPECT_GE(j["digits_corrected"].get<int>(), 1);
    EXPECT_EQ(j["blocks"].size(), 4u);
    // With --json the report goes to standard output alone, so standard error stays empty even
    // under -v.
    EXPECT_TRUE(r.err.empty());
}

// Slips repaired: a word lost in block 2 and one inserted in block 3, in the
// text report, its per-block lines and the JSON report.
TEST(DecodeCli, ReportsRepairedSlips)
{
    temp_dir dir;
    auto stream = encode_stream(0, "slips.txt", random_bytes(1000, 3));
    // Gives the byte offset of a word within a block, both counted from 0, in a stream whose words
    // have not been shifted. For example at(1, 50) is 4 * (84 + 310 + 50) = 1776.
    const auto at = [](size_t block, size_t word) {
        return static_cast<std::ptrdiff_t>(4 * (84 + 310 * block + word));
    };
    const uint8_t extra[4] = {0x10, 0x20, 0x30, 0x00};
    // The later block is changed first because an edit moves only what follows it; in the other
    // order at(2, 100) would point one word too far. Once both edits are made, the loss in block 2
    // pulls what follows one word forward and the extra word in block 3 pushes it back, so the
    // words after the insertion are in their original places.
    stream.insert(stream.begin() + at(2, 100), extra, extra + 4);
    stream.erase(stream.begin() + at(1, 50), stream.begin() + at(1, 51));
    write_file(dir.file("s.sym"), stream);
    run_result r = decode(dir, {"--check", "-v", "s.sym"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "slips:         2 repaired")) << r.err;
    EXPECT_TRUE(contains(r.err, "block 2: a word was lost; repaired")) << r.err;
    EXPECT_TRUE(contains(r.err, "block 3: a word was inserted; repaired")) << r.err;
    // The whole line is matched to pin its format and its counts. Word 394 is 84 + 310, where
    // block 2 starts, and the lost word shows up as 1 erasure and 1 lost, not as an error or a
    // corrected digit.
    EXPECT_TRUE(contains(r.err,
                         "block 2: corrected, word 394, 305 words, 0 digits corrected, 0 words erased, 0 errors, "
                         "1 erasures, 1 lost\n"))
        << r.err;
    r = decode(dir, {"--json", "--check", "-v", "s.sym"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["slips_repaired"], 2);
    // The JSON array counts from 0 and the messages from 1, so entry 1 is the block that the text
    // calls block 2. The sign of slip gives the direction: -1 for a lost word, 1 for an inserted
    // one.
    EXPECT_EQ(j["blocks"][1]["words_lost"], 1);
    EXPECT_EQ(j["blocks"][1]["slip"], -1);
    EXPECT_EQ(j["blocks"][2]["words_inserted"], 1);
    EXPECT_EQ(j["blocks"][2]["slip"], 1);
    EXPECT_EQ(j["blocks"][0]["words_lost"], 0);
}

TEST(DecodeCli, DamageBeyondRepair)
{
    temp_dir dir;
    const auto data = random_bytes(1000, 3);
    auto stream = encode_stream(0, "lost.bin", data);
    ruin_block(stream, 1);
    write_file(dir.file("vtr_out.sym"), stream);
    run_result r = decode(dir, {});
    EXPECT_EQ(r.status, 4);
    EXPECT_TRUE(contains(r.err, "error: word 394: block 2 cannot be corrected")) << r.err;
    // Without --salvage nothing may be written. This also leaves the name free for the next run,
    // which has no --force and would otherwise be refused.
    EXPECT_FALSE(file_exists(dir.file("lost.bin")));

    r = decode(dir, {"--salvage"});
    EXPECT_EQ(r.status, 4);
    EXPECT_TRUE(contains(r.err, "lost bytes:    261-534")) << r.err;
    const auto salvaged = read_file(dir.file("lost.bin"));
    ASSERT_EQ(salvaged.size(), data.size());
    // The reported range counts from 0 and includes both ends, so bytes 261 to 534, 274 in all,
    // must be zero and the others must match the original. The size is asserted first because the
    // loop indexes salvaged by the length of data.
    for (size_t i = 0; i < data.size(); ++i)
        ASSERT_EQ(salvaged[i], i >= 261 && i <= 534 ? 0 : data[i]) << i;

    // Bytes without a stream in them give status 3, kept apart from status 4, where a stream was
    // found but could not be fully recovered.
    write_file(dir.file("noise.sym"), random_bytes(5000, 4));
    r = decode(dir, {"noise.sym"});
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(contains(r.err, "no stream")) << r.err;
}

// The stored name is outside input: it never chooses a directory.
TEST(DecodeCli, StoredNamesStayInTheCurrentDirectory)
{
    struct Case {
        std::string stored;
        std::string written;
    };
    // Slashes and control characters each turn into an underscore. A name that is empty or
    // consists of "." or ".." cannot serve as a file name and is replaced by a fixed one.
    const Case cases[] = {
        {"../x", ".._x"},           {"/etc/passwd", "_etc_passwd"}, {"a\nb\tc", "a_b_c"},
        {"..", "vantor-recovered"}, {".", "vantor-recovered"},      {"", "vantor-recovered"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        temp_dir outer;
        // The decoder runs one level below the temporary directory, so that a name such as "../x"
        // taken literally would create a file in outer, where the last check of the loop sees it.
        // Running in the temporary directory itself would let such a file land out of the test's
        // view.
        const std::string inner = outer.file("work");
        mkdir(inner.c_str(), 0755);
        const auto data = random_bytes(50, 5);
        write_file(inner + "/vtr_out.sym", encode_stream(1, c.stored, data));
        const run_result r = run_program({VANTOR_DECODE_BINARY}, inner);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(inner + "/" + c.written), data);
        EXPECT_EQ(dir_entries(inner), (std::set<std::string>{"vtr_out.sym", c.written}));
        EXPECT_EQ(dir_entries(outer.path()), std::set<std::string>{"work"});
    }
}

// A write cut short by a file-size limit leaves nothing behind.
TEST(DecodeCli, FailedWriteLeavesNothing)
{
    temp_dir dir;
    // The stream is written by the test process, before the limit applies to the child. The
    // decoded file is 20000 bytes against a limit of 10000, so the write has to fail partway
    // instead of at the start.
    write_file(dir.file("vtr_out.sym"), encode_stream(0, "big.bin", random_bytes(20000, 6)));
    const auto before = dir_entries(dir.path());
    const run_result r = decode(dir, {}, 10000);
    EXPECT_EQ(r.status, 5);
    EXPECT_TRUE(contains(r.err, "cannot write big.bin")) << r.err;
    EXPECT_EQ(dir_entries(dir.path()), before);
}

// The report's digest is the file's: of known contents, after damage the
// inner and outer codes repaired, and of a salvaged file (lost bytes as
// zeros). Damage beyond repair without --salvage leaves no content to digest.
TEST(DecodeCli, ReportsTheSha256OfTheFile)
{
    temp_dir dir;
    // These digests are fixed text rather than results of sha256_of, so this part would notice a
    // mistake that the decoder and the helper had in common. The empty content checks that a file
    // of no bytes still gets a digest.
    const struct {
        std::string data;
        const char *hex;
    } known[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    };
    for (const auto &k : known) {
        SCOPED_TRACE(k.data);
        write_file(dir.file("k.sym"), encode_stream(0, "k.txt", bytes_of(k.data)));
        const run_result r = decode(dir, {"--check", "k.sym"});
        EXPECT_EQ(r.status, 0) << r.err;
        // The text on both sides is matched too, which fixes the digest line's place: directly
        // after the line ending in " bytes" and directly before the one starting with "blocks:".
        EXPECT_TRUE(contains(r.err, " bytes\nsha-256:       " + std::string(k.hex) + "\nblocks:")) << r.err;
        const run_result j = decode(dir, {"--check", "--json", "k.sym"});
        EXPECT_EQ(nlohmann::json::parse(j.out)["sha256"], k.hex);
    }

    const auto data = random_bytes(3000, 7);
    auto stream = encode_stream(2, "data.bin", data);
    // Every seventh word is hit, from word 84 to word 84 + 7 * 39 = 357, so the damage is spread
    // out instead of forming one run. The digest must then be that of the original data, not of
    // what was read.
    for (size_t i = 0; i < 40; ++i)
        stream[4 * (84 + 7 * i)] ^= 0x05; // a wrong digit or two in 40 words
    write_file(dir.file("repaired.sym"), stream);
    run_result r = decode(dir, {"--check", "repaired.sym"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "sha-256:       " + sha256_of(data) + "\n")) << r.err;

    stream = encode_stream(0, "lost.bin", random_bytes(1000, 3));
    ruin_block(stream, 1);
    write_file(dir.file("ruined.sym"), stream);
    r = decode(dir, {"ruined.sym"});
    EXPECT_EQ(r.status, 4);
    EXPECT_FALSE(contains(r.err, "sha-256:")) << r.err;
    // The JSON report keeps the field and sets it to null, whereas the text report leaves the line
    // out.
    EXPECT_EQ(nlohmann::json::parse(decode(dir, {"--json", "ruined.sym"}).out)["sha256"], nullptr);
    // This is the first run here that writes lost.bin, so it needs no --force. The expected digest
    // is taken from the file on disk, which ties the report to what was really written, zeros
    // included.
    r = decode(dir, {"--salvage", "ruined.sym"});
    EXPECT_EQ(r.status, 4);
    EXPECT_TRUE(contains(r.err, "sha-256:       " + sha256_of(read_file(dir.file("lost.bin"))) + "\n")) << r.err;
}

TEST(DecodeCli, ExpectSha256)
{
    temp_dir dir;
    const auto data = random_bytes(2000, 8);
    write_file(dir.file("vtr_out.sym"), encode_stream(1, "photo.jpg", data));
    const std::string hex = sha256_of(data);
    // The digest of other data of the same length: a well-formed value that must not match.
    const std::string other = sha256_of(random_bytes(2000, 9));
    // The right line stands behind a comment line and another file's line, and ends in CR LF, so
    // the reader has to skip, select by name and drop the carriage return. The other listings vary
    // one thing each: binary.txt has upper-case digits and the "*" mark of binary mode, the second
    // line of bad.txt has one space where two belong, and twice.txt gives photo.jpg two different
    // digests.
    write_file(dir.file("sums.txt"),
               bytes_of("# made by sha256sum\n" + other + "  notes.txt\n" + hex + "  photo.jpg\r\n"));
    write_file(dir.file("binary.txt"), bytes_of(upper(hex) + " *photo.jpg\n"));
    write_file(dir.file("wrong.txt"), bytes_of(other + "  photo.jpg\n"));
    write_file(dir.file("bad.txt"), bytes_of(hex + "  photo.jpg\n" + hex + " photo.jpg\n"));
    write_file(dir.file("elsewhere.txt"), bytes_of(hex + "  photo.jpeg\n"));
    write_file(dir.file("twice.txt"), bytes_of(hex + "  photo.jpg\n" + other + "  photo.jpg\n"));
    write_file(dir.file("empty.txt"), {});
    // Taken after the last listing is written, so that any later difference in the directory comes
    // from the decoder.
    const auto listings = dir_entries(dir.path());

    const char *mismatch = "result:        digest does not match the expected SHA-256; nothing written";
    // The successful cases that write use different output names, because an existing file would
    // be refused without --force. A digest mismatch gives status 4 and holds back the file even
    // with --salvage; a listing that is malformed, contradictory or lacks the name gives status 1.
    // An argument that is not exactly 64 hex digits is tried as a file name: dropping one digit
    // leaves 63, hence "No such file", and replacing it by "g" keeps the length but not the form.
    const std::vector<cli_case> cases = {
        {{"--expect-sha256", hex, "-o", "lower.jpg"}, 0, "", "sha-256:       "},
        {{"--expect-sha256=" + upper(hex), "-o", "upper.jpg"}, 0, "", "(as expected)"},
        {{"--expect-sha256", "sums.txt", "-o", "sums.jpg"}, 0, "", "(as expected)"},
        {{"--expect-sha256", "binary.txt", "--check"}, 0, "", "(as expected)"},
        {{"--expect-sha256", other, "-o", "no.jpg"}, 4, "", mismatch},
        {{"--expect-sha256", "wrong.txt", "--salvage", "-o", "no.jpg"}, 4, "", mismatch},
        {{"--expect-sha256", "wrong.txt", "-o", "-"}, 4, "", mismatch},
        {{"--expect-sha256", "wrong.txt", "--check"}, 4, "", mismatch},
        {{"--expect-sha256", hex.substr(1)}, 1, "", "is neither 64 hex digits nor a readable file: No such file"},
        {{"--expect-sha256", hex.substr(1) + "g"}, 1, "", "is neither 64 hex digits nor a readable file"},
        {{"--expect-sha256", "."}, 1, "", ". is neither 64 hex digits nor a readable file: Is a directory"},
        {{"--expect-sha256", "bad.txt"}, 1, "", "bad.txt: line 2 is not of sha256sum's form"},
        {{"--expect-sha256", "elsewhere.txt"}, 1, "", "elsewhere.txt has no line for the stored name photo.jpg"},
        {{"--expect-sha256", "twice.txt"}, 1, "", "twice.txt gives two digests for photo.jpg"},
        {{"--expect-sha256", "empty.txt"}, 1, "", "empty.txt holds no SHA-256 line"},
        {{"--expect-sha256"}, 1, "", "--expect-sha256 needs an argument"},
    };
    const auto results = check_cli_cases(VANTOR_DECODE_BINARY, cases, dir.path());
    // Index 6 is the case with wrong.txt and "-o -": on a mismatch no data may have gone to
    // standard output, where it could not be taken back. Inserting a case above it in the list
    // means changing this index.
    EXPECT_TRUE(results[6].out.empty());
    for (const char *name : {"lower.jpg", "upper.jpg", "sums.jpg"})
        EXPECT_EQ(read_file(dir.file(name)), data) << name;
    auto written = listings;
    written.insert({"lower.jpg", "upper.jpg", "sums.jpg"});
    // Exactly three new files: no.jpg from the mismatch cases is absent, and so is photo.jpg,
    // which the status 1 cases would have written had they gone on.
    EXPECT_EQ(dir_entries(dir.path()), written);

    // No -o and no --check, so this run would write photo.jpg if the digest were accepted; the
    // check at the end of the test relies on that.
    const run_result r = decode(dir, {"--json", "--expect-sha256", "wrong.txt"});
    EXPECT_EQ(r.status, 4);
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["sha256"], hex);
    EXPECT_EQ(j["sha256_expected"], other);
    EXPECT_EQ(j["sha256_match"], false);
    EXPECT_EQ(j["written"], nullptr);
    EXPECT_EQ(j["status"], 4);
    EXPECT_EQ(nlohmann::json::parse(decode(dir, {"--json", "--check", "--expect-sha256", hex}).out)["sha256_match"],
              true);
    EXPECT_FALSE(file_exists(dir.file("photo.jpg")));
}

// A salvaged file is written only when its own digest is the one expected;
// the exit status stays 4 either way.
TEST(DecodeCli, ExpectSha256WithSalvage)
{
    temp_dir dir;
    const auto data = random_bytes(1000, 3);
    auto stream = encode_stream(0, "lost.bin", data);
    ruin_block(stream, 1);
    write_file(dir.file("vtr_out.sym"), stream);

    for (const char *output : {"lost.bin", "-"}) {
        SCOPED_TRACE(output);
        // The expected digest is that of the undamaged data, which a salvaged file with zeros in
        // the lost range cannot have. Both destinations are tried because a refusal must hold for
        // standard output as well as for a named file.
        const run_result r = decode(dir, {"--salvage", "--expect-sha256", sha256_of(data), "-o", output});
        EXPECT_EQ(r.status, 4);
        EXPECT_TRUE(contains(r.err,
                             "result:        damage beyond repair; digest does not match the expected "
                             "SHA-256; nothing written"))
            << r.err;
        EXPECT_TRUE(r.out.empty());
        EXPECT_EQ(dir_entries(dir.path()), std::set<std::string>{"vtr_out.sym"});
    }

    // A first salvage without an expected digest is the way to learn what the salvaged file's
    // digest is. It goes to first.bin so that lost.bin, the stored name, is still free for the
    // next run.
    ASSERT_EQ(decode(dir, {"--salvage", "-o", "first.bin"}).status, 4);
    const std::string salvaged = sha256_of(read_file(dir.file("first.bin")));
    const run_result r = decode(dir, {"--salvage", "--expect-sha256", salvaged});
    EXPECT_EQ(r.status, 4);
    EXPECT_TRUE(contains(r.err, "result:        damage beyond repair; salvaged to lost.bin")) << r.err;
    EXPECT_EQ(read_file(dir.file("lost.bin")), read_file(dir.file("first.bin")));
}

// A listing names the file by its stored name (as sha256sum escapes it) or
// by the name the decoder writes it under; the stored name comes first, and
// a message names the file as the report does, without control characters.
TEST(DecodeCli, ExpectSha256ListingNames)
{
    temp_dir dir;
    const auto data = random_bytes(300, 10);
    // The stored name has a slash, a newline and a tab, so the name written is dir_a_b_c and
    // differs from the stored one; a listing may use either.
    write_file(dir.file("vtr_out.sym"), encode_stream(0, "dir/a\nb\tc", data));
    const std::string hex = sha256_of(data);
    const std::string other = sha256_of({});
    write_file(dir.file("written.txt"), bytes_of(hex + "  dir_a_b_c\n"));
    write_file(dir.file("stored.txt"), bytes_of("\\" + hex + "  dir/a\\nb\tc\n"));
    // The written name comes first and carries a wrong digest, the stored name second with the
    // right one. The case passes only if the stored name takes precedence over the order of lines.
    write_file(dir.file("both.txt"), bytes_of(other + "  dir_a_b_c\n\\" + hex + "  dir/a\\nb\tc\n"));
    write_file(dir.file("raw.txt"), bytes_of(hex + "  dir/a\nb\tc\n"));
    // A leading backslash marks a line whose name is escaped. sha256sum does not escape a tab, so
    // a backslash followed by "t" is an unknown escape and the line is refused.
    write_file(dir.file("bad-escape.txt"), bytes_of("\\" + hex + "  dir/a\\tb\n"));
    const std::vector<cli_case> cases = {
        {{"--check", "--expect-sha256", "written.txt"}, 0, "", "(as expected)"},
        {{"--check", "--expect-sha256", "stored.txt"}, 0, "", "(as expected)"},
        {{"--check", "--expect-sha256", "both.txt"}, 0, "", "(as expected)"},
        {{"--check", "--expect-sha256", "raw.txt"}, 1, "", "raw.txt: line 2 is not of sha256sum's form"},
        {{"--check", "--expect-sha256", "bad-escape.txt"}, 1, "", "line 1 is not of sha256sum's form"},
    };
    check_cli_cases(VANTOR_DECODE_BINARY, cases, dir.path());

    // Without the leading backslash the name is taken literally, with a backslash and an "n" in
    // it, so it matches neither the stored nor the written name. In the message below, the newline
    // appears as \x0a directly followed by the "b" of the name.
    write_file(dir.file("none.txt"), bytes_of(hex + "  dir/a\\nb\tc\n"));
    const run_result r = decode(dir, {"--expect-sha256", "none.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "vantor-decode: --expect-sha256: none.txt has no line for the stored name dir/a\\x0ab\\x09c\n"
              "Usage: vantor-decode [options] [STREAM...]\n");
}

// A block whose words fit its own turn as well as itself is refused and its
// alternatives reported; the expected SHA-256, given as digits or through a
// listing, chooses among them, and a digest that none matches leaves it
// refused.
TEST(DecodeCli, ExpectSha256SettlesAnAmbiguousBlock)
{
    temp_dir dir;
    const auto data = random_bytes(2000, 11);
    auto stream = encode_stream(0, "turn.bin", data);
    // Index 3 is block 4 in the messages, and its first word is 84 + 310 * 3 = 1014, the word
    // number the report gives.
    const auto at = static_cast<std::ptrdiff_t>(4 * (84 + 310 * 3));
    stream.erase(stream.begin() + at, stream.begin() + at + 4);
    const uint8_t extra[4] = {0x4E, 0x61, 0xBC, 0x00};
    // Erasing the block's first word moved everything after it forward by one; adding a word here
    // moves the rest back, so the stream keeps its length and the later blocks stay where they
    // were. Only the words in this block's place are displaced. The offset holds only after the
    // erase above.
    stream.insert(stream.begin() + at + 4 * 305, extra, extra + 4);
    write_file(dir.file("turn.sym"), stream);
    const std::string hex = sha256_of(data);
    write_file(dir.file("sums.txt"), bytes_of(hex + "  turn.bin\n"));

    run_result r = decode(dir, {"--check", "-v", "turn.sym"});
    EXPECT_EQ(r.status, 4);
    EXPECT_TRUE(contains(r.err, "block 4: ambiguous: its words fit more than one block")) << r.err;
    EXPECT_TRUE(contains(r.err, "block 4: ambiguous, word 1014")) << r.err;
    EXPECT_TRUE(contains(r.err, "block 4: alternative: turned by ")) << r.err;
    r = decode(dir, {"--json", "--check", "turn.sym"});
    EXPECT_EQ(r.status, 4);
    auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["blocks_ambiguous"], 1);
    ASSERT_EQ(j["ambiguous_blocks"].size(), 1u);
    EXPECT_EQ(j["ambiguous_blocks"][0]["block"], 4);
    // Ambiguity means at least two candidates. The first one listed has a likelihood ratio of
    // exactly 1.0.
    EXPECT_GE(j["ambiguous_blocks"][0]["alternatives"].size(), 2u);
    EXPECT_EQ(j["ambiguous_blocks"][0]["alternatives"][0]["likelihood_ratio"], 1.0);
    EXPECT_EQ(j["settled_by_check"], false);

    for (const std::string &expected : {hex, std::string("sums.txt")}) {
        SCOPED_TRACE(expected);
        // The second round would otherwise find the file of the first and be refused for want of
        // --force. In the first round there is nothing to remove, and the failure does not matter.
        std::remove(dir.file("turn.bin").c_str());
        r = decode(dir, {"--json", "--expect-sha256", expected, "turn.sym"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(read_file(dir.file("turn.bin")), data);
        j = nlohmann::json::parse(r.out);
        EXPECT_EQ(j["settled_by_check"], true);
        // Once the digest has picked an alternative the block no longer counts as ambiguous, and
        // the run ends with status 0 instead of 4.
        EXPECT_EQ(j["blocks_ambiguous"], 0);
        EXPECT_EQ(j["sha256_match"], true);
    }
    std::remove(dir.file("turn.bin").c_str());
    r = decode(dir, {"--expect-sha256", sha256_of({}), "turn.sym"});
    EXPECT_EQ(r.status, 4);
    EXPECT_FALSE(file_exists(dir.file("turn.bin")));
    EXPECT_TRUE(contains(r.err, "the check passes none of the")) << r.err;
}

namespace {

// Runs a shell command line in dir, with $D standing for the decoder.
run_result shell(const temp_dir &dir, const std::string &command)
{
    // The macro has to be a string literal, since it is joined to its neighbours at compile time.
    // The path is set in single quotes, so it may contain spaces but not a single quote, and the
    // commands write "$D" in double quotes to keep it one word.
    return run_program({"/bin/sh", "-c", "D='" VANTOR_DECODE_BINARY "'; " + command}, dir.path());
}

} // namespace

// The stream may come from standard input as "-"; a pipe or a file there
// with no STREAM named is refused rather than ignored.
TEST(DecodeCli, StandardInput)
{
    temp_dir dir;
    const auto data = random_bytes(700, 21);
    write_file(dir.file("s.sym"), encode_stream(1, "piped.bin", data));
    // The two streams hold the same data under different names, so the stored name in the report
    // tells which was read: piped.bin from standard input, default.bin from the default file.
    write_file(dir.file("vtr_out.sym"), encode_stream(1, "default.bin", data));
    const std::string refusal = "standard input is a pipe or a file, and no STREAM is named";
    // The err pointers of the first two cases point into refusal, which therefore has to be
    // declared earlier and stay unchanged while the cases run. /dev/null is neither a pipe nor a
    // regular file, so with no STREAM named the default file is read; named as "-", it is an empty
    // input and gives status 3.
    struct {
        const char *command;
        int status;
        const char *err;
    } const cases[] = {
        {"cat s.sym | \"$D\" -t", 1, refusal.c_str()},
        {"\"$D\" -t < s.sym", 1, refusal.c_str()},
        {"cat s.sym | \"$D\" -t -", 0, "stream:        standard input, "},
        {"\"$D\" -t - < s.sym", 0, "stored name:   piped.bin\n"},
        {"\"$D\" -t < /dev/null", 0, "stored name:   default.bin\n"},
        {"\"$D\" -t - - < s.sym", 1, "standard input (-) can be read only once"},
        {"\"$D\" -t - < /dev/null", 3, "no stream found"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        const run_result r = shell(dir, c.command);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(contains(r.err, c.err)) << r.err;
    }
    run_result r = shell(dir, "cat s.sym | \"$D\" -");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("piped.bin")), data);

    // A terminal on standard input is not waited on; the message reaches
    // the terminal, here script's.
    r = shell(dir, "script -qec '\"'$D'\" -t -' /dev/null");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "standard input (-) is a terminal")) << r.out;
}

// The options of compressors' habits: -c writes to standard output, -t
// tests, -q is quiet, and -o DIR puts the file in DIR.
TEST(DecodeCli, CompressorConventions)
{
    temp_dir dir;
    const auto data = random_bytes(900, 22);
    write_file(dir.file("s.sym"), encode_stream(0, "conv.bin", data));
    mkdir(dir.file("out").c_str(), 0755);

    run_result r = decode(dir, {"-c", "s.sym"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::vector<uint8_t>(r.out.begin(), r.out.end()), data);
    EXPECT_TRUE(contains(r.err, "recovered exactly; written to standard output")) << r.err;
    // Both options name standard output, so they agree and are accepted; the next run names a file
    // next to -c, which is a conflict and a usage error.
    r = decode(dir, {"--stdout", "-o", "-", "s.sym"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = decode(dir, {"-c", "-o", "x.bin", "s.sym"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "name two places for the file")) << r.err;

    for (const char *test : {"-t", "--test", "--check"}) {
        r = decode(dir, {test, "s.sym"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.err, "recovered exactly (test only, nothing written)")) << r.err;
    }
    r = decode(dir, {"-q", "-t", "s.sym"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // None of the runs so far may have created a file, neither those to standard output nor the
    // tests nor the refused one.
    EXPECT_EQ(dir_entries(dir.path()), (std::set<std::string>{"s.sym", "out"}));

    r = decode(dir, {"-q", "-o", "out", "s.sym"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("out/conv.bin")), data);
    // Quiet still says why a file was not written.
    r = decode(dir, {"-q", "-o", "out/", "s.sym"});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err, "vantor-decode: error: out/conv.bin exists; use --force to replace it\n");
}

// Several streams in one call: each in turn, a line each and a summary, a
// JSON line each (an unreadable one too), and the highest status.
TEST(DecodeCli, SeveralStreams)
{
    temp_dir dir;
    const auto a = random_bytes(500, 23);
    const auto b = random_bytes(800, 24);
    write_file(dir.file("a.sym"), encode_stream(0, "a.bin", a));
    auto ruined = encode_stream(0, "b.bin", b);
    ruin_block(ruined, 1);
    write_file(dir.file("b.sym"), ruined);
    write_file(dir.file("noise.sym"), random_bytes(3000, 25));
    mkdir(dir.file("out").c_str(), 0755);

    // The four streams end with 0, 4, 2 and 3. The highest is neither first nor last, so a run
    // that returned the status of its first or last stream would fail here.
    run_result r = decode(dir, {"-t", "a.sym", "b.sym", "missing.sym", "noise.sym"});
    EXPECT_EQ(r.status, 4);
    EXPECT_TRUE(contains(r.err, "a.sym: recovered exactly (test only, nothing written)\n")) << r.err;
    EXPECT_TRUE(contains(r.err, "b.sym: damage beyond repair\n")) << r.err;
    EXPECT_TRUE(contains(r.err, "vantor-decode: missing.sym: cannot open: No such file or directory\n")) << r.err;
    EXPECT_TRUE(contains(r.err, "missing.sym: unreadable\n")) << r.err;
    EXPECT_TRUE(contains(r.err, "noise.sym: no stream found\n")) << r.err;
    EXPECT_TRUE(contains(r.err,
                         "summary:       4 streams: 1 recovered exactly, 1 damaged beyond repair, 1 without a "
                         "stream, 1 unreadable\n"))
        << r.err;
    EXPECT_FALSE(contains(r.err, "stored name:")) << "one line a stream unless -v";

    r = decode(dir, {"--json", "-t", "a.sym", "missing.sym", "b.sym"});
    EXPECT_EQ(r.status, 4);
    std::vector<nlohmann::json> lines;
    size_t start = 0;
    // Cuts the output at each newline and parses every piece as JSON of its own. Text after the
    // last newline is not looked at, so a final line without one would be missing from the count
    // of 3 below.
    for (size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(nlohmann::json::parse(r.out.substr(start, end - start)));
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[0]["stream"], "a.sym");
    EXPECT_EQ(lines[0]["status"], 0);
    EXPECT_EQ(lines[1]["stream"], "missing.sym");
    EXPECT_EQ(lines[1]["status"], 2);
    EXPECT_EQ(lines[1]["result"], "unreadable");
    EXPECT_EQ(lines[1]["error"], "missing.sym: cannot open: No such file or directory");
    EXPECT_EQ(lines[2]["status"], 4);
    // Every field on every exit.
    for (const auto &line : lines)
        for (const auto &[key, value] : lines[0].items())
            EXPECT_TRUE(line.contains(key)) << key << " missing in " << line.dump();

    r = decode(dir, {"a.sym", "b.sym", "-o", "a.out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "with several streams, --output must name an existing directory")) << r.err;
    r = decode(dir, {"--salvage", "-o", "out", "a.sym", "b.sym"});
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_EQ(read_file(dir.file("out/a.bin")), a);
    // Only the size is compared, because the ruined block's bytes are zeros in the salvaged file.
    EXPECT_EQ(read_file(dir.file("out/b.bin")).size(), b.size());

    // Two streams of one stored name: --force replaces what was there
    // before the run, never the file an earlier stream of the run wrote.
    write_file(dir.file("a2.sym"), encode_stream(0, "a.bin", b));
    r = decode(dir, {"--force", "-o", "out", "a2.sym", "a.sym"});
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_TRUE(contains(r.err, "out/a.bin was written from an earlier stream of this run; not replaced")) << r.err;
    EXPECT_TRUE(contains(r.err, "; 1 not written\n")) << r.err;
    EXPECT_EQ(read_file(dir.file("out/a.bin")), b);
}

// --force writes into a FIFO rather than replacing it, and never replaces
// the stream being read, under any of its names.
TEST(DecodeCli, SpecialFilesAndTheStreamItself)
{
    temp_dir dir;
    const auto data = random_bytes(600, 26);
    // The stored name equals the stream's own file name, so plain --force would aim at the input.
    // The hard link reaches the same file under another path, and "-o ." reaches it through a
    // directory; comparing path strings alone would miss these.
    const auto stream = encode_stream(0, "s.sym", data);
    write_file(dir.file("s.sym"), stream);
    ASSERT_EQ(link(dir.file("s.sym").c_str(), dir.file("hard.sym").c_str()), 0);
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"--force", "s.sym"}, {"--force", "-o", "hard.sym", "s.sym"}, {"--force", "-o", ".", "s.sym"}}) {
        const run_result r = decode(dir, args);
        EXPECT_EQ(r.status, 5) << r.err;
        EXPECT_TRUE(contains(r.err, "is the stream being read; it is never replaced")) << r.err;
        EXPECT_EQ(read_file(dir.file("s.sym")), stream);
    }

    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<uint8_t> got;
    // Opening a FIFO for reading waits until someone opens it for writing, so the reader needs its
    // own thread and must be started before the decoder. If the decoder put a new file in the
    // FIFO's place, the reader would get no writer and join would not return. got may be read only
    // after join.
    std::thread reader([&] { got = read_file(fifo); });
    const run_result r = decode(dir, {"--force", "-o", "pipe", "s.sym"});
    reader.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(got, data);
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Under a file-size limit with SIGXFSZ at its default, the write fails with
// a message and leaves nothing; a report that cannot be written is exit 5.
TEST(DecodeCli, FileSizeLimitAndAFullReport)
{
    temp_dir dir;
    write_file(dir.file("s.sym"), encode_stream(0, "big.bin", random_bytes(20000, 27)));
    // prlimit sets the limit and then runs the decoder under it. By default SIGXFSZ ends the
    // process that exceeds the limit, so status 5 with a message shows that the decoder survived
    // the signal and saw the write fail.
    run_result r = shell(dir, "prlimit --fsize=10000 \"$D\" s.sym");
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_TRUE(contains(r.err, "cannot write big.bin: File too large")) << r.err;
    EXPECT_EQ(dir_entries(dir.path()), std::set<std::string>{"s.sym"});

    // Opening /dev/full works and writing to it fails for lack of space. The JSON report goes to
    // standard output, so the error can still be read on standard error.
    r = shell(dir, "\"$D\" --json -t s.sym > /dev/full");
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_TRUE(contains(r.err, "writing the report to standard output")) << r.err;
    // The text report goes to standard error, which is now the full device, so the exit status is
    // the only sign of the failure that can be checked.
    r = shell(dir, "\"$D\" -t s.sym 2> /dev/full");
    EXPECT_EQ(r.status, 5) << r.err;
}

// Names: bytes that are not UTF-8 become %XX in the file name, which is the
// name reported; controls never reach the terminal; the text shows the
// stored name and the name written when they differ.
TEST(DecodeCli, NamesInTheReportAreTheNamesOnDisk)
{
    temp_dir dir;
    const auto data = random_bytes(100, 28);
    // In the stored name, 0xE9 would start a three-byte UTF-8 sequence, but 0xC2 cannot continue
    // one, so it is invalid and becomes %E9. The next two bytes, 0xC2 0x9B, are valid UTF-8 for
    // the control character U+009B and become one underscore. The stream's own file name contains
    // an escape character, to check how that is shown.
    write_file(dir.file("s\x1b[1m.sym"), encode_stream(0, "caf\xe9\xc2\x9b.txt", data));
    run_result r = decode(dir, {"s\x1b[1m.sym"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("caf%E9_.txt")), data);
    EXPECT_TRUE(contains(r.err, "stream:        s\\x1b[1m.sym, ")) << r.err;
    EXPECT_TRUE(contains(r.err, "stored name:   caf\\xe9\\xc2\\x9b.txt\nfile name:     caf%E9_.txt\n")) << r.err;
    EXPECT_FALSE(contains(r.err, "\x1b")) << r.err;

    // Run again without --force on purpose: the file from the first run is in the way, so the
    // decoding succeeds, the write is refused and the status is 5.
    r = decode(dir, {"--json", "s\x1b[1m.sym"});
    EXPECT_EQ(r.status, 5);
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["file_name"], "caf%E9_.txt");
    // The bytes of the stored name as they are in the stream, 10 bytes as 20 digits, so the exact
    // name can be rebuilt from the report although the shown form is escaped.
    EXPECT_EQ(j["stored_name_hex"], "636166e9c29b2e747874");
    EXPECT_EQ(j["stream"], "s\\x1b[1m.sym");
    // The file exists: decoded, but not written.
    EXPECT_EQ(j["result"], "not_written");
    EXPECT_EQ(j["written"], nullptr);
    EXPECT_EQ(j["error"], "caf%E9_.txt exists; use --force to replace it");
    r = decode(dir, {"s\x1b[1m.sym"});
    EXPECT_TRUE(contains(r.err, "result:        recovered exactly, but not written\n")) << r.err;
}

// The worst block is a lost one when a block is lost; the JSON report says
// which inner decision was used and its format's version.
TEST(DecodeCli, WorstBlockAndJsonFacts)
{
    temp_dir dir;
    auto stream = encode_stream(0, "w.bin", random_bytes(2000, 29));
    ruin_block(stream, 3);
    // Word 5 of the first block, a single flipped bit. It gives the report a second damaged block,
    // which must not be named as the worst while block 4 is lost.
    stream[4 * (84 + 5)] ^= 0x01; // a little damage in block 1
    write_file(dir.file("s.sym"), stream);
    run_result r = decode(dir, {"-t", "s.sym"});
    EXPECT_EQ(r.status, 4);
    EXPECT_TRUE(contains(r.err, "worst block:   4, beyond repair\n")) << r.err;
    r = decode(dir, {"-t", "--json", "--inner", "strict", "s.sym"});
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["worst_block"], 4);
    EXPECT_EQ(j["worst_block_failed"], true);
    // A lost block has no margin to report, so the field is null and worst_block_failed tells why.
    EXPECT_EQ(j["worst_margin"], nullptr);
    EXPECT_EQ(j["inner"], "strict");
    EXPECT_EQ(j["format_version"], 1);

    // Block 1, the file header, lost: it is the worst block.
    auto headless = encode_stream(0, "w.bin", random_bytes(2000, 29));
    ruin_block(headless, 0);
    write_file(dir.file("h.sym"), headless);
    r = decode(dir, {"-t", "h.sym"});
    EXPECT_EQ(r.status, 4);
    EXPECT_TRUE(contains(r.err, "worst block:   1, beyond repair\n")) << r.err;
}

// A digest given as hex is the expected one in every report line, also for
// a stream that cannot be read.
TEST(DecodeCli, ExpectedDigestIsReportedOnEveryExit)
{
    temp_dir dir;
    // The constructor takes a count and a character, giving 64 times "a": valid as a digest and
    // easy to recognise in the report. It is not compared with any data, since the stream does not
    // exist.
    const std::string hex(64, 'a');
    const auto r = decode(dir, {"--json", "--expect-sha256", hex, "missing.sym"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(nlohmann::json::parse(r.out)["sha256_expected"], hex);
}
