// The vantor program as a user runs it: console texts, exit statuses, what
// each run leaves in the current directory, and write failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "driver/driver.h"
#include "stream/stream.h"
#include "test_support.h"

using namespace vantor_test;

namespace {

// Every row of the table below expects this on stdout first, even a usage error; usage and error
// texts are expected on stderr, so the two streams are compared separately.
const std::string BANNER = "\nKorvane - R 02.02\n\n";
const std::string USAGE = "Usage:\n\n  vantor input_file num_of_redundancy_symbols (10|20|40|70) [ > output_file ]\n";
// Four bytes cannot be mistaken for a finished stream, which is longer than 508 bytes. Some
// symlink and hard link tests also use this content as the input.
const std::vector<uint8_t> OLD_OUTPUT = {'o', 'l', 'd', '!'};

// What a row expects of vtr_out.sym afterwards. The difference between untouched and empty shows
// how far a failing run got: untouched means it stopped before replacing the old output, empty
// means the output was already created when opening or reading the input failed.
enum class output_state { untouched, absent, empty, complete };

// One run of the program and its expected results. A null setup means the row needs nothing beyond
// the a.txt that the loop writes for every row.
struct driver_case {
    const char *label;
    std::vector<std::string> args; // after the program name
    std::function<void(const temp_dir &)> setup;
    int status;
    std::string out;
    std::string err;
    output_state output;
};

// The expected line that follows the banner once the input has passed the existence and size
// checks. Rows with status 4 or 9 therefore expect the banner alone, while a bad redundancy
// argument (17) is reported after this line.
std::string base_line(const std::string &name) { return "\nBase filename:  " + name + "\n"; }

// The table checks a finished output by its size only, so what matters about these inputs is their
// length: 65535 bytes is accepted and 65536 is refused.
void make_file(const temp_dir &dir, const std::string &name, size_t size)
{
    write_file(dir.file(name), random_bytes(size, 3));
}

} // namespace

