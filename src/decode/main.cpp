// vantor-decode: gets the protected file back from streams of channel words.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "decode/decode.h"

using namespace vantor;
using namespace vantor::decoder;

static int run(int argc, char **argv)
{
    // A file-size limit cuts a write short with EFBIG, which is reported;
    // the signal would end the run with no word.
    signal(SIGXFSZ, SIG_IGN);
    options opt;
    const int parsed = parse_options(argc, argv, &opt);
    if (parsed >= 0)
        return parsed;

    expectation expect;
    if (opt.expect_sha256) {
        const int refused = read_expectation(opt.expect_sha256, &expect);
        if (refused >= 0)
            return refused;
    }

    int status = 0;
    std::vector<stream_outcome> outcomes;
    batch state;
    bool reported = decode_streams(opt, expect, &state, &outcomes);
    for (const stream_outcome &out : outcomes)
        status = std::max(status, out.status);
    if (opt.several() && !opt.json && !opt.quiet)
        print_summary(outcomes);
    // A report that cannot be written is an output failure.
    reported = flush_reports(PROGRAM, opt.json) && reported;
    if (!reported || state.json.failed())
        status = std::max(status, EXIT_OUTPUT);
    return status;
}

int main(int argc, char **argv)
{
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        // Only the report's strings allocate; running out of memory there
        // still ends with a message and a failure status.
        fprintf(stderr, "vantor-decode: error: %s\n", e.what());
        return EXIT_UNREADABLE;
    }
}
