// Faults from outside: output cut by a file-size limit at every boundary of
// the stream and of the recovered file, an input that changes size between
// sizing and reading, inputs and stream files that are no regular files, and
// damage to the stream that the reader must refuse rather than misread.
#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "driver/driver.h"
#include "encode/files.h"
#include "gf9/inner_code.h"
#include "reader/reader.h"
#include "stream/stream.h"
#include "test_support.h"

using namespace vantor_test;

namespace {

// Programs that might block run under timeout(1), which exits 124 when it
// has to stop them.
const char *const TIMEOUT = "/usr/bin/timeout";
const char *const TIMEOUT_SECONDS = "60";

// A section of the stream: the bytes [first, first + size) and the status
// code of a run whose output ends inside them.
struct section {
    const char *name;
    long long first;
    long long size;
    int status;
};

// The sections of a stream of `blocks` blocks, in order.
std::vector<section> stream_sections(int32_t blocks)
{
    std::vector<section> s = {{"leader words", 0, 74 * 4, 12},
                              {"header words", 74 * 4, 6 * 4, 12},
                              {"first frame sequence", 80 * 4, 4 * 4, 19}};
    long long at = 84 * 4;
    for (int32_t k = 0; k < blocks; ++k) {
        s.push_back({"block", at, 306 * 4, 13});
        s.push_back({"frame sequence after a block", at + 306 * 4, 4 * 4, 19});
        at += 310 * 4;
    }
    s.push_back({"trailer header words", at, 6 * 4, 12});
    s.push_back({"trailer leader words", at + 6 * 4, 37 * 4, 12});
    return s;
}

int status_of_byte(const std::vector<section> &sections, long long byte)
{
    for (const section &s : sections)
        if (byte >= s.first && byte < s.first + s.size)
            return s.status;
    return 0; // past the end: the whole stream fits
}

// Runs the encoder under each limit; the status must be that of the section
// holding the first byte that did not fit, and the file must hold exactly the
// bytes before it.
void expect_cuts(const temp_dir &dir, const std::string &input, const char *argument, const std::vector<uint8_t> &full,
                 const std::vector<section> &sections, const std::vector<long long> &limits)
{
    for (long long limit : limits) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        const int status = status_of_byte(sections, limit);
        const run_result r = run_program({VANTOR_BINARY, input, argument}, dir.path(), limit);
        EXPECT_EQ(r.status, status);
        EXPECT_EQ(r.err, status ? vantor::status_messages[status] : "");
        const auto got = read_file(dir.file("vtr_out.sym"));
        ASSERT_EQ(got.size(), std::min(static_cast<size_t>(limit), full.size()));
        EXPECT_TRUE(std::equal(got.begin(), got.end(), full.begin()));
    }
}

// Changes to the current directory for the life of the object.
class in_directory {
public:
    explicit in_directory(const std::string &path) : saved_(open(".", O_RDONLY | O_DIRECTORY))
    {
        EXPECT_GE(saved_, 0);
        EXPECT_EQ(chdir(path.c_str()), 0);
    }
    ~in_directory()
    {
        EXPECT_EQ(fchdir(saved_), 0);
        close(saved_);
    }
    in_directory(const in_directory &) = delete;
    in_directory &operator=(const in_directory &) = delete;

private:
    int saved_;
};

std::unique_ptr<vantor::reader_result> read_back(const std::vector<uint8_t> &stream, bool salvage = false)
{
    auto res = std::make_unique<vantor::reader_result>();
    vantor::reader_options options{};
    options.salvage = salvage;
    vantor::read_stream(res.get(), stream.data(), stream.size(), &options);
    return res;
}

constexpr size_t FIRST_BLOCK = 84;
size_t block_start(size_t k) { return FIRST_BLOCK + 310 * k; }

void erase_words(std::vector<uint8_t> &s, size_t word, size_t count)
{
    const auto at = s.begin() + static_cast<std::ptrdiff_t>(4 * word);
    s.erase(at, at + static_cast<std::ptrdiff_t>(4 * count));
}

void insert_words(std::vector<uint8_t> &s, size_t word, const std::vector<uint32_t> &words)
{
    std::vector<uint8_t> bytes;
    for (uint32_t w : words)
        for (int b = 0; b < 4; ++b)
            bytes.push_back(static_cast<uint8_t>(w >> (8 * b)));
    s.insert(s.begin() + static_cast<std::ptrdiff_t>(4 * word), bytes.begin(), bytes.end());
}

