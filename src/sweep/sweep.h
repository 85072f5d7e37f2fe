// The reliability sweep: random files sent through the encoder, the channel
// and the reader, in process and in parallel.
//
// A trial is fixed by (seed, kind, level, trial number): that gives the file's
// bytes and the channel's seed, whatever the rate, the thread or the order in
// which trials run. The same trial at a higher rate therefore sees the same
// file and a superset of the damage (see channel.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "reader/reader.h"
#include "sweep/theory.h"

namespace vantor {

// The name stored with every trial file; its length enters the block count.
inline constexpr const char *SWEEP_FILE_NAME = "sweep.bin";

enum sweep_kind : int32_t {
    SWEEP_DIGIT_ERRORS = 0, // the rate is the channel's digit error rate
    SWEEP_WORD_ERASURES = 1, // the rate is the channel's word erasure rate
};

enum trial_result : int32_t {
    TRIAL_EXACT = 0,     // READER_OK with the file's name, size and bytes
    TRIAL_REFUSED = 1,   // READER_DAMAGED
    TRIAL_NO_STREAM = 2, // READER_NO_STREAM
    TRIAL_WRONG = 3,     // READER_OK, but the name, size or bytes differ
};
inline constexpr int32_t TRIAL_RESULTS = 4;

// What a reader's result says of a trial whose file was data[0..size) under
// SWEEP_FILE_NAME: a trial_result.
int32_t classify_trial(const reader_result *res, const uint8_t *data, uint32_t size);

// Buffers for one thread's trials.
struct sweep_workspace {
    std::vector<uint8_t> data;
    std::vector<uint8_t> stream;
    std::vector<uint8_t> damaged;
    std::unique_ptr<reader_result> result;
};

void sweep_workspace_init(sweep_workspace *ws);

// Runs one trial with a file of `size` bytes (at most 65,535) at redundancy
// level `level` (0..3). Returns a trial_result.
int32_t run_trial(sweep_workspace *ws, int32_t kind, int32_t level, double rate, uint32_t size, uint64_t seed,
                  int64_t trial);

struct sweep_point {
    int32_t kind;
    int32_t level;
    double rate;
    int64_t trials; // trials 0..trials-1 have run
    int64_t counts[TRIAL_RESULTS];
};

// Runs, for each point, the trials from its `trials` up to target[i], over
// `threads` threads, and adds their results. Deterministic for the seed.
void extend_points(sweep_point *points, const int64_t *target, size_t count, uint32_t size, uint64_t seed,
                   int32_t threads);

// The longest run of unreadable words inside one block after which the file
// still comes back, tried at the start, middle and end of the first, a middle
// and the last block of a file of `size` bytes. Expected: the parity count.
int32_t longest_erased_burst(sweep_workspace *ws, int32_t level, uint32_t size, uint64_t seed);

// `count` rates from `low` to `high`, equally spaced on a log scale.
std::vector<double> log_spaced(double low, double high, int32_t count);

struct sweep_config {
    std::vector<int32_t> levels; // redundancy levels 0..3
    int64_t trials;              // at every rate of the grid
    int64_t cliff_trials;        // at the rates of a level's cliff; 0: no second pass
    int32_t refine;              // rates added inside each level's cliff
    uint32_t size;               // bytes of every file
    int32_t threads;
    uint64_t seed;
};

struct sweep_timing {
    double grid_seconds;
    double cliff_seconds;
    size_t rates_added;
};

// One kind of sweep: every level at every rate of `grid` (ascending) with
// config.trials trials. Then, for each level, its cliff: the rates from its
// last grid rate at which every file came back to its first at which none
// did. The cliff gets `refine` more rates, each one halving (on a log scale)
// its widest gap, and config.cliff_trials trials at every rate; last, the
// highest rate below a level's first failure is raised to
// config.cliff_trials trials too, until that rate holds. The points come
// back ordered by level and rate.
std::vector<sweep_point> run_sweep(const sweep_config &config, int32_t kind, const std::vector<double> &grid,
                                   sweep_timing *timing);

bool all_exact(const sweep_point &p);

struct level_summary {
    int32_t level;
    double exact_up_to;   // the highest rate below the first at which a trial failed; 0 if the first failed
    int64_t exact_trials; // trials at that rate
    double theory_99;     // the highest rate at which the theory gives at least 99 % of files back
    int64_t wrong;        // wrong files reported as recovered, over all rates
    int64_t trials;       // trials over all rates
};

// The summary of one level's points of one kind (points ordered by rate).
level_summary summarize_level(const std::vector<sweep_point> &points, int32_t kind, int32_t level, uint32_t size,
                              const inner_pattern_table *table);

// Blocks of a file of `size` bytes under SWEEP_FILE_NAME at a level.
int32_t sweep_blocks(int32_t level, uint32_t size);

// The theory for a file of `size` bytes at a level and a rate of a kind.
theory_point sweep_theory(const inner_pattern_table *table, int32_t kind, int32_t level, uint32_t size, double rate);

// The highest rate at which sweep_theory gives a file back with at least
// `share` probability, by bisection on a log scale over 1e-6..1.
double theory_threshold(const inner_pattern_table *table, int32_t kind, int32_t level, uint32_t size, double share);

} // namespace vantor
