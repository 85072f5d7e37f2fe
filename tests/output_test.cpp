// Writing an output file: complete or absent, never a replaced device, FIFO
// or protected file, nothing left by an interrupted run.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "output/output.h"
#include "test_support.h"

using namespace vantor;
using namespace vantor_test;

namespace {

// Longer than the 1000-byte limit that the file-size test sets.
const std::vector<uint8_t> DATA = random_bytes(5000, 11);
const std::vector<uint8_t> OLD = {'o', 'l', 'd'};

int32_t write_to(const std::string &path, bool replace, bool named, const file_identity *protect = nullptr)
{
    const output_policy policy{.replace = replace, .protect = protect, .named_temporary = named};
    int error_number = 0;
    return write_output_file(path.c_str(), DATA.data(), DATA.size(), &policy, &error_number);
}

// Runs `body` in a child process and returns how it ended: the exit status,
// or 128 + the signal that ended it.
template <typename F> int in_child(F body)
{
    // The child leaves through _exit, so it skips the parent's destructors and exit handlers; the
    // temp_dir belongs to the parent. Checks made in the child reach the parent only through its
    // exit status.
    const pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // SIGKILL, 9, comes back as 137; the bodies' own statuses stay below 128 and cannot be
    // mistaken for a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

TEST(Output, WritesNewAndReplacesOnlyWhenAllowed)
{
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporary" : "unnamed temporary");
        temp_dir dir;
        const std::string path = dir.file("f.bin");
        // A mask of 027 turns 0666 into 0640, the mode expected below. It applies to the whole
        // process, so it is restored right after the write.
        const mode_t old_mask = umask(027);
        EXPECT_EQ(write_to(path, false, named), OUTPUT_WRITTEN);
        umask(old_mask);
        EXPECT_EQ(read_file(path), DATA);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640U);

        write_file(path, OLD);
        EXPECT_EQ(write_to(path, false, named), OUTPUT_EXISTS);
        EXPECT_EQ(read_file(path), OLD);
        EXPECT_EQ(write_to(path, true, named), OUTPUT_WRITTEN);
        EXPECT_EQ(read_file(path), DATA);

        // A symlink is replaced by the file; what it pointed to stays.
        write_file(dir.file("target"), OLD);
        ASSERT_EQ(symlink("target", dir.file("link").c_str()), 0);
        EXPECT_EQ(write_to(dir.file("link"), false, named), OUTPUT_EXISTS);
        EXPECT_EQ(write_to(dir.file("link"), true, named), OUTPUT_WRITTEN);
        EXPECT_EQ(read_file(dir.file("link")), DATA);
        // Had the write followed the link, the target would now hold DATA as well.
        EXPECT_EQ(read_file(dir.file("target")), OLD);
        // An exact listing also catches a temporary file left behind.
        EXPECT_EQ(dir_entries(dir.path()), (std::set<std::string>{"f.bin", "link", "target"}));
    }
}

TEST(Output, WritesIntoAFifoInsteadOfReplacingIt)
{
    temp_dir dir;
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink("pipe", dir.file("to-pipe").c_str()), 0);
    for (const std::string &path : {fifo, dir.file("to-pipe")}) {
        SCOPED_TRACE(path);
        std::vector<uint8_t> got;
        // Opening a FIFO normally blocks until the other end is opened too, so the reader must run
        // beside the writer. The join has to come before got is examined, as the thread fills it.
        std::thread reader([&] { got = read_file(fifo); });
        EXPECT_EQ(write_to(path, true, false), OUTPUT_WRITTEN);
        reader.join();
        EXPECT_EQ(got, DATA);
        struct stat st;
        ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
    }
    // Nobody reads now: an ordinary open for writing would wait here, so the refusal must come
    // without one.
    EXPECT_EQ(write_to(fifo, false, false), OUTPUT_EXISTS);
}

TEST(Output, NeverTouchesTheProtectedFile)
{
    temp_dir dir;
    write_file(dir.file("input"), OLD);
    ASSERT_EQ(link(dir.file("input").c_str(), dir.file("other-name").c_str()), 0);
    ASSERT_EQ(symlink("input", dir.file("link").c_str()), 0);
    file_identity input{};
    ASSERT_EQ(identify_file(dir.file("input").c_str(), &input), 0);
    // A hard link and a symbolic link reach the same file by other names, so the match has to be
    // on identity and not on the path.
    for (const char *name : {"input", "other-name", "link"}) {
        EXPECT_EQ(write_to(dir.file(name), true, false, &input), OUTPUT_PROTECTED) << name;
        // With replacing not allowed, OUTPUT_PROTECTED still takes precedence over OUTPUT_EXISTS.
        EXPECT_EQ(write_to(dir.file(name), false, false, &input), OUTPUT_PROTECTED) << name;
    }
    EXPECT_EQ(read_file(dir.file("input")), OLD);
    EXPECT_EQ(write_to(dir.file("new"), false, false, &input), OUTPUT_WRITTEN);
}

TEST(Output, AnInterruptedWriteLeavesNothing)
{
    struct {
        const char *label;
        // SIGKILL is tried only with the unnamed file: it cannot be caught, so the process could
        // not remove a named one.
        bool named;
        int signal_number;
    } const cases[] = {
        {"unnamed, killed", false, SIGKILL},  {"unnamed, terminated", false, SIGTERM},
        {"named, terminated", true, SIGTERM}, {"named, interrupted", true, SIGINT},
        {"named, hung up", true, SIGHUP},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        temp_dir dir;
        // Present from the start, so the cleanup is seen to remove its own file and nothing else.
        write_file(dir.file("old"), OLD);
        const std::string path = dir.file("f.bin");
        const int ended = in_child([&] {
            const output_policy policy{.replace = false, .protect = nullptr, .named_temporary = c.named};
            pending_output out;
            int error_number = 0;
            if (begin_output(&out, path.c_str(), &policy, &error_number) != OUTPUT_WRITTEN ||
                write_output(&out, DATA.data(), DATA.size(), &error_number) != OUTPUT_WRITTEN)
                _exit(3);
            // The named file is there, unfinished, until the signal.
            if (dir_entries(dir.path()).size() != (c.named ? 2U : 1U))
                _exit(4);
            // raise returns only if the signal did not end the process, and status 5 reports that.
            raise(c.signal_number);
            _exit(5);
        });
        EXPECT_EQ(ended, 128 + c.signal_number);
        EXPECT_EQ(dir_entries(dir.path()), std::set<std::string>{"old"});
    }
}

TEST(Output, AFileSizeLimitFailsTheWriteAndLeavesNothing)
{
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporary" : "unnamed temporary");
        temp_dir dir;
        const std::string path = dir.file("f.bin");
        const int ended = in_child([&] {
            // By default SIGXFSZ would end the child at the limit; ignored, it lets the write fail
            // with EFBIG, which must come back in error_number.
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit rl = {1000, 1000};
            // Set in the child, since the limit binds the whole process and lowering the hard
            // value cannot ordinarily be undone.
            setrlimit(RLIMIT_FSIZE, &rl);
            const output_policy policy{.replace = false, .protect = nullptr, .named_temporary = named};
            int error_number = 0;
            const int32_t r = write_output_file(path.c_str(), DATA.data(), DATA.size(), &policy, &error_number);
            _exit(r == OUTPUT_FAILED && error_number == EFBIG ? 0 : 1);
        });
        EXPECT_EQ(ended, 0);
        EXPECT_TRUE(dir_entries(dir.path()).empty());
    }
}
