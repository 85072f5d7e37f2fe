// The sweep's results as text: CSV files for plotting and Markdown tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sweep/sweep.h"
#include "sweep/theory.h"

namespace vantor {

// One line a level, decoder and rate, in that order: level (the redundancy
// argument), decoder (strict or soft), parity, blocks, file size, rate,
// trials, the four trial counts, the share exact, the blocks decoded, wrong,
// misplaced and wrong in files reported as recovered (see judge_blocks), and
// the theory at the rate.
// Only the given decoders have lines.
std::string points_csv(const std::vector<sweep_point> &points, const std::vector<int32_t> &decoders,
                       const inner_pattern_table *table, uint32_t size);

// The theory for each level at `count` log-spaced rates from low to high.
std::string theory_csv(const std::vector<int32_t> &levels, int32_t kind, double low, double high, int32_t count,
                       const inner_pattern_table *table, uint32_t size);

struct level_row {
    int32_t level;
    bool has[2];                              // whether the sweep of each kind ran
    level_summary summary[2][SWEEP_DECODERS]; // by sweep_kind and decoder
    int32_t burst[SWEEP_DECODERS];            // longest unreadable burst by decoder, -1 if not searched
};

// One line a level and decoder: level, parity, decoder, longest burst.
std::string bursts_csv(const std::vector<level_row> &rows, const std::vector<int32_t> &decoders);

// Two tables: a line a level with each decoder's limits (and the ratio
// soft / strict where both ran), the theory and the wrong files; then a line
// a kind, decoder and level (and one for all levels) with the blocks sent,
// decoded, wrong and misplaced over all rates, and sent, decoded and wrong
// past the cliff (from the first rate at which a trial failed).
std::string table_markdown(const std::vector<level_row> &rows, const std::vector<int32_t> &decoders, uint32_t size);

// Per decoder and kind, over all levels, one line of the blocks past the
// cliffs: sent, decoded, wrong, misplaced, and wrong in files reported as
// recovered.
std::string blocks_summary(const std::vector<level_row> &rows, const std::vector<int32_t> &decoders);

} // namespace vantor
