// The sweep's results as text: CSV files for plotting and Markdown tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sweep/sweep.h"
#include "sweep/theory.h"

namespace vantor {

// One line a level, decoder and rate, in that order: level (the redundancy
// argument), decoder (decoder_name), parity, blocks, file size, rate,
// trials, the four trial counts, the share exact, the blocks decoded, wrong,
// misplaced and wrong in files reported as recovered (see judge_blocks), and
// the theory at the rate. For the kinds that shift words the theory's fields
// are empty, and a last one, no_slip, gives no_slip_share.
// Only the given decoders have lines.
std::string points_csv(const std::vector<sweep_point> &points, int32_t kind, const std::vector<int32_t> &decoders,
                       const inner_pattern_table *table, uint32_t size);

// Slips among unreadable words: one line a level, decoder and share, in that
// order: level, decoder, parity, blocks, file size, the share of the level's
// erasure limit, the word erasure rate it gives, the slip rate, trials, the
// four trial counts, the share exact, the blocks as in points_csv, and
// no_slip, the share of streams without a slip (no_slip_share at the slip
// rate). Only the given decoders have lines.
std::string shares_csv(const std::vector<sweep_point> &points, const std::vector<int32_t> &decoders, uint32_t size);

// The theory for each level at `count` log-spaced rates from low to high.
std::string theory_csv(const std::vector<int32_t> &levels, int32_t kind, double low, double high, int32_t count,
                       const inner_pattern_table *table, uint32_t size);

struct level_row {
    int32_t level;
    bool has[SWEEP_KINDS];                              // whether the sweep of each kind ran
    level_summary summary[SWEEP_KINDS][SWEEP_DECODERS]; // by sweep_kind and decoder
    int32_t burst[SWEEP_DECODERS];                      // longest unreadable burst by decoder, -1 if not searched
    // By sweep_kind, where the soft and the soft-no-list decoders both ran:
    // the soft decoder's blocks past the soft-no-list decoder's cliff
    // (blocks_past_cliff), what the list decoder was tried on.
    block_totals soft_past_no_list[SWEEP_KINDS];
};

// A level_row of a level with nothing run yet: no kind, no burst searched.
level_row empty_row(int32_t level);

// One line a level and decoder: level, parity, decoder, longest burst.
std::string bursts_csv(const std::vector<level_row> &rows, const std::vector<int32_t> &decoders);

// Up to four tables: where digit errors or erasures ran, or the burst
// search, a line a level with each decoder's limits for digit errors and
// erasures, the theory, the longest bursts and the wrong files; where lost
// or inserted words ran, a line a kind, decoder and level with the highest
// rate at which every file came back, the rate at which half did, the rate
// up to which 99 % of streams have no slip at all, and the trials over all
// rates: exact, refused, no stream and wrong; then a line a kind, decoder
// and level (and one for all levels) with the blocks sent, decoded, wrong
// and misplaced over all rates, and sent, decoded and wrong past the cliff
// (from the first rate at which a trial failed); last, where slips among
// unreadable words ran (`shares`, their points), a line a decoder, level and
// share, and one a decoder and level over its shares, with the erasure and
// slip rates, the trials, exact, refused, no stream and wrong.
// The limits have columns for strict, soft and soft / strict always, and
// for soft-no-list where it ran, with soft / soft-no-list where soft ran
// too; so do the bursts, without the ratios. Where soft and soft-no-list
// both ran, the blocks table has columns for the soft decoder's blocks past
// the soft-no-list decoder's cliff as well.
std::string table_markdown(const std::vector<level_row> &rows, const std::vector<int32_t> &decoders, uint32_t size,
                           const std::vector<sweep_point> &shares = {});

// The trial numbers of wrong files a campaign's table lists.
inline constexpr size_t CAMPAIGN_WRONG_LISTED = 20;

// A campaign's results: a line a level and one for all levels with the
// trials, exact, refused, no stream, wrong and the share exact; the same a
// line a variant; and the first CAMPAIGN_WRONG_LISTED trials that came back
// wrong.
std::string campaign_table(int32_t campaign, uint64_t seed, const campaign_results &results);

// What a campaign trial does: its level, file, rates and slips, each slip's
// place in the sent stream (leader, header words, a frame sequence, block
// and word, trailer).
std::string campaign_trial_text(const campaign_trial &t);

// Per decoder and kind, over all levels, one line of the blocks past the
// cliffs: sent, decoded, wrong, misplaced, and wrong in files reported as
// recovered; where soft and soft-no-list both ran, after the soft
// decoder's line one more of its blocks past the soft-no-list decoder's
// cliffs.
std::string blocks_summary(const std::vector<level_row> &rows, const std::vector<int32_t> &decoders);

} // namespace vantor
