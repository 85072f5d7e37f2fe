// The summaries of a sweep: what a level's points come to through one
// decoder, beside what the theory predicts at that level.
#pragma once

#include <cstdint>
#include <vector>

#include "sweep/runner.h"
#include "sweep/theory.h"

namespace vantor {

struct block_totals {
    int64_t sent;               // trials times the file's blocks
    int64_t decoded;            // reported block_outcome::clean or block_outcome::corrected
    int64_t wrong;              // decoded from their own words, with bytes that are not the file's
    int64_t misplaced;          // decoded from the words of another place
    int64_t wrong_in_recovered; // wrong or misplaced, in files reported as recovered
};

// Adds from's counts to *to.
void add_totals(block_totals *to, const block_totals &from);

struct level_summary {
    int32_t level;
    int32_t decoder;
    double exact_up_to;             // the highest rate below the first at which a trial failed; 0 if the first failed
    int64_t exact_trials;           // trials at that rate
    double theory_99;               // the highest rate at which the theory (of the strict decoder) gives 99 % of files
                                    // back; NaN for the kinds that shift words, which the theory leaves out
    double no_slip_99;              // lost and inserted words: the highest rate at which 99 % of streams have no
                                    // word lost or inserted at all (no_slip_share); NaN for the other kinds
    double half_rate;               // where the share exact first falls to one half or below, interpolated on a log
                                    // scale from the rate before; 0 if it never does
    bool half_at_lowest;            // the share exact is one half or below already at the lowest rate
    int64_t results[TRIAL_RESULTS]; // trials by trial_result, over all rates
    int64_t wrong;                  // wrong files reported as recovered, over all rates
    int64_t trials;                 // trials over all rates
    block_totals blocks;            // over all rates
    block_totals past_cliff;        // over the rates from the first at which a trial failed
};

// The summary of one level's points of one kind through one decoder
// (points ordered by rate).
level_summary summarize_level(const std::vector<sweep_point> &points, int32_t kind, int32_t level, int32_t decoder,
                              uint32_t size, const inner_pattern_table *table);

// The blocks of one level's points of one kind through `decoder` (points
// ordered by rate) over the rates from the first at which a trial failed
// through `cliff_decoder`: with cliff_decoder the same decoder, its own
// level_summary::past_cliff; with another, what the one decoder was tested on
// past the other's cliff. Nothing when cliff_decoder never failed.
block_totals blocks_past_cliff(const std::vector<sweep_point> &points, int32_t kind, int32_t level, int32_t decoder,
                               int32_t cliff_decoder, uint32_t size);

// The theory for a file of `size` bytes at a level and a rate of a kind;
// every field NaN for the kinds that shift words.
theory_point sweep_theory(const inner_pattern_table *table, int32_t kind, int32_t level, uint32_t size, double rate);

// The highest rate at which sweep_theory gives a file back with at least
// `share` probability, by bisection on a log scale over 1e-6..1; NaN for the
// kinds that shift words.
double theory_threshold(const inner_pattern_table *table, int32_t kind, int32_t level, uint32_t size, double share);

// The probability that the stream of a file of `size` bytes at a level
// loses no word at a lost-word rate, or gains none at an inserted-word rate:
// (1 - rate)^words. Not a prediction of what comes back (the reader repairs
// a slip in a block), only what needs no repair at all.
double no_slip_share(int32_t level, uint32_t size, double rate);

// The highest rate at which no_slip_share is at least `share`.
double no_slip_threshold(int32_t level, uint32_t size, double share);

} // namespace vantor
