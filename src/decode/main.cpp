// vantor-decode: gets the protected file back from streams of channel words.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "decode/decode.h"

using namespace vantor;
using namespace vantor::decoder;

// Each step before decoding gives -1 to go on, so a value of 0 or more, the 0 after --help among
// them, ends the run as its exit status. The list is read after the command line, which puts its
// names behind the streams given there.
static int run(int argc, char **argv)
{
    options opt;
    const int parsed = parse_options(argc, argv, &opt);
    if (parsed >= 0)
        return parsed;
    if (const int refused = read_stream_list(&opt); refused >= 0)
        return refused;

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
    // The highest status wins: streams that end with 0, 4 and 2 make the run end with 4.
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

int main(int argc, char **argv) { return run_main(PROGRAM, run, argc, argv, EXIT_UNREADABLE); }
