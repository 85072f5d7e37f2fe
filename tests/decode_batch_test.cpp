// vantor-decode over a batch of streams that change or stall under it: a
// stream rewritten while it is read is that stream's damage, never the
// end of the run, and each stream's line is out as soon as it is done.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "test_support.h"

using namespace vantor_test;

namespace {

// The JSON lines of a report; a line that is not JSON is a failure.
std::vector<nlohmann::json> json_lines(const std::string &out)
{
    std::vector<nlohmann::json> lines;
    size_t start = 0;
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        auto line = nlohmann::json::parse(out.substr(start, end - start), nullptr, false);
        if (line.is_discarded())
            ADD_FAILURE() << "not a JSON line: " << out.substr(start, std::min<size_t>(end - start, 200));
        else
            lines.push_back(std::move(line));
    }
    EXPECT_EQ(start, out.size()) << "a line without its newline at the end";
    return lines;
}

// The statuses a stream may end with when it was rewritten while read:
// read whole, no stream in what was read, or damaged.
bool rewritten_status(int status) { return status == 0 || status == 3 || status == 4; }

// Writes bytes over path in place, in pieces, as cp does.
void rewrite_in_place(const std::string &path, const std::vector<uint8_t> &bytes)
{
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    for (size_t done = 0; fd >= 0 && done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, std::min<size_t>(bytes.size() - done, 1 << 16));
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    if (fd >= 0)
        close(fd);
}

} // namespace

// One stream of the batch is truncated and rewritten in a loop while the
// batch is decoded, again and again: whenever the truncation falls, the run
// ends with a status and a JSON line for every stream, and only that stream
// may be anything but recovered.
TEST(DecodeBatch, StreamRewrittenInALoopWhileTheBatchReadsIt)
{
    temp_dir dir;
    const auto live = encode_stream(0, "live.bin", random_bytes(60000, 41));
    write_file(dir.file("live.sym"), live);
    write_file(dir.file("a.sym"), encode_stream(0, "a.bin", random_bytes(3000, 42)));
    write_file(dir.file("b.sym"), encode_stream(1, "b.bin", random_bytes(5000, 43)));
    const std::vector<std::string> batch = {"live.sym", "a.sym", "live.sym", "b.sym", "live.sym"};
    std::vector<std::string> args = {VANTOR_DECODE_BINARY, "--json", "-t"};
    args.insert(args.end(), batch.begin(), batch.end());

    // The rewriter stops and is joined however the test ends.
    const std::jthread rewriter([path = dir.file("live.sym"), &live](const std::stop_token &stop) {
        while (!stop.stop_requested())
            rewrite_in_place(path, live);
    });
    for (int run = 0; run < 40 && !HasFailure(); ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const run_result r = run_program(args, dir.path());
        EXPECT_LT(r.status, 128) << "killed by signal " << r.status - 128;
        const auto lines = json_lines(r.out);
        EXPECT_EQ(lines.size(), batch.size()) << r.out << r.err;
        int highest = 0;
        for (size_t k = 0; k < std::min(lines.size(), batch.size()); ++k) {
            const int status = lines[k]["status"].get<int>();
            EXPECT_EQ(lines[k]["stream"], batch[k]);
            if (batch[k] == "live.sym")
                EXPECT_TRUE(rewritten_status(status)) << lines[k].dump();
            else
                EXPECT_EQ(status, 0) << lines[k].dump();
            highest = std::max(highest, status);
        }
        EXPECT_EQ(r.status, highest);
    }
}

