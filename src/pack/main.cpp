// vantor-pack FILE... -o DIR: protects files of any size as sets of streams.
#include <csignal>
#include <string>
#include <vector>

#include "pack/pack.h"

using namespace vantor;
using namespace vantor::packer;

static int run(int argc, char **argv)
{
    options opt;
    if (const std::optional<int> ended = parse_options(argc, argv, &opt))
        return *ended;

    // Every input is opened, and every set identity settled, before
    // anything is written.
    std::vector<input> inputs(opt.files.size());
    if (const std::optional<int> refused = open_inputs(opt, &inputs))
        return *refused;
    std::vector<std::string> ids(inputs.size());
    if (const std::optional<int> refused = choose_set_ids(opt, &ids))
        return *refused;

    // The signals that stop a run are held while it writes and looked for
    // between streams, so that what was written is taken back first.
    run_output out;
    sigset_t before;
    hold_stop_signals(&before);
    step result = prepare_directory(&out, opt.output);
    if (result.going_on())
        result = spool_inputs(&inputs, &out);
    std::vector<pack_summary> summaries(inputs.size());
    if (result.going_on())
        result = pack_inputs(opt, inputs, ids, &out, &summaries);
    if (result.going_on())
        result = sync_streams(&out);
    // A signal during the last stream stops the run as well: it ends by the
    // signal, so nothing of it may stay.
    if (result.going_on() && stop_pending() != 0)
        result = step::stopped();
    if (!result.going_on())
        return end_unfinished(&out, result, before);
    release_signals(before);
    if (!opt.quiet)
        for (size_t i = 0; i < inputs.size(); ++i)
            report(inputs[i], summaries[i]);
    return 0;
}

int main(int argc, char **argv) { return run_main(PROGRAM, run, argc, argv, EXIT_UNREADABLE); }
