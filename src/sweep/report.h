// The sweep's results as text: CSV files for plotting and a Markdown table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sweep/sweep.h"
#include "sweep/theory.h"

namespace vantor {

// One line a point: level (the redundancy argument), parity, blocks, file
// size, rate, trials, the four trial counts, the share exact, and the theory
// at the rate.
std::string points_csv(const std::vector<sweep_point> &points, const inner_pattern_table *table, uint32_t size);

// The theory for each level at `count` log-spaced rates from low to high.
std::string theory_csv(const std::vector<int32_t> &levels, int32_t kind, double low, double high, int32_t count,
                       const inner_pattern_table *table, uint32_t size);

struct level_row {
    int32_t level;
    bool has[2];              // whether the sweep of each kind ran
    level_summary summary[2]; // by sweep_kind
    int32_t burst;            // longest unreadable burst, -1 if not searched
};

std::string bursts_csv(const std::vector<level_row> &rows);

std::string table_markdown(const std::vector<level_row> &rows, uint32_t size);

} // namespace vantor