// The reader may refuse damaged data; it must never pass off other data as
// the file.
void expect_exact_or_refused(const vantor::reader_result &res, const std::vector<uint8_t> &data)
{
    if (res.status == vantor::decode_status::ok) {
        ASSERT_EQ(res.file_size, data.size());
        EXPECT_TRUE(std::equal(data.begin(), data.end(), res.data));
    }
}

} // namespace

// Every boundary between two sections of the stream, at every level, and the
// bytes either side of it.
TEST(EncoderFaults, OutputCutAtEveryBoundary)
{
    temp_dir dir;
    const char *arguments[] = {"10", "20", "40", "70"};
    for (int32_t level = 0; level < 4; ++level) {
        SCOPED_TRACE("argument " + std::string(arguments[level]));
        const int32_t r = vantor::redundancy_levels[level].parity_count;
        const auto data = random_bytes(static_cast<size_t>(301 - r - 6 + 1), 40 + static_cast<uint32_t>(level));
        write_file(dir.file("in.dat"), data); // two blocks, the second holding one byte
        const auto full = encode_stream(level, "in.dat", data);
        const auto sections = stream_sections(2);
        ASSERT_EQ(static_cast<long long>(full.size()), sections.back().first + sections.back().size);
        std::vector<long long> limits = {1};
        for (const section &s : sections)
            if (s.first > 0)
                limits.insert(limits.end(), {s.first - 1, s.first, s.first + 1});
        limits.insert(limits.end(), {static_cast<long long>(full.size()) - 1, static_cast<long long>(full.size())});
        expect_cuts(dir, "in.dat", arguments[level], full, sections, limits);
    }
}

// The largest stream leaves the writer in several large writes; cuts at the
// blocks around the first hand-over must still name the right section.
TEST(EncoderFaults, LargestStreamCutAtBlockBoundaries)
{
    temp_dir dir;
    const auto data = random_bytes(65535, 41);
    write_file(dir.file("big.bin"), data);
    const auto full = encode_stream(3, "big.bin", data);
    const int32_t blocks = vantor::stream_block_count(65535, 7, 214);
    const auto sections = stream_sections(blocks);
    ASSERT_EQ(static_cast<long long>(full.size()), sections.back().first + sections.back().size);
    std::vector<long long> limits;
    for (int32_t k = 98; k < 112; ++k) {
        const section &block = sections[3 + 2 * static_cast<size_t>(k)];
        const section &frame = sections[4 + 2 * static_cast<size_t>(k)];
        limits.insert(limits.end(), {block.first, frame.first - 1, frame.first});
    }
    const section &trailer = sections[sections.size() - 2];
    limits.insert(limits.end(), {trailer.first - 1, trailer.first, trailer.first + trailer.size});
    expect_cuts(dir, "big.bin", "70", full, sections, limits);
}

// The recovered file is written whole or not at all: under a file-size limit
// nothing is left behind, and a file that was to be replaced keeps its bytes.
TEST(DecoderFaults, OutputCutLeavesNothing)
{
    const auto data = random_bytes(20000, 42);
    const auto clean = encode_stream(1, "doc.bin", data);
    auto damaged = clean;
    for (size_t i = 0; i < 4 * 100; ++i)
        damaged[4 * block_start(3) + i] = 0; // block 4 beyond repair
    const std::vector<uint8_t> old_file = {'o', 'l', 'd'};
    const long long size = static_cast<long long>(data.size());
    struct cut_case {
        const char *label;
        std::vector<std::string> args;
        bool damaged_stream;
        long long limit;
        int status;
        const char *written; // the file expected afterwards, nullptr for none
    };
    const cut_case cases[] = {
        {"cut at the last byte", {}, false, size - 1, 5, nullptr},
        {"room for exactly the file", {}, false, size, 0, "doc.bin"},
        {"cut at the first byte", {}, false, 1, 5, nullptr},
        {"replacing an existing file", {"--force"}, false, size / 2, 5, nullptr},
        {"salvaged file", {"--salvage"}, true, size - 1, 5, nullptr},
        {"salvaged file with room", {"--salvage"}, true, size, 4, "doc.bin"},
        {"output in a subdirectory", {"-o", "sub/x.bin"}, false, size - 1, 5, nullptr},
    };
    for (const cut_case &c : cases) {
        SCOPED_TRACE(c.label);
        temp_dir dir;
        write_file(dir.file("vtr_out.sym"), c.damaged_stream ? damaged : clean);
        mkdir(dir.file("sub").c_str(), 0755);
        const bool replacing = c.args.size() == 1 && c.args[0] == "--force";
        if (replacing)
            write_file(dir.file("doc.bin"), old_file);
        const auto before = dir_entries(dir.path());
        std::vector<std::string> argv = {VANTOR_DECODE_BINARY};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const run_result r = run_program(argv, dir.path(), c.limit);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(dir_entries(dir.file("sub")).empty());
        if (c.written) {
            EXPECT_EQ(read_file(dir.file(c.written)).size(), data.size());
        } else {
            EXPECT_TRUE(contains(r.err, "cannot write")) << r.err;
            EXPECT_EQ(dir_entries(dir.path()), before);
            if (replacing) {
                EXPECT_EQ(read_file(dir.file("doc.bin")), old_file);
            }
        }
    }
}