// The file is rewritten right after the decoder took its size, through a
// preloaded fstat: shorter than that size it is the stream's damage (or no
// stream at all), longer it is read to its end, and the streams around it
// are untouched.
TEST(DecodeBatch, FileRewrittenAfterItsSizeWasTaken)
{
    temp_dir dir;
    const auto whole = encode_stream(0, "live.bin", random_bytes(20000, 44));
    const std::vector<uint8_t> half(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2));
    write_file(dir.file("a.sym"), encode_stream(0, "a.bin", random_bytes(3000, 45)));
    write_file(dir.file("b.sym"), encode_stream(0, "b.bin", random_bytes(3000, 46)));
    struct {
        const char *name;
        std::vector<uint8_t> before, after;
        int status;
        const char *result;
    } const cases[] = {
        {"shrinks to half", whole, half, 4, "damaged"},
        {"emptied", whole, {}, 3, "no_stream"},
        {"grows to the whole stream", half, whole, 0, "tested"},
    };
    // The sanitizers' runtime would refuse to come after the hook.
    const std::string command = std::string("LD_PRELOAD='") + VANTOR_REWRITE_HOOK +
                                "' VANTOR_TEST_REWRITE=live.sym VANTOR_TEST_REWRITE_WITH=after.sym "
                                "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\" '" +
                                VANTOR_DECODE_BINARY + "' --json -t a.sym live.sym b.sym";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir.file("live.sym"), c.before);
        write_file(dir.file("after.sym"), c.after);
        const run_result r = run_program({"/bin/sh", "-c", command}, dir.path());
        if (read_file(dir.file("live.sym")) != c.after)
            GTEST_SKIP() << "the preloaded fstat was not called: " << r.err;
        EXPECT_EQ(r.status, c.status) << r.err;
        const auto lines = json_lines(r.out);
        ASSERT_EQ(lines.size(), 3u) << r.out << r.err;
        EXPECT_EQ(lines[0]["status"], 0);
        EXPECT_EQ(lines[1]["stream"], "live.sym");
        EXPECT_EQ(lines[1]["status"], c.status);
        EXPECT_EQ(lines[1]["result"], c.result);
        EXPECT_EQ(lines[2]["status"], 0);
    }
}

// The streams of a batch are read in turn into one buffer, and each is
// itself there: its own bytes, however long the stream before it (the first
// large enough for huge pages), and its own file identity, so that only the
// stream being read is protected from being written over. Here a pipe after
// self.sym, whose file is stored as self.sym, replaces it with --force.
TEST(DecodeBatch, EachStreamIsItselfInTheBufferOfTheBatch)
{
    temp_dir dir;
    const auto big = random_bytes(60000, 48);
    const auto small = random_bytes(3000, 49);
    const auto piped = random_bytes(2000, 50);
    write_file(dir.file("big.sym"), encode_stream(0, "big.bin", big));
    write_file(dir.file("small.sym"), encode_stream(1, "small.bin", small));
    write_file(dir.file("self.sym"), encode_stream(0, "self.sym", random_bytes(1000, 51)));
    write_file(dir.file("in.sym"), encode_stream(0, "self.sym", piped));
    const run_result r =
        run_program({"/bin/sh", "-c",
                     std::string("cat in.sym | '") + VANTOR_DECODE_BINARY + "' --force big.sym small.sym self.sym -"},
                    dir.path());
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_EQ(read_file(dir.file("big.bin")), big);
    EXPECT_EQ(read_file(dir.file("small.bin")), small);
    const std::string refused = "self.sym is the stream being read; it is never replaced";
    EXPECT_NE(r.err.find(refused), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(refused), r.err.rfind(refused)) << r.err;
    EXPECT_EQ(read_file(dir.file("self.sym")), piped);
    EXPECT_TRUE(contains(r.err, "4 streams: 4 recovered exactly")) << r.err;
}

