// vantor-decode as a user runs it: options, exit statuses, where the file
// goes, and what a failed run leaves behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "driver/driver.h"
#include "stream/stream.h"
#include "test_support.h"

using namespace vantor_test;

namespace {

run_result decode(const temp_dir &dir, std::vector<std::string> args, long long limit = 0)
{
    args.insert(args.begin(), VANTOR_DECODE_BINARY);
    return run_program(args, dir.path(), limit);
}

// Wrong symbols in one block, far beyond what its parity corrects: the
// words become the word of symbol 0.
void ruin_block(std::vector<uint8_t> &stream, size_t block)
{
    for (size_t i = 0; i < 4 * 60; ++i)
        stream[4 * (84 + 310 * block) + i] = 0;
}

} // namespace

TEST(DecodeCli, UsageHelpAndVersion)
{
    temp_dir dir;
    const std::vector<cli_case> cases = {
        {{"--bogus"}, 1, "", "Usage: vantor-decode"},
        {{"a", "b"}, 1, "", "one stream file at most"},
        {{"--json", "-o", "-"}, 1, "", "both need standard output"},
        {{"-o"}, 1, "", "Usage: vantor-decode"},
        {{"--inner", "fuzzy"}, 1, "", "--inner: fuzzy is neither soft nor strict"},
        {{"--help"}, 0, "Exit status:", ""},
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
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(file_exists(dir.file("elsewhere.bin")));
    r = decode(dir, {"-o", "elsewhere.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.file("elsewhere.bin")), data);
    r = decode(dir, {"-o", "-"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(std::vector<uint8_t>(r.out.begin(), r.out.end()), data);
    EXPECT_EQ(dir_entries(dir.path()), (std::set<std::string>{"vtr_out.sym", "photo.jpg", "elsewhere.bin"}));
}

TEST(DecodeCli, JsonReport)
{
    temp_dir dir;
    auto stream = encode_stream(0, "notes.txt", random_bytes(1000, 2));
    stream[4 * 200] ^= 0x03; // one wrong digit or two
    write_file(dir.file("s.sym"), stream);
    const run_result r = decode(dir, {"--json", "--check", "-v", "s.sym"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["stored_name"], "notes.txt");
    EXPECT_EQ(j["size"], 1000);
    EXPECT_EQ(j["level"], 10);
    EXPECT_EQ(j["blocks_expected"], 4);
    EXPECT_EQ(j["recovered"], true);
    EXPECT_EQ(j["written"], nullptr);
    EXPECT_GE(j["digits_corrected"].get<int>(), 1);
    EXPECT_EQ(j["blocks"].size(), 4u);
    EXPECT_TRUE(r.err.empty());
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
    EXPECT_FALSE(file_exists(dir.file("lost.bin")));

    r = decode(dir, {"--salvage"});
    EXPECT_EQ(r.status, 4);
    EXPECT_TRUE(contains(r.err, "lost bytes:    261-534")) << r.err;
    const auto salvaged = read_file(dir.file("lost.bin"));
    ASSERT_EQ(salvaged.size(), data.size());
    for (size_t i = 0; i < data.size(); ++i)
        ASSERT_EQ(salvaged[i], i >= 261 && i <= 534 ? 0 : data[i]) << i;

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
    const Case cases[] = {
        {"../x", ".._x"},
        {"/etc/passwd", "_etc_passwd"},
        {"a\nb\tc", "a_b_c"},
        {"..", "vantor-recovered"},
        {".", "vantor-recovered"},
        {"", "vantor-recovered"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        temp_dir outer;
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
    write_file(dir.file("vtr_out.sym"), encode_stream(0, "big.bin", random_bytes(20000, 6)));
    const auto before = dir_entries(dir.path());
    const run_result r = decode(dir, {}, 10000);
    EXPECT_EQ(r.status, 5);
    EXPECT_TRUE(contains(r.err, "cannot write big.bin")) << r.err;
    EXPECT_EQ(dir_entries(dir.path()), before);
}