// The input is sized first and read later. A file that grows in between
// gives the stream of the bytes it held when sized; one that shrinks ends
// the run with status 11 and an empty output.
TEST(EncoderFaults, InputChangesSizeBetweenSizingAndReading)
{
    const auto data = random_bytes(1000, 43);
    struct change_case {
        const char *label;
        size_t size_when_read;
        int32_t status;
    };
    const change_case cases[] = {
        {"grows", 1600, vantor::STATUS_OK},
        {"shrinks", 999, vantor::STATUS_READ_INPUT},
        {"becomes empty", 0, vantor::STATUS_READ_INPUT},
    };
    for (const change_case &c : cases) {
        SCOPED_TRACE(c.label);
        temp_dir dir;
        const std::string path = dir.file("in.dat");
        write_file(path, data);
        in_directory cwd(dir.path());
        vantor::run_state rs;
        vantor::run_init(&rs);
        vantor::encode_files files;
        ASSERT_EQ(vantor::size_input(&rs, path.c_str()), 0);
        vantor::set_base_name(&rs, "in.dat");
        vantor::select_level(&rs, &vantor::redundancy_levels[2]);
        auto changed = random_bytes(c.size_when_read, 44);
        std::copy_n(data.begin(), std::min(data.size(), changed.size()), changed.begin());
        write_file(path, changed);
        EXPECT_EQ(vantor::encode_input(&rs, &files, path.c_str()), c.status);
        EXPECT_EQ(vantor::finish_run(&rs, &files), c.status);
        const auto out = read_file(dir.file("vtr_out.sym"));
        if (c.status == vantor::STATUS_OK)
            EXPECT_EQ(out, encode_stream(2, "in.dat", data));
        else
            EXPECT_TRUE(file_exists(dir.file("vtr_out.sym")) && out.empty());
    }
}

// The same through the program, with files whose size as stated is not what
// a read gives: a proc file states 0 bytes and holds more, a sysfs attribute
// states a page and holds a few bytes.
TEST(EncoderFaults, FilesWhoseStatedSizeIsWrong)
{
    struct stated_case {
        const char *path;
        int status;
        size_t output_size;
    };
    const stated_case cases[] = {
        {"/proc/version", 0, vantor::stream_word_count(1) * 4},
        {"/sys/devices/system/cpu/online", 11, 0},
    };
    int32_t ran = 0;
    for (const stated_case &c : cases) {
        SCOPED_TRACE(c.path);
        struct stat st;
        if (stat(c.path, &st) != 0 || read_file(c.path).size() == static_cast<size_t>(st.st_size))
            continue; // not here, or not as expected on this system
        ++ran;
        temp_dir dir;
        const run_result r = run_program({TIMEOUT, TIMEOUT_SECONDS, VANTOR_BINARY, c.path, "10"}, dir.path());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(read_file(dir.file("vtr_out.sym")).size(), c.output_size);
    }
    if (ran == 0)
        GTEST_SKIP() << "no proc or sysfs file with a wrong stated size here";
}

// Devices have no size to trust and may never end: refused at once.
TEST(EncoderFaults, DeviceAsInput)
{
    for (const char *device : {"/dev/zero", "/dev/null", "/dev/urandom", "/dev/full"}) {
        SCOPED_TRACE(device);
        temp_dir dir;
        const run_result r = run_program({TIMEOUT, TIMEOUT_SECONDS, VANTOR_BINARY, device, "20"}, dir.path());
        EXPECT_EQ(r.status, 11);
        EXPECT_TRUE(contains(r.err, "Error reading input file")) << r.err;
        EXPECT_TRUE(file_exists(dir.file("vtr_out.sym")));
        EXPECT_TRUE(read_file(dir.file("vtr_out.sym")).empty());
    }
}

