// The sweep of one kind of damage: a grid of rates, then each level's cliff
// searched for the highest rate at which every file comes back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sweep/runner.h"

namespace vantor {

// `count` rates from `low` to `high`, equally spaced on a log scale.
std::vector<double> log_spaced(double low, double high, int32_t count);

struct sweep_config {
    std::vector<int32_t> levels;   // redundancy levels 0..LEVEL_COUNT - 1
    std::vector<int32_t> decoders; // sweep_decoder values
    int64_t trials;                // at every rate of the grid
    int64_t cliff_trials;          // at the rates of a level's cliff; 0: no second pass
    int32_t refine;                // rates added inside each level's cliff
    double resolution;             // see run_sweep; 0: no rates added for it
    uint32_t size;                 // bytes of every file
    int32_t threads;
    uint64_t seed;
};

// How close (as a ratio) the highest rate with every file exact and the
// first rate with a failure are measured by default, for each level and
// decoder.
inline constexpr double SWEEP_RESOLUTION = 1.1;

struct sweep_timing {
    double grid_seconds;
    double cliff_seconds;
    size_t rates_added;
};

// One kind of sweep: every level at every rate of `grid` (ascending) with
// config.trials trials, each decoded by every decoder of the config. Then,
// for each level, its cliff: the grid rates from the lowest at which, for a
// decoder, every file came back last, to the highest at which, for a
// decoder, none did first. The cliff gets `refine` more rates, each one
// halving (on a log scale) its widest gap, and config.cliff_trials trials at
// every rate; last, the highest rate below a decoder's first failure at a
// level is raised to config.cliff_trials trials too, until that rate holds,
// and rates are added halfway between it and the first failure (with
// config.cliff_trials trials) until the two lie within the ratio
// config.resolution of each other. The points come back ordered by level and rate.
std::vector<sweep_point> run_sweep(const sweep_config &config, int32_t kind, const std::vector<double> &grid,
                                   sweep_timing *timing);

} // namespace vantor