// Standard input gives no size: the buffer grows as the stream arrives, up
// to the largest stream file taken, and a stream one byte over is refused
// without ending the batch.
TEST(DecodeBatch, StandardInputUpToTheLimit)
{
    temp_dir dir;
    write_file(dir.file("a.sym"), encode_stream(0, "a.bin", random_bytes(3000, 54)));
    const long long limit = 64LL << 20;
    struct {
        long long size;
        int status;
        const char *result;
    } const cases[] = {{limit, 3, "no_stream"}, {limit + 1, 2, "unreadable"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        const run_result r = run_program(
            {"/bin/sh", "-c",
             "head -c " + std::to_string(c.size) + " /dev/zero | '" + VANTOR_DECODE_BINARY + "' --json -t - a.sym"},
            dir.path());
        EXPECT_EQ(r.status, c.status) << r.err;
        const auto lines = json_lines(r.out);
        ASSERT_EQ(lines.size(), 2u) << r.err;
        EXPECT_EQ(lines[0]["result"], c.result);
        EXPECT_EQ(lines[1]["status"], 0);
        if (c.status == 2)
            EXPECT_TRUE(contains(r.err, "standard input: over 67108864 bytes is too large")) << r.err;
        else
            EXPECT_EQ(lines[0]["words_read"], limit / 4);
    }
}

namespace {

// vantor-decode started in dir with its standard streams on pipes. The
// write end of its standard input is kept open, so that a "-" in the batch
// holds the run there. `non_blocking` leaves its standard input and output
// non-blocking, the output on a pipe of one page.
struct started_decoder {
    pid_t pid = -1;
    int input = -1;
    int output = -1;
    int errors = -1;
};

started_decoder start_decoder(const temp_dir &dir, const std::vector<std::string> &args, bool non_blocking = false)
{
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0)
        throw std::runtime_error("pipe failed");
    if (non_blocking && (fcntl(out[1], F_SETPIPE_SZ, 4096) < 0 || fcntl(out[1], F_SETFL, O_NONBLOCK) != 0 ||
                         fcntl(in[0], F_SETFL, O_NONBLOCK) != 0))
        throw std::runtime_error("cannot make the pipes non-blocking");
    started_decoder d;
    d.pid = fork();
    if (d.pid < 0)
        throw std::runtime_error("fork failed");
    if (d.pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        if (chdir(dir.path().c_str()) != 0)
            _exit(126);
        std::vector<char *> argv = {const_cast<char *>(VANTOR_DECODE_BINARY)};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    d.input = in[1];
    d.output = out[0];
    d.errors = err[0];
    return d;
}

// What arrives on fd until a newline, or until a minute passes with nothing
// more: a run that is not held up sends its line long before.
std::string first_line(int fd)
{
    std::string text;
    while (text.find('\n') == std::string::npos) {
        struct pollfd p = {fd, POLLIN, 0};
        const int ready = poll(&p, 1, 60000);
        if (ready < 0 && errno == EINTR)
            continue;
        char buffer[4096];
        const ssize_t n = ready > 0 ? read(fd, buffer, sizeof buffer) : 0;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

std::string rest_of(int fd)
{
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);)
        text.append(buffer, static_cast<size_t>(std::max<ssize_t>(n, 0)));
    return text;
}

int wait_for(pid_t pid)
{
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

// Writes bytes to fd with SIGPIPE ignored meanwhile, so that a program that
// is gone fails the test rather than ending it.
void write_to(int fd, const std::vector<uint8_t> &bytes)
{
    struct sigaction ignore = {}, old = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ADD_FAILURE() << "writing to the program: " << strerror(errno);
            break;
        }
        done += static_cast<size_t>(n);
    }
    sigaction(SIGPIPE, &old, nullptr);
}

} // namespace

