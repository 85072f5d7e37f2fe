// The runner: the points of a sweep and the threads that run their trials.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sweep/trial.h"

namespace vantor {

// The most threads a sweep runs on.
inline constexpr int32_t SWEEP_MAX_THREADS = 1024;

// One decoder's trials at a point.
struct decoder_counts {
    int64_t results[TRIAL_RESULTS]; // trials by trial_result
    int64_t blocks_decoded;
    int64_t blocks_wrong;
    int64_t blocks_misplaced;
    int64_t blocks_wrong_in_recovered; // wrong or misplaced blocks in files reported as recovered (decode_status::ok)
};

struct sweep_point {
    int32_t kind;
    int32_t level;
    double rate;
    int64_t trials;                    // trials 0..trials-1 have run, each read by every decoder of the sweep
    decoder_counts by[SWEEP_DECODERS]; // by sweep_decoder; zero for a decoder not run
};

// Whether every trial at the point came back exact through a decoder.
inline bool all_exact(const sweep_point &p, int32_t decoder) { return p.by[decoder].results[TRIAL_EXACT] == p.trials; }

// Runs, for each point, the trials from its `trials` up to target[i], over
// `threads` threads, decodes each damaged stream with each of `decoders`,
// and adds the results. Deterministic for the seed.
void extend_points(sweep_point *points, const int64_t *target, size_t count, uint32_t size, uint64_t seed,
                   int32_t threads, const std::vector<int32_t> &decoders);

} // namespace vantor