// A stream file that cannot be read as a file: status 2, nothing written,
// and no wait on a FIFO without a writer.
TEST(DecoderFaults, StreamFileThatIsNoFile)
{
    struct special_case {
        const char *label;
        std::string stream;
        std::function<void(const temp_dir &)> setup;
        const char *message;
    };
    const special_case cases[] = {
        {"FIFO", "fifo.sym", [](const temp_dir &d) { mkfifo(d.file("fifo.sym").c_str(), 0644); }, "not a regular file"},
        {"socket", "sock.sym", [](const temp_dir &d) { make_unix_socket(d.file("sock.sym")); }, "cannot open"},
        {"device", "/dev/zero", nullptr, "not a regular file"},
        {"dangling link", "link.sym", [](const temp_dir &d) { symlink("gone.sym", d.file("link.sym").c_str()); },
         "cannot open"},
        {"larger than any stream", "huge.sym",
         [](const temp_dir &d) {
             const int fd = open(d.file("huge.sym").c_str(), O_WRONLY | O_CREAT, 0644);
             EXPECT_EQ(ftruncate(fd, (64LL << 20) + 1), 0);
             close(fd);
         },
         "too large"},
        {"unreadable", "locked.sym",
         [](const temp_dir &d) {
             write_file(d.file("locked.sym"), encode_stream(0, "x", {1}));
             chmod(d.file("locked.sym").c_str(), 0);
         },
         "cannot open"},
    };
    for (const special_case &c : cases) {
        SCOPED_TRACE(c.label);
        if (std::string(c.label) == "unreadable" && geteuid() == 0)
            continue; // permission bits do not stop root
        temp_dir dir;
        if (c.setup)
            c.setup(dir);
        const auto before = dir_entries(dir.path());
        const run_result r = run_program({TIMEOUT, TIMEOUT_SECONDS, VANTOR_DECODE_BINARY, c.stream}, dir.path());
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_EQ(dir_entries(dir.path()), before);
    }
}

// Two words lost or inserted side by side: the reader looks for both places
// at once. At the start of a block the block is exactly its own rotation
// with two words missing, and may be refused; it must never be read as the
// rotation. Three words lost between two frame sequences cannot be placed.
TEST(ReaderFaults, AdjacentSlipsAreRepairedOrRefused)
{
    for (int32_t level : {0, 3}) {
        const auto data = random_bytes(400, 45 + static_cast<uint32_t>(level));
        const auto clean = encode_stream(level, "two.bin", data);
        for (size_t offset : {size_t{0}, size_t{1}, size_t{100}, size_t{300}}) {
            for (bool inserted : {true, false}) {
                SCOPED_TRACE("level " + std::to_string(level) + " offset " + std::to_string(offset) +
                             (inserted ? " inserted" : " lost"));
                auto stream = clean;
                if (inserted)
                    insert_words(stream, block_start(1) + offset,
                                 {vantor::symbol_word_table[7], vantor::symbol_word_table[8]});
                else
                    erase_words(stream, block_start(1) + offset, 2);
                const auto res = read_back(stream, true);
                expect_exact_or_refused(*res, data);
                if (offset == 100) {
                    EXPECT_EQ(res->status, vantor::decode_status::ok);
                }
            }
        }
        auto three = clean;
        erase_words(three, block_start(1) + 100, 3);
        const auto res = read_back(three, true);
        EXPECT_EQ(res->status, vantor::decode_status::damaged);
        EXPECT_EQ(res->blocks[1].outcome, vantor::block_outcome::uncorrectable);
        EXPECT_EQ(res->blocks_failed, 1);
    }
}

// A word lost in a block whose frame sequence after it is destroyed: the
// slip shows only in where the next frame sequence, or the trailer, stands.
// Laid as they come, the words decode to the block rotated by one; the
// reader must see the slip. Without the slip the block is read as usual.
TEST(ReaderFaults, SlipBehindALostFrameSequenceIsRefused)
{
    const int32_t level = 0;
    const auto data = random_bytes(264 + 274 + 274, 46); // three full blocks, no fill
    const auto clean = encode_stream(level, "x.bin", data);
    for (size_t k : {size_t{1}, size_t{2}}) {
        for (int lost : {-1, 0, 1, 200, 305}) {
            SCOPED_TRACE("block " + std::to_string(k + 1) + " lost word " + std::to_string(lost));
            auto stream = clean;
            for (size_t i = 0; i < 4; ++i)
                for (size_t b = 0; b < 4; ++b)
                    stream[4 * (block_start(k) + 306 + i) + b] = 0xFF;
            if (lost >= 0)
                erase_words(stream, block_start(k) + static_cast<size_t>(lost), 1);
            const auto res = read_back(stream);
            if (lost < 0) {
                EXPECT_EQ(res->status, vantor::decode_status::ok);
            }
            expect_exact_or_refused(*res, data);
        }
    }
}

