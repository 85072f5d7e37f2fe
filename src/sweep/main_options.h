// vantor-sweep's options: the help, the command line read and checked, and
// the ranges of rates each kind of damage is swept over by default.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "format/format.h"
#include "sweep/cliff.h"
#include "sweep/sweep.h"

namespace vantor::sweeper {

// Usage errors exit with CLI_EXIT_USAGE (1), through cli.
inline constexpr int EXIT_OUTPUT = 2;
inline constexpr int EXIT_WRONG_FILE = 3;

inline constexpr int32_t THEORY_POINTS = 401; // rates of the theory files

extern const cli_program PROGRAM;

struct options {
    std::vector<int32_t> levels{0, 1, 2, 3};
    bool kinds[SWEEP_KINDS] = {true, true, false, false, false}; // by sweep_kind
    std::vector<int32_t> decoders{DECODER_STRICT, DECODER_SOFT}; // ascending
    std::string inner = "both";                                  // --inner as given, for the messages
    std::vector<double> rates[SWEEP_KINDS];                      // explicit rates (shares) by sweep_kind
    int32_t points = 20;
    int64_t trials = 200;
    int64_t slip_trials = 0;  // 0: trials
    int64_t share_trials = 0; // 0: slip_trials
    int64_t cliff_trials = 1000;
    int32_t refine = 6;
    double resolution = SWEEP_RESOLUTION;
    uint32_t size = MAX_INPUT_SIZE;
    int32_t threads = 0;
    uint64_t seed = 1;
    bool bursts = true;
    bool no_list = false; // --no-list
    std::string output = ".";
    bool quiet = false;
    int32_t campaign = -1; // --campaign; -1: the sweep
    int64_t trial = -1;    // --trial; -1: trials 0..trials - 1
    int sweep_option = 0;  // the first option given that only the sweep takes
    bool digest = false;   // --digest
};

struct sweep_range {
    int32_t kind;
    const char *name; // file name stem
    const char *title;
    double low;
    double high;
};

// By sweep_kind.
extern const sweep_range ranges[SWEEP_KINDS];

inline constexpr double DEFAULT_SHARES[] = {0.2, 0.4, 0.6, 0.8};

// What the parsers of single options return to go on with the next.
inline constexpr int OPTION_TAKEN = -1;

// Returns OPTION_TAKEN to run with the options, else the exit status.
[[nodiscard]] int parse_options(int argc, char **argv, options *opt);

} // namespace vantor::sweeper