// A stream's line is written out when the stream is done: killed while it
// waits on the next stream (standard input, a pipe with nothing in it), the
// run has already given the first stream's line, JSON and text alike.
TEST(DecodeBatch, LinesOfFinishedStreamsSurviveAKill)
{
    temp_dir dir;
    write_file(dir.file("a.sym"), encode_stream(0, "a.bin", random_bytes(3000, 47)));
    struct {
        bool json;
        const char *line;
    } const cases[] = {
        {true, ""},
        {false, "a.sym: recovered exactly (test only, nothing written)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json ? "--json" : "text");
        std::vector<std::string> args = {"-t", "a.sym", "-", "a.sym"};
        if (c.json)
            args.insert(args.begin(), "--json");
        const started_decoder d = start_decoder(dir, args);
        const int reports = c.json ? d.output : d.errors;
        std::string text = first_line(reports);
        kill(d.pid, SIGKILL);
        int wstatus = 0;
        waitpid(d.pid, &wstatus, 0);
        text += rest_of(reports);
        for (int fd : {d.input, d.output, d.errors})
            close(fd);
        EXPECT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGKILL) << "the run was not held up at \"-\"";
        if (c.json) {
            const auto lines = json_lines(text);
            ASSERT_EQ(lines.size(), 1u) << text;
            EXPECT_EQ(lines[0]["stream"], "a.sym");
            EXPECT_EQ(lines[0]["status"], 0);
        } else {
            EXPECT_EQ(text, c.line);
        }
    }
}

// Standard input and output that whoever started the run left non-blocking:
// the reads wait for the stream, and every line arrives whole however many
// times a pipe of one page is full (a line with --verbose is tens of
// kilobytes), the stream before and after the wait alike.
TEST(DecodeBatch, WholeLinesOverNonBlockingPipes)
{
    temp_dir dir;
    write_file(dir.file("a.sym"), encode_stream(0, "a.bin", random_bytes(60000, 52)));
    const auto piped = encode_stream(1, "in.bin", random_bytes(20000, 53));
    const started_decoder d = start_decoder(dir, {"--json", "-v", "-t", "a.sym", "-", "a.sym"}, true);
    // Standard input is empty until the first stream's line is out.
    std::string text = first_line(d.output);
    write_to(d.input, piped);
    close(d.input);
    text += rest_of(d.output);
    const std::string errors = rest_of(d.errors);
    close(d.output);
    close(d.errors);
    EXPECT_EQ(wait_for(d.pid), 0) << errors;
    const auto lines = json_lines(text);
    ASSERT_EQ(lines.size(), 3u) << errors;
    EXPECT_GT(lines[0].dump().size(), 16384u) << "a line shorter than four pipes";
    EXPECT_EQ(lines[0], lines[2]);
    EXPECT_EQ(lines[0]["status"], 0);
    EXPECT_EQ(lines[1]["standard_input"], true);
    EXPECT_EQ(lines[1]["status"], 0) << lines[1]["error"];
}

// A report that cannot be written ends the run with status 5 and one
// message, and the batch goes on writing its files; a line that a write
// cut short is the last on the output, with nothing after it.
TEST(DecodeBatch, AReportThatCannotBeWritten)
{
    temp_dir dir;
    for (const char *name : {"a", "b", "c"})
        write_file(dir.file(std::string(name) + ".sym"),
                   encode_stream(0, std::string(name) + ".bin", random_bytes(3000, static_cast<uint32_t>(name[0]))));
    const std::string decoder = std::string("'") + VANTOR_DECODE_BINARY + "'";
    const std::string first = run_program({VANTOR_DECODE_BINARY, "--json", "-t", "a.sym"}, dir.path()).out;
    ASSERT_FALSE(first.empty());
    const std::string limit = std::to_string(first.size() + 100);

    run_result r = run_program({"/bin/sh", "-c", decoder + " --json -o . a.sym b.sym c.sym > /dev/full"}, dir.path());
    EXPECT_EQ(r.status, 5) << r.err;
    for (const char *name : {"a", "b", "c"})
        EXPECT_TRUE(file_exists(dir.file(std::string(name) + ".bin"))) << name;
    const std::string message = "writing the report to standard output: No space left on device\n";
    EXPECT_EQ(r.err.find(message), r.err.rfind(message)) << r.err;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;

    r = run_program(
        {"/bin/sh", "-c", "prlimit --fsize=" + limit + " " + decoder + " --json -t a.sym b.sym c.sym > report.jsonl"},
        dir.path());
    EXPECT_EQ(r.status, 5) << r.err;
    const auto report = read_file(dir.file("report.jsonl"));
    const std::string text(report.begin(), report.end());
    EXPECT_EQ(text.size(), first.size() + 100);
    EXPECT_EQ(text.substr(0, first.size()), first);
    EXPECT_EQ(text.find('\n'), first.size() - 1) << "a line after the one cut short";
    EXPECT_TRUE(contains(r.err, "writing the report to standard output: File too large")) << r.err;
}

