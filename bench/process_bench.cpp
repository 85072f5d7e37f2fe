// Whole processes, as a user runs them: the start of each program
// (--version), encoding the largest file, and checking its stream clean,
// with 1 % and with 30 % of its digits wrong (vantor-decode --test, on the
// machine's cores). What a process costs beyond the work in it: loading,
// relocating, reading and writing files.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "largest_stream.h"

extern char **environ;

namespace {

// A scratch folder with the largest file and its streams, removed at exit.
struct scratch_folder {
    std::string path;
    scratch_folder()
    {
        char name[] = "/tmp/vantor-bench-XXXXXX";
        if (mkdtemp(name) == nullptr) {
            perror("mkdtemp");
            std::exit(1);
        }
        path = name;
        write(vantor_bench::LARGEST_NAME, vantor_bench::largest_file());
        write("clean.sym", vantor_bench::largest_stream(0.0));
        write("one.sym", vantor_bench::largest_stream(0.01));
        write("thirty.sym", vantor_bench::largest_stream(0.30));
    }
    ~scratch_folder() { std::filesystem::remove_all(path); }
    void write(const std::string &file, const std::vector<uint8_t> &bytes) const
    {
        FILE *f = std::fopen((path + "/" + file).c_str(), "wb");
        if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
            perror(file.c_str());
            std::exit(1);
        }
    }
};

const scratch_folder &scratch()
{
    static const scratch_folder folder;
    return folder;
}

// Runs a program of the build in the scratch folder, its output thrown
// away; false when it cannot be started or does not exit with `status`.
bool run(const std::string &program, std::vector<std::string> args, int status)
{
    const std::string path = std::string(VANTOR_PROGRAM_DIR) + "/" + program;
    args.insert(args.begin(), path);
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, scratch().path.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int started = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int wait_status = 0;
    return started == 0 && waitpid(pid, &wait_status, 0) == pid && WIFEXITED(wait_status) &&
           WEXITSTATUS(wait_status) == status;
}

void time_runs(benchmark::State &state, const std::string &program, const std::vector<std::string> &args,
               int status = 0)
{
    (void)scratch();
    for (auto _ : state)
        if (!run(program, args, status)) {
            state.SkipWithError("the program failed");
            break;
        }
}

void BM_ProcessStart(benchmark::State &state)
{
    time_runs(state, state.range(0) == 0 ? "vantor" : "vantor-decode", {"--version"}, state.range(0) == 0 ? 1 : 0);
    state.SetLabel(state.range(0) == 0 ? "vantor --version" : "vantor-decode --version");
}

void BM_ProcessEncodeLargest(benchmark::State &state)
{
    time_runs(state, "vantor", {vantor_bench::LARGEST_NAME, "70"});
}

void BM_ProcessCheckLargest(benchmark::State &state)
{
    static const char *const streams[] = {"clean.sym", "one.sym", "thirty.sym"};
    static const char *const labels[] = {"clean", "1 % of digits wrong", "30 % of digits wrong"};
    time_runs(state, "vantor-decode", {"--test", streams[state.range(0)]});
    state.SetLabel(labels[state.range(0)]);
}

} // namespace

// Wall-clock time: the work is in the child processes.
BENCHMARK(BM_ProcessStart)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProcessEncodeLargest)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProcessCheckLargest)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