// A word lost in every block: each is repaired where it was lost, with the
// counts of what it took, and a block without a slip is read as ever.
TEST(ReaderFaults, SlipInEveryBlockIsRepaired)
{
    const int32_t level = 3;
    const auto data = random_bytes(80 * 92, 47);
    const auto clean = encode_stream(level, "many.bin", data);
    const size_t blocks = (clean.size() / 4 - 127) / 310;
    auto stream = clean;
    for (size_t k = blocks - 1; k-- > 0;)
        erase_words(stream, block_start(k) + 40 + 3 * k, 1);
    const auto res = read_back(stream);
    ASSERT_EQ(res->status, vantor::decode_status::ok);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), res->data));
    EXPECT_EQ(res->slips_repaired, static_cast<int32_t>(blocks - 1));
    for (int32_t k = 0; k < static_cast<int32_t>(blocks); ++k) {
        SCOPED_TRACE("block " + std::to_string(k + 1));
        const bool slipped = k + 1 < static_cast<int32_t>(blocks);
        EXPECT_EQ(res->blocks[k].words_lost, slipped ? 1 : 0);
        EXPECT_EQ(res->blocks[k].slip, slipped ? -1 : 0);
        EXPECT_EQ(res->blocks[k].outer_erasures, slipped ? 1 : 0);
        EXPECT_EQ(res->blocks[k].outer_errors, 0);
    }
}

// Two wrong digits in a word are always corrected, but they can bring a
// block's word within reach of the leader word. Eight such words at the start
// of a block once passed for the trailer and cut the stream there.
TEST(ReaderFaults, BlockWordsThatLookLikeTheLeader)
{
    const std::vector<uint8_t> data(600, 16); // symbol 16 is five digits from the leader word
    auto stream = encode_stream(0, "t", data);
    int32_t leader[8];
    vantor::unpack_word(leader, vantor::LEADER_WORD);
    for (size_t i = block_start(1) + 6; i < block_start(1) + 14; ++i) {
        const size_t at = 4 * i;
        const uint32_t original = static_cast<uint32_t>(stream[at]) | static_cast<uint32_t>(stream[at + 1]) << 8 |
                                  static_cast<uint32_t>(stream[at + 2]) << 16 |
                                  static_cast<uint32_t>(stream[at + 3]) << 24;
        int32_t digits[8];
        vantor::unpack_word(digits, original);
        for (int32_t k = 0, moved = 0; k < 8 && moved < 2; ++k)
            if (digits[k] != leader[k]) {
                digits[k] = leader[k];
                ++moved;
            }
        const uint32_t damaged = vantor::pack_word(digits, digits + 4);
        for (size_t b = 0; b < 4; ++b)
            stream[at + b] = static_cast<uint8_t>(damaged >> (8 * b));
    }
    const auto res = read_back(stream);
    ASSERT_EQ(res->status, vantor::decode_status::ok);
    EXPECT_EQ(res->blocks_found, 3);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), res->data));
}

// A result is reused from stream to stream (and vantor-decode does not clear
// it): what it reports for a block that fails must come from this stream.
TEST(ReaderFaults, FailedBlockReportsNothingFromBefore)
{
    const auto data = random_bytes(600, 49);
    const auto clean = encode_stream(0, "z.bin", data);
    auto repairable = clean;
    auto ruined = clean;
    for (size_t i = 0; i < 40; ++i) {
        const size_t word = block_start(1) + 10 + 7 * i;
        const uint32_t wrong = vantor::symbol_word_table[(i * 31 + 5) % vantor::SYMBOL_COUNT];
        for (size_t b = 0; b < 4; ++b) {
            ruined[4 * word + b] = static_cast<uint8_t>(wrong >> (8 * b));
            if (i < 5)
                repairable[4 * word + b] = static_cast<uint8_t>(wrong >> (8 * b));
        }
    }
    auto res = std::make_unique<vantor::reader_result>();
    const vantor::reader_options options{};
    vantor::read_stream(res.get(), repairable.data(), repairable.size(), &options);
    ASSERT_EQ(res->status, vantor::decode_status::ok);
    ASSERT_GT(res->blocks[1].outer_errors, 0);
    vantor::read_stream(res.get(), ruined.data(), ruined.size(), &options);
    ASSERT_EQ(res->blocks[1].outcome, vantor::block_outcome::uncorrectable);
    EXPECT_EQ(res->blocks[1].outer_errors, 0);
    EXPECT_EQ(res->blocks[1].outer_erasures, 0);
}