// --files-from names the streams one a line, or ended by NUL bytes with -0
// (names that hold spaces and newlines), after those on the command line;
// a list that cannot be read or used is refused before any stream is read.
TEST(DecodeBatch, StreamsNamedInAList)
{
    temp_dir dir;
    const auto stream = encode_stream(0, "a.bin", random_bytes(3000, 61));
    for (const char *name : {"a b.sym", "two\nlines.sym", "plain.sym"})
        write_file(dir.file(name), stream);
    write_file(dir.file("lines"), {'a', ' ', 'b', '.', 's', 'y', 'm', '\n', '\n', 'n', 'o', 's', 'u', 'c', 'h'});
    const std::string nul_list("two\nlines.sym\0a b.sym\0", 22);
    write_file(dir.file("nul"), std::vector<uint8_t>(nul_list.begin(), nul_list.end()));
    write_file(dir.file("dash"), {'-', '\n'});
    const struct {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> streams; // the streams of the JSON lines, in order
    } cases[] = {
        {{"--files-from", "lines"}, 2, {"a b.sym", "nosuch"}},
        {{"plain.sym", "-0", "--files-from", "nul"}, 0, {"plain.sym", "two\\x0alines.sym", "a b.sym"}},
        {{"--null", "--files-from", "/dev/null"}, 0, {}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {VANTOR_DECODE_BINARY, "--json", "-t"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const run_result r = run_program(args, dir.path());
        EXPECT_EQ(r.status, c.status) << r.err;
        std::vector<std::string> streams;
        for (const auto &line : json_lines(r.out))
            streams.push_back(line["stream"]);
        EXPECT_EQ(streams, c.streams) << c.args.back();
    }
    check_cli_cases(VANTOR_DECODE_BINARY,
                    {
                        {{"-0", "plain.sym"}, 1, "", "-0 needs --files-from"},
                        {{"--files-from", "nul"}, 1, "", "nul holds a NUL byte; a list of names ended by NUL needs -0"},
                        {{"--files-from", "dash"}, 1, "", "name 1 is \"-\"; name a file called so as ./-"},
                        {{"--files-from", "nosuch"}, 1, "", "--files-from: nosuch: cannot read: No such file"},
                        {{"--files-from", "-", "-"}, 1, "", "cannot be both the list of --files-from and a stream"},
                    },
                    dir.path());
}

// Four runs appending their JSON reports to one file (>>): every line is
// whole, however long (with -v, a stream's line is tens of kilobytes), and
// each run gives one line a stream.
TEST(DecodeBatch, FourRunsAppendingToOneReport)
{
    temp_dir dir;
    constexpr int streams = 24;
    std::string list;
    for (int i = 0; i < streams; ++i) {
        const std::string name = std::to_string(i).append(".sym");
        write_file(dir.file(name), encode_stream(0, name, random_bytes(40000, static_cast<uint32_t>(70 + i))));
        list += name + "\n";
    }
    write_file(dir.file("list"), std::vector<uint8_t>(list.begin(), list.end()));
    std::string script;
    for (int run = 0; run < 4; ++run)
        script.append("'").append(VANTOR_DECODE_BINARY).append("' --json -v -t -j 1 --files-from list >> all.jsonl & ");
    const run_result r = run_program({"/bin/sh", "-c", script.append("wait")}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    const auto report = read_file(dir.file("all.jsonl"));
    std::map<std::string, int> lines_of;
    for (const auto &line : json_lines(std::string(report.begin(), report.end()))) {
        EXPECT_EQ(line["status"], 0);
        ++lines_of[line["stream"]];
    }
    ASSERT_EQ(lines_of.size(), static_cast<size_t>(streams));
    for (const auto &[stream, count] : lines_of)
        EXPECT_EQ(count, 4) << stream;
}

// Many streams of one call decoded on threads: the reports (text, --verbose,
// JSON), the files written and the exit status are those of one thread, in
// the order of the arguments, whatever the mix: streams clean and heavily
// damaged, unreadable, no stream, stream files over 16 MB (read one at a
// time), a stored name given twice, and a stream whose file an earlier
// stream of the run replaces (read again at its turn, as one stream after
// another would read it).
TEST(DecodeBatch, ThreadsGiveTheReportsOfOneThread)
{
    temp_dir dir;
    write_file(dir.file("heavy.bin"), random_bytes(60000, 60));
    ASSERT_EQ(run_program({VANTOR_BINARY, "heavy.bin", "70"}, dir.path()).status, 0);
    ASSERT_EQ(
        run_program({VANTOR_CHANNEL_BINARY, "--seed", "3", "--digit-error-rate", "0.25", "vtr_out.sym", "heavy.sym"},
                    dir.path())
            .status,
        0);
    // s0.sym to s5.sym, the last stored as s0.bin as the first is.
    const auto named = [](int i, const char *ending) { return std::string(1, 's').append(1, char('0' + i)) + ending; };
    for (int i = 0; i < 6; ++i)
        write_file(dir.file(named(i, ".sym")),
                   encode_stream(i % 4, named(i % 5, ".bin"),
                                 random_bytes(2000 + 3000 * static_cast<size_t>(i), 61 + static_cast<uint32_t>(i))));
    write_file(dir.file("junk.sym"), random_bytes(5000, 70));
    write_file(dir.file("large1.sym"), std::vector<uint8_t>((17 << 20) + 5, 0));
    write_file(dir.file("large2.sym"), std::vector<uint8_t>(17 << 20, 0));
    // Its stored name is later.sym, a later argument: replaced with --force
    // before that argument's turn.
    write_file(dir.file("clobber.sym"), encode_stream(1, "later.sym", random_bytes(3000, 71)));
    const std::vector<std::string> streams = {"s0.sym",      "heavy.sym", "missing.sym", "s1.sym",    "large1.sym",
                                              "s2.sym",      "junk.sym",  "large2.sym",  "s3.sym",    "s4.sym",
                                              "clobber.sym", "s5.sym",    "later.sym",   "heavy.sym", "s0.sym"};
    struct {
        const char *what;
        std::vector<std::string> options;
    } const cases[] = {
        {"text", {"-t"}},
        {"verbose", {"-t", "-v"}},
        {"json", {"-t", "--json", "-v"}},
        {"written", {"--force", "-o", "."}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<run_result> runs;
        std::vector<std::set<std::string>> files;
        for (const char *jobs : {"1", "8"}) {
            write_file(dir.file("later.sym"), encode_stream(0, "original.bin", random_bytes(1000, 72)));
            std::vector<std::string> args = {VANTOR_DECODE_BINARY, "-j", jobs};
            args.insert(args.end(), c.options.begin(), c.options.end());
            args.insert(args.end(), streams.begin(), streams.end());
            runs.push_back(run_program(args, dir.path()));
            files.push_back(dir_entries(dir.path()));
            for (int i = 0; i < 5; ++i)
                std::remove(dir.file(named(i, ".bin")).c_str());
            std::remove(dir.file("original.bin").c_str());
        }
        EXPECT_EQ(runs[1].status, runs[0].status);
        EXPECT_EQ(runs[1].out, runs[0].out);
        EXPECT_EQ(runs[1].err, runs[0].err);
        EXPECT_EQ(files[1], files[0]);
        EXPECT_TRUE(contains(runs[0].err + runs[0].out, "large1.sym")) << runs[0].err;
    }
}