// Each row runs the real binary in its own temporary directory, then compares exit status, both
// output streams and the state of vtr_out.sym. Expected texts are whole strings, so an extra or
// missing newline fails the row.
TEST(DriverCli, StatusesTextsAndOutputFile)
{
    // One byte over the 80-byte limit, the shortest name that draws the warning. The printed line
    // still shows all 81 bytes; only the name stored in the stream is cut.
    const std::string long_name(81, 'L');
    // clang-format off: a case a line or two
    const std::vector<driver_case> cases = {
        {"no arguments", {}, nullptr, 1, BANNER, USAGE, output_state::untouched},
        {"one argument", {"a.txt"}, nullptr, 1, BANNER, USAGE, output_state::untouched},
        {"missing input", {"nope.bin", "10"}, nullptr, 4, BANNER, "Call to stat() failed\n", output_state::untouched},
        {"too long",
         {"big.bin", "10"},
         [](const temp_dir &d) { make_file(d, "big.bin", 65536); },
         9,
         BANNER,
         "Input file is too long\n",
         output_state::untouched},
        {"largest accepted",
         {"max.bin", "10"},
         [](const temp_dir &d) { make_file(d, "max.bin", 65535); },
         0,
         BANNER + base_line("max.bin"),
         "",
         output_state::complete},
        {"argument 15",
         {"a.txt", "15"},
         nullptr,
         17,
         BANNER + base_line("a.txt"),
         "Unsupported number of redundancy symbols was requested\n",
         output_state::untouched},
        {"argument 0",
         {"a.txt", "0"},
         nullptr,
         17,
         BANNER + base_line("a.txt"),
         "Unsupported number of redundancy symbols was requested\n",
         output_state::untouched},
        {"argument without digits",
         {"a.txt", "ten"},
         nullptr,
         17,
         BANNER + base_line("a.txt"),
         "Unsupported number of redundancy symbols was requested\n",
         output_state::untouched},
        {"empty argument",
         {"a.txt", ""},
         nullptr,
         17,
         BANNER + base_line("a.txt"),
         "Unsupported number of redundancy symbols was requested\n",
         output_state::untouched},
        {"argument -10",
         {"a.txt", "-10"},
         nullptr,
         17,
         BANNER + base_line("a.txt"),
         "Unsupported number of redundancy symbols was requested\n",
         output_state::untouched},
        {"huge argument",
         {"a.txt", "99999999999999999999"},
         nullptr,
         17,
         BANNER + base_line("a.txt"),
         "Unsupported number of redundancy symbols was requested\n",
         output_state::untouched},
        {"blanks and letters",
         {"a.txt", " \t+40abc", "extra", "args"},
         nullptr,
         0,
         BANNER + base_line("a.txt"),
         "",
         output_state::complete},
        {"output is a directory",
         {"a.txt", "10"},
         [](const temp_dir &d) { mkdir(d.file("vtr_out.sym").c_str(), 0755); },
         6,
         BANNER + base_line("a.txt"),
         "Unable to open default output file\n",
         output_state::untouched},
        {"input is a socket",
         {"sock", "10"},
         [](const temp_dir &d) { make_unix_socket(d.file("sock")); },
         3,
         BANNER + base_line("sock"),
         "Couldn't open input file\n",
         output_state::empty},
        {"input is a directory",
         {"sub", "20"},
         [](const temp_dir &d) { mkdir(d.file("sub").c_str(), 0755); },
         11,
         BANNER + base_line("sub"),
         "Error reading input file\n",
         output_state::empty},
        {"input is a FIFO",
         {"fifo", "20"},
         [](const temp_dir &d) { mkfifo(d.file("fifo").c_str(), 0644); },
         11,
         BANNER + base_line("fifo"),
         "Error reading input file\n",
         output_state::empty},
        {"long name",
         {long_name, "70"},
         [&](const temp_dir &d) { make_file(d, long_name, 10); },
         0,
         BANNER + base_line(long_name),
         "WARNING: filename is being limited to  80 characters\n",
         output_state::complete},
        {"backslash path",
         {"C:\\dir\\x.bin", "10"},
         [](const temp_dir &d) { make_file(d, "C:\\dir\\x.bin", 4); },
         0,
         BANNER + base_line("x.bin"),
         "",
         output_state::complete},
        {"slash path",
         {"dir/x.bin", "10"},
         [](const temp_dir &d) {
             // The directory has to exist before make_file can create an entry in it.
             mkdir(d.file("dir").c_str(), 0755);
             make_file(d, "dir/x.bin", 4);
         },
         0,
         BANNER + base_line("dir/x.bin"),
         "",
         output_state::complete},
        // The name is printed with controls and broken UTF-8 escaped.
        {"escape in name",
         {"a\x1b[2Jb", "10"},
         [](const temp_dir &d) { make_file(d, "a\x1b[2Jb", 4); },
         0,
         BANNER + base_line("a\\x1b[2Jb"),
         "",
         output_state::complete},
        {"C1 control in name",
         {"x\xc2\x9by", "10"},
         [](const temp_dir &d) { make_file(d, "x\xc2\x9by", 4); },
         0,
         BANNER + base_line("x\\xc2\\x9by"),
         "",
         output_state::complete},
        {"Latin-1 name",
         {"caf\xe9", "10"},
         [](const temp_dir &d) { make_file(d, "caf\xe9", 4); },
         0,
         BANNER + base_line("caf\\xe9"),
         "",
         output_state::complete},
        {"Japanese name",
         {"\xe6\x97\xa5\xe6\x9c\xac.txt", "10"},
         [](const temp_dir &d) { make_file(d, "\xe6\x97\xa5\xe6\x9c\xac.txt", 4); },
         0,
         BANNER + base_line("\xe6\x97\xa5\xe6\x9c\xac.txt"),
         "",
         output_state::complete},
        {"long name with an escape",
         {"\x1b" + long_name, "10"},
         [&](const temp_dir &d) { make_file(d, "\x1b" + long_name, 4); },
         0,
         BANNER + base_line("\\x1b" + long_name),
         "WARNING: filename is being limited to  80 characters\n",
         output_state::complete},
    };
    // clang-format on
    for (const driver_case &c : cases) {
        SCOPED_TRACE(c.label);
        temp_dir dir;
        // Written before setup runs, so rows with a null setup have an input to name.
        write_file(dir.file("a.txt"), {'a', 'b', 'c'});
        if (c.setup)
            c.setup(dir);
        // Setup comes first because a row may put its own object at vtr_out.sym, as the directory
        // row does. Otherwise the old bytes are planted, and finding them again later proves the
        // run left the file alone.
        if (!file_exists(dir.file("vtr_out.sym")))
            write_file(dir.file("vtr_out.sym"), OLD_OUTPUT);
        std::vector<std::string> argv = {VANTOR_BINARY};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const run_result r = run_program(argv, dir.path());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        struct stat st;
        // A directory at the output's place cannot be read as a file, so it is recognised here and
        // counts as untouched by still being a directory.
        const bool is_dir = stat(dir.file("vtr_out.sym").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        const auto output = is_dir ? std::vector<uint8_t>() : read_file(dir.file("vtr_out.sym"));
        switch (c.output) {
        case output_state::untouched: EXPECT_TRUE(is_dir || output == OLD_OUTPUT); break;
        case output_state::absent: EXPECT_FALSE(file_exists(dir.file("vtr_out.sym"))); break;
        case output_state::empty:
            // Existence is asserted separately, so the result does not depend on what read_file
            // returns for a missing file.
            EXPECT_TRUE(file_exists(dir.file("vtr_out.sym")));
            EXPECT_TRUE(output.empty());
            break;
        case output_state::complete:
            // A stream is 508 fixed bytes plus 1240 for each block, so 600 input bytes at argument
            // 10 give 508 + 3 * 1240 = 4228, and 4228 % 1240 is 508. The remainder alone would
            // also accept a stream with no blocks, which the first check rules out.
            EXPECT_GT(output.size(), 508u);
            EXPECT_EQ(output.size() % 1240, 508u);
            break;
        }
    }
}

// Compares the binary's file byte for byte with encode_stream called in this process, which ties
// the command line arguments to the encoder's level and name parameters. All runs share one
// directory, so each must fully replace the output of the one before.
TEST(DriverCli, OutputMatchesTheInProcessEncoder)
{
    temp_dir dir;
    const auto data = random_bytes(5000, 11);
    write_file(dir.file("in.dat"), data);
    // The index is the encoder's level: "10" is level 0, "20" is 1, "40" is 2 and "70" is 3. The
    // later runs in this test rely on the same mapping.
    const char *arguments[] = {"10", "20", "40", "70"};
    for (int32_t level = 0; level < 4; ++level) {
        const run_result r = run_program({VANTOR_BINARY, "in.dat", arguments[level]}, dir.path());
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(read_file(dir.file("vtr_out.sym")), encode_stream(level, "in.dat", data)) << level;
    }
    // Cut names: the header receives the first 80 bytes.
    const std::string long_name(95, 'q');
    write_file(dir.file(long_name), data);
    ASSERT_EQ(run_program({VANTOR_BINARY, long_name, "40"}, dir.path()).status, 0);
    EXPECT_EQ(read_file(dir.file("vtr_out.sym")), encode_stream(2, std::string(80, 'q'), data));
    // Only the printed name is escaped; the stream stores the bytes.
    const std::string raw_name = "\x1b[31m caf\xe9 \xc2\x9b";
    write_file(dir.file(raw_name), data);
    ASSERT_EQ(run_program({VANTOR_BINARY, raw_name, "20"}, dir.path()).status, 0);
    EXPECT_EQ(read_file(dir.file("vtr_out.sym")), encode_stream(1, raw_name, data));
}

// An input that is, with symlinks followed, the output file of the current
// directory is refused before anything is removed. Other names of the same
// bytes (a hard link), an output that is a symlink to the input and another
// directory's vtr_out.sym are no such input: removing vtr_out.sym leaves the
// input whole.
TEST(DriverCli, InputThatIsTheOutputFile)
{
    // Each run is in work/, which holds vtr_out.sym, a symlink to it and a
    // symlink to work/ itself.
    struct fixture {
        // Declared before work because members are initialised in declaration order and work's
        // initialiser calls dir.file().
        temp_dir dir;
        std::string work = dir.file("work");
        fixture()
        {
            mkdir(work.c_str(), 0755);
            write_file(work + "/vtr_out.sym", OLD_OUTPUT);
            // Relative link targets resolve from the directory that holds the link, so link leads
            // to work/vtr_out.sym and same leads back to work itself, whatever the temporary path
            // is.
            EXPECT_EQ(symlink("vtr_out.sym", (work + "/link").c_str()), 0);
            EXPECT_EQ(symlink(".", (work + "/same").c_str()), 0);
        }
    };
    // The directory must hold exactly these names after a refused run: nothing removed and no
    // extra file left behind.
    const std::set<std::string> entries = {"vtr_out.sym", "link", "same"};
    // Different spellings of one file: plain, through ".", through a file symlink, by way of the
    // parent, through a directory symlink, and through both kinds of symlink at once. Comparing
    // the argument's text with the output name would catch only the first.
    for (const char *input :
         {"vtr_out.sym", "./vtr_out.sym", "link", "../work/vtr_out.sym", "same/vtr_out.sym", "same/./link"}) {
        SCOPED_TRACE(input);
        fixture f;
        struct stat before;
        ASSERT_EQ(lstat((f.work + "/vtr_out.sym").c_str(), &before), 0);
        const run_result r = run_program({VANTOR_BINARY, input, "10"}, f.work);
        EXPECT_EQ(r.status, 6);
        EXPECT_EQ(r.out, BANNER + base_line(input));
        EXPECT_EQ(r.err, "Unable to open default output file\n");
        struct stat after;
        ASSERT_EQ(lstat((f.work + "/vtr_out.sym").c_str(), &after), 0);
        // Deleting the file and writing it again could leave the same bytes, so the inode number
        // is compared as well as the content.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(read_file(f.work + "/vtr_out.sym"), OLD_OUTPUT);
        EXPECT_EQ(dir_entries(f.work), entries);
    }

    {
        SCOPED_TRACE("hard link to the output");
        fixture f;
        // Both names share one inode. Removing vtr_out.sym drops just one of them and hard.sym
        // keeps the data; truncating the output in place would empty the input too.
        ASSERT_EQ(link((f.work + "/vtr_out.sym").c_str(), (f.work + "/hard.sym").c_str()), 0);
        EXPECT_EQ(run_program({VANTOR_BINARY, "hard.sym", "10"}, f.work).status, 0);
        EXPECT_EQ(read_file(f.work + "/hard.sym"), OLD_OUTPUT);
        EXPECT_EQ(read_file(f.work + "/vtr_out.sym"), encode_stream(0, "hard.sym", OLD_OUTPUT));
    }
    {
        SCOPED_TRACE("output is a symlink to the input");
        fixture f;
        write_file(f.work + "/a.txt", {'a', 'b', 'c'});
        // The fixture's regular file must go first, since symlink() fails when the name already
        // exists.
        unlink((f.work + "/vtr_out.sym").c_str());
        ASSERT_EQ(symlink("a.txt", (f.work + "/vtr_out.sym").c_str()), 0);
        EXPECT_EQ(run_program({VANTOR_BINARY, "a.txt", "10"}, f.work).status, 0);
        EXPECT_EQ(read_file(f.work + "/a.txt"), (std::vector<uint8_t>{'a', 'b', 'c'}));
        struct stat st;
        // lstat looks at the entry itself. A regular file here, with a.txt unchanged, shows that
        // the link was replaced and not written through.
        ASSERT_EQ(lstat((f.work + "/vtr_out.sym").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(read_file(f.work + "/vtr_out.sym"), encode_stream(0, "a.txt", {'a', 'b', 'c'}));
    }
    {
        // The input named through the output's own entry, a symlink to
        // another file: the run would remove the name before reading.
        SCOPED_TRACE("vtr_out.sym is a symlink to another file");
        fixture f;
        write_file(f.work + "/a.txt", {'a', 'b', 'c'});
        unlink((f.work + "/vtr_out.sym").c_str());
        ASSERT_EQ(symlink("a.txt", (f.work + "/vtr_out.sym").c_str()), 0);
        const run_result r = run_program({VANTOR_BINARY, "./vtr_out.sym", "10"}, f.work);
        EXPECT_EQ(r.status, 6);
        EXPECT_EQ(r.err, "Unable to open default output file\n");
        char target[16] = {};
        // readlink returns the length of the target without a terminator, and "a.txt" has 5 bytes,
        // so this shows that the symlink survived.
        EXPECT_EQ(readlink((f.work + "/vtr_out.sym").c_str(), target, sizeof target - 1), 5);
        EXPECT_EQ(read_file(f.work + "/a.txt"), (std::vector<uint8_t>{'a', 'b', 'c'}));
    }
    {
        SCOPED_TRACE("another directory's vtr_out.sym");
        fixture f;
        // Run from the parent directory, the output goes there and work/vtr_out.sym is only read.
        // A matching last path component must not be enough to refuse the input.
        EXPECT_EQ(run_program({VANTOR_BINARY, "work/vtr_out.sym", "10"}, f.dir.path()).status, 0);
        EXPECT_EQ(read_file(f.work + "/vtr_out.sym"), OLD_OUTPUT);
        EXPECT_EQ(read_file(f.dir.file("vtr_out.sym")), encode_stream(0, "work/vtr_out.sym", OLD_OUTPUT));
    }
}

// A size that only fits in 64 bits must not pass as a small file.
TEST(DriverCli, HugeSparseInputIsTooLong)
{
    temp_dir dir;
    const std::string path = dir.file("huge.bin");
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // The size is 4294967299; cut to 32 bits it would be 3 and pass the length check. Extending
    // with ftruncate normally takes no disk space for the hole.
    const bool sized = ftruncate(fd, (1LL << 32) + 3) == 0;
    // Closed before the possible skip, which returns from the test.
    close(fd);
    if (!sized)
        GTEST_SKIP() << "no sparse files here";
    const run_result r = run_program({VANTOR_BINARY, "huge.bin", "10"}, dir.path());
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(r.out, BANNER);
    EXPECT_EQ(r.err, "Input file is too long\n");
    // No old output was planted here, so its absence shows that the size check comes before the
    // output is created.
    EXPECT_FALSE(file_exists(dir.file("vtr_out.sym")));
}

// A file-size limit cuts the stream inside each section and at its edges:
// the run ends with the section's code and the file holds exactly the bytes
// that fit, a beginning of the correct stream. SIGXFSZ is left at its
// default: the program itself must keep the signal from ending it.
TEST(DriverCli, WriteFailuresKeepTheBeginningOfTheStream)
{
    temp_dir dir;
    const auto data = random_bytes(600, 5); // three blocks at argument 10
    write_file(dir.file("in.dat"), data);
    const auto full = encode_stream(0, "in.dat", data);
    // The offsets below rely on this layout, so a different size stops the test here.
    ASSERT_EQ(full.size(), 508u + 3 * 1240u);
    // Byte offsets in the stream. The first block starts after 74 leader words, 6 header words and
    // a 4-word frame sequence, at 336; its 306 words end at 1560. The trailer is the last 43 words
    // and starts at 336 + 3 * 1240 = 4056.
    const long long block1 = 84 * 4;
    const long long frame1 = block1 + 306 * 4;
    const long long trailer = 508 - 43 * 4 + 3 * 1240;
    struct limit_case {
        long long limit;
        int status;
    };
    // A limit exactly at the end of a section lets that section through and fails the next one, so
    // the status belongs to the section that starts there: 74 * 4 + 10 stops inside the header
    // words with 12, while 80 * 4 completes them and gives 19.
    const limit_case cases[] = {
        {1, 12},                    // leader words
        {74 * 4, 12},               // leader words end, header words cut
        {74 * 4 + 10, 12},          // header words
        {80 * 4, 19},               // first frame sequence
        {82 * 4 + 1, 19},           //
        {block1, 13},               // first block
        {block1 + 612 * 2 - 3, 13}, //
        {frame1, 19},               // frame sequence after the first block
        {frame1 + 8, 19},           //
        {frame1 + 16 + 1240, 13},   // third block, at its first word
        {trailer, 12},              // trailer header words
        {trailer + 24 + 4, 12},     // trailer leader words
        {static_cast<long long>(full.size()) - 1, 12},
    };
    for (const limit_case &c : cases) {
        SCOPED_TRACE("limit " + std::to_string(c.limit));
        const run_result r =
            run_program({VANTOR_BINARY, "in.dat", "10"}, dir.path(), c.limit, size_signal::left_default);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, vantor::status_messages[c.status]);
        const auto got = read_file(dir.file("vtr_out.sym"));
        // Fatal on mismatch because std::equal below takes its length from got alone; a file
        // longer than full would make it read past the end of full.
        ASSERT_EQ(got.size(), static_cast<size_t>(c.limit));
        EXPECT_TRUE(std::equal(got.begin(), got.end(), full.begin()));
    }
    // A limit equal to the stream's size must not fail the run, so the last byte allowed is still
    // written.
    const run_result exact =
        run_program({VANTOR_BINARY, "in.dat", "10"}, dir.path(), static_cast<long long>(full.size()));
    EXPECT_EQ(exact.status, 0);
    EXPECT_EQ(read_file(dir.file("vtr_out.sym")), full);
}

// Leading whitespace and one sign are accepted, then decimal digits up to the first other
// character. No digits give 0, as in "- 10" where a blank follows the sign, leading zeros do not
// mean octal, and a value too large for 32 bits becomes INT32_MAX. Whether the number is supported
// is decided separately by find_redundancy_level.
TEST(DriverParsing, RedundancyArgument)
{
    struct Case {
        const char *text;
        int32_t value;
    };
    const Case cases[] = {{"40", 40},
                          {"  40", 40},
                          {"40abc", 40},
                          {"+20", 20},
                          {"-10", -10},
                          {"\n\t 70x", 70},
                          {"", 0},
                          {"abc", 0},
                          {"- 10", 0},
                          {"0010", 10},
                          {"99999999999", INT32_MAX}};
    for (const Case &c : cases)
        EXPECT_EQ(vantor::parse_redundancy_argument(c.text), c.value) << '"' << c.text << '"';
    // The lookup returns a pointer to the matching entry, or null for an unsupported count, so
    // callers must test it before reading level.
    EXPECT_EQ(vantor::find_redundancy_level(40)->level, 2);
    EXPECT_EQ(vantor::find_redundancy_level(15), nullptr);
}

// Only the backslash separates directories here. A slash path is kept whole, which is why the
// stream for work/vtr_out.sym carries the full path as its name, and a trailing backslash leaves
// an empty name.
TEST(DriverParsing, BaseFileName)
{
    EXPECT_STREQ(vantor::base_file_name("C:\\dir\\x.bin"), "x.bin");
    EXPECT_STREQ(vantor::base_file_name("dir/x.bin"), "dir/x.bin");
    EXPECT_STREQ(vantor::base_file_name("dir\\"), "");
    EXPECT_STREQ(vantor::base_file_name("plain"), "plain");
}
