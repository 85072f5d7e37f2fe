#include "test_support.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <random>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vantor/vantor.h>

#include "driver/driver.h"
#include "stream/stream.h"

namespace vantor_test {

temp_dir::temp_dir()
{
    // mkdtemp replaces the six trailing X characters in place, so it needs a writable buffer, and
    // pattern then holds the name of the created directory.
    std::string pattern = (std::filesystem::temp_directory_path() / "vantor_test_XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

temp_dir::~temp_dir()
{
    // Passing an error code keeps remove_all from reporting filesystem errors by exception, which
    // must not leave a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

run_result run_program(const std::vector<std::string> &argv, const std::string &cwd, long long file_size_limit,
                       size_signal on_xfsz)
{
    int out_pipe[2];
    int err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // Once duplicated onto 1 and 2, the original descriptors are closed so that the executed
        // program doesn't inherit spare pipe ends.
        close(out_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[0]);
        close(err_pipe[1]);
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0)
            dup2(devnull, 0);
        // _exit ends the child without running the exit handlers or flushing the stdio buffers
        // copied from the test process. Status 126 means the directory change failed, 127 that
        // exec did.
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        if (file_size_limit > 0) {
            // An ignored signal stays ignored across exec, so the program inherits this choice.
            // SIG_DFL is set explicitly because the test process might itself be ignoring the
            // signal.
            signal(SIGXFSZ, on_xfsz == size_signal::ignored ? SIG_IGN : SIG_DFL);
            struct rlimit rl;
            rl.rlim_cur = static_cast<rlim_t>(file_size_limit);
            rl.rlim_max = static_cast<rlim_t>(file_size_limit);
            setrlimit(RLIMIT_FSIZE, &rl);
        }
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        // No PATH search takes place, and a relative program path is resolved against cwd, since
        // chdir has already happened.
        execv(args[0], args.data());
        _exit(127);
    }
    // The parent must drop its write ends, or the reads would never reach end of file and the loop
    // below would not finish.
    close(out_pipe[1]);
    close(err_pipe[1]);
    run_result result;
    struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string *sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    // Both pipes are drained together: reading one to its end first could deadlock with a child
    // blocked on the other, full pipe.
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // POLLHUP counts as readable because a closed pipe may still hold data; read returns 0
            // only once that is consumed.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                // poll skips negative descriptors, so a finished pipe no longer wakes the loop.
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    // A program that exits with 3 gives 3; one killed by SIGKILL (9) gives 137.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return result;
}

std::vector<uint8_t> read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that can't be opened yields an empty vector, just like an empty file.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string &path)
{
    struct stat st;
    // lstat doesn't follow symbolic links, so a dangling link counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

std::vector<uint32_t> words_of(const std::vector<uint8_t> &bytes)
{
    // Trailing bytes short of a word are dropped: 10 bytes give 2 words. Bytes 01 02 03 04 become
    // 0x04030201.
    std::vector<uint32_t> words(bytes.size() / 4);
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = static_cast<uint32_t>(bytes[4 * i]) | static_cast<uint32_t>(bytes[4 * i + 1]) << 8 |
                   static_cast<uint32_t>(bytes[4 * i + 2]) << 16 | static_cast<uint32_t>(bytes[4 * i + 3]) << 24;
    return words;
}

uint32_t crc32_ieee(const std::vector<uint8_t> &bytes)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : bytes) {
        crc ^= b;
        // The subtraction turns the low bit into a mask, all ones for 1 and zero for 0, so the
        // polynomial is applied only when a 1 is shifted out. Empty input gives 0.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

bool same_bytes(const uint8_t *data, size_t size, void *expected)
{
    const auto &bytes = *static_cast<const std::vector<uint8_t> *>(expected);
    return size == bytes.size() && std::equal(bytes.begin(), bytes.end(), data);
}

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed)
{
    // The standard fixes the output sequence of mt19937, so a seed gives the same bytes with every
    // standard library.
    std::mt19937 gen(seed);
    std::vector<uint8_t> bytes(n);
    for (uint8_t &b : bytes)
        b = static_cast<uint8_t>(gen() & 0xFF);
    return bytes;
}

std::vector<uint8_t> encode_stream(int32_t level, const std::string &name, const std::vector<uint8_t> &data)
{
    return vantor::encode(data, name, vantor::level::all().at(static_cast<size_t>(level)));
}

std::set<std::string> dir_entries(const std::string &path)
{
    std::set<std::string> names;
    if (DIR *d = opendir(path.c_str())) {
        while (const dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

bool contains(const std::string &text, const std::string &fragment) { return text.find(fragment) != std::string::npos; }

void make_unix_socket(const std::string &path)
{
    sockaddr_un addr{};
    // Equal length is refused too, leaving room for the terminating zero: copy adds none, and it
    // comes from the zeroed addr.
    if (path.size() >= sizeof addr.sun_path)
        throw std::runtime_error("socket path too long: " + path);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    addr.sun_family = AF_UNIX;
    path.copy(addr.sun_path, path.size());
    const int bound = bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    // Closing the descriptor leaves the socket file in place, with nothing listening behind it.
    close(fd);
    if (bound != 0)
        throw std::runtime_error("cannot bind " + path);
}

std::vector<run_result> check_cli_cases(const std::string &program, const std::vector<cli_case> &cases,
                                        const std::string &cwd)
{
    std::vector<run_result> results;
    for (const cli_case &c : cases) {
        SCOPED_TRACE(c.args.empty() ? "no arguments" : c.args[0]);
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        results.push_back(run_program(argv, cwd));
        const run_result &r = results.back();
        // EXPECT checks don't stop the loop, so later cases still run after a mismatch and keep
        // their positions in results.
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(contains(r.out, c.out)) << r.out;
        EXPECT_TRUE(contains(r.err, c.err)) << r.err;
    }
    return results;
}

} // namespace vantor_test
