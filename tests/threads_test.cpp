// The programs when threads cannot be started: a run with fewer threads
// than asked for does the same work on those it has, and never ends the
// process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

using namespace vantor_test;

namespace {

// Runs a shell command line in dir with at most `threads` threads started.
run_result with_threads(const temp_dir &dir, int threads, const std::string &command)
{
    // The sanitizers' runtime would refuse to come after the hook.
    return run_program({"/bin/sh", "-c",
                        "export LD_PRELOAD='" VANTOR_THREAD_HOOK "' VANTOR_TEST_THREADS=" + std::to_string(threads) +
                            " ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\"; " + command},
                       dir.path());
}

} // namespace

TEST(Threads, ProgramsCarryOnWhenThreadsCannotStart)
{
    temp_dir dir;
    const auto data = random_bytes(3 * 65535 + 100, 21);
    write_file(dir.file("f.bin"), data);
    // A stream with a third of its digits wrong: its blocks are read ahead
    // on threads.
    write_file(dir.file("s.bin"), random_bytes(60000, 22));
    ASSERT_EQ(run_program({VANTOR_BINARY, "s.bin", "70"}, dir.path()).status, 0);
    ASSERT_EQ(
        run_program({VANTOR_CHANNEL_BINARY, "--seed", "3", "--digit-error-rate", "0.25", "vtr_out.sym", "heavy.sym"},
                    dir.path())
            .status,
        0);
    for (const int threads : {0, 1}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        const std::string out = "set" + std::to_string(threads);
        run_result r = with_threads(dir, threads, "'" VANTOR_PACK_BINARY "' -j 8 -p 1 -q f.bin -o " + out);
        ASSERT_EQ(r.status, 0) << r.err;
        r = with_threads(dir, threads, "'" VANTOR_UNPACK_BINARY "' -j 8 -q --test " + out);
        EXPECT_EQ(r.status, 0) << r.err;
        r = with_threads(dir, threads, "'" VANTOR_DECODE_BINARY "' -j 8 --test heavy.sym");
        EXPECT_EQ(r.status, 0) << r.err;
    }
}
