/*
 * Reduces the points of a sweep to one summary for a level, kind and decoder, and works out the
 * theoretical limits set beside it. summarize_level walks the points once; add_point and note_half
 * rely on what earlier points left behind: whether one has failed, and which came just before.
 * blocks_past_cliff then makes a pass of its own. Both passes skip other levels and kinds, so
 * these may be mixed in the vector, but rates must rise within each level and kind. Nothing is
 * kept between calls.
 */
#include "sweep/summary.h"

#include <cmath>

#include "format/format.h"

namespace vantor {

namespace {

// Needs a point with trials: 0 / 0 would be NaN, which note_half would carry into half_rate.
double exact_share(const sweep_point &p, int32_t decoder)
{
    return static_cast<double>(p.by[decoder].results[TRIAL_EXACT]) / static_cast<double>(p.trials);
}

// A point's blocks (of `blocks` a file) through a decoder.
block_totals point_blocks(const sweep_point &p, int32_t decoder, int64_t blocks)
{
    const decoder_counts &c = p.by[decoder];
    return block_totals{p.trials * blocks, c.blocks_decoded, c.blocks_wrong, c.blocks_misplaced,
                        c.blocks_wrong_in_recovered};
}

// Adds a point's trials and blocks (of `blocks` a file) to the summary:
// until `*failed`, set at the first point with a failure, the point is the
// highest rate with every file exact.
void add_point(level_summary *s, const sweep_point &p, int32_t decoder, int64_t blocks, bool *failed)
{
    const decoder_counts &c = p.by[decoder];
    for (int32_t k = 0; k < TRIAL_RESULTS; ++k)
        s->results[k] += c.results[k];
    s->wrong += c.results[TRIAL_WRONG];
    s->trials += p.trials;
    add_totals(&s->blocks, point_blocks(p, decoder, blocks));
    // The totals above count every point, but the flag stays set: a point that is all exact again
    // after a failure no longer raises exact_up_to.
    if (*failed || !all_exact(p, decoder)) {
        *failed = true;
        return;
    }
    s->exact_up_to = p.rate;
    s->exact_trials = p.trials;
}

// The share exact falls to one half or below first at p: where it crosses
// one half, interpolated on a log scale from `before`, the point below
// (nullptr: p is the lowest rate).
void note_half(level_summary *s, const sweep_point *before, const sweep_point &p, int32_t decoder)
{
    if (before == nullptr) {
        s->half_at_lowest = true;
        return;
    }
    const double was = exact_share(*before, decoder);
    // With 0.9 exact at rate 0.001 and 0.1 at 0.01, t is 0.4 / 0.8 = 0.5 and the half rate 0.001 *
    // 10^0.5, about 0.00316.
    const double t = (was - 0.5) / (was - exact_share(p, decoder)); // was > 0.5 >= the share at p
    s->half_rate = before->rate * std::pow(p.rate / before->rate, t);
}

double stream_words(int32_t level, uint32_t size)
{
    return static_cast<double>(stream_word_count(sweep_blocks(level, size)));
}

} // namespace

void add_totals(block_totals *to, const block_totals &from)
{
    to->sent += from.sent;
    to->decoded += from.decoded;
    to->wrong += from.wrong;
    to->misplaced += from.misplaced;
    to->wrong_in_recovered += from.wrong_in_recovered;
}

theory_point sweep_theory(const inner_pattern_table *table, int32_t kind, int32_t level, uint32_t size, double rate)
{
    theory_point t;
    if (shifts_words(kind)) {
        const double none = std::nan("");
        t.data_word = word_outcome{none, none, none};
        t.block_failure = none;
        t.file_exact = none;
        return t;
    }
    const int32_t r = LEVEL_PARITY[level];
    if (kind == SWEEP_DIGIT_ERRORS)
        digit_error_theory(&t, table, r, sweep_blocks(level, size), rate);
    else
        word_erasure_theory(&t, r, sweep_blocks(level, size), rate);
    return t;
}

double theory_threshold(const inner_pattern_table *table, int32_t kind, int32_t level, uint32_t size, double share)
{
    if (shifts_words(kind))
        return std::nan("");
    double low = 1e-6;
    double high = 1.0;
    for (int32_t i = 0; i < 60; ++i) {
        // The geometric mean halves the range in log terms: the first probe is 0.001. This relies
        // on file_exact not rising with the rate. If no probe reaches the share, low stays at
        // 1e-6.
        const double mid = std::sqrt(low * high);
        if (sweep_theory(table, kind, level, size, mid).file_exact >= share)
            low = mid;
        else
            high = mid;
    }
    return low;
}

double no_slip_share(int32_t level, uint32_t size, double rate)
{
    // log1p keeps the precision that 1 - rate would lose at tiny rates; 1000 words at 1e-5 give
    // exp(-0.01), about 0.99.
    return std::exp(stream_words(level, size) * std::log1p(-rate));
}

double no_slip_threshold(int32_t level, uint32_t size, double share)
{
    // Solves (1 - rate)^words = share for the rate; expm1 avoids subtracting two numbers close to
    // 1.
    return -std::expm1(std::log(share) / stream_words(level, size));
}

block_totals blocks_past_cliff(const std::vector<sweep_point> &points, int32_t kind, int32_t level, int32_t decoder,
                               int32_t cliff_decoder, uint32_t size)
{
    const int64_t blocks = sweep_blocks(level, size);
    block_totals past{};
    bool failed = false;
    for (const sweep_point &p : points) {
        if (p.level != level || p.kind != kind)
            continue;
        // Updated before the test below, so the first failing point counts itself, as do all later
        // ones, even if exact.
        failed = failed || !all_exact(p, cliff_decoder);
        if (failed)
            add_totals(&past, point_blocks(p, decoder, blocks));
    }
    return past;
}

level_summary summarize_level(const std::vector<sweep_point> &points, int32_t kind, int32_t level, int32_t decoder,
                              uint32_t size, const inner_pattern_table *table)
{
    level_summary s{};
    s.level = level;
    s.decoder = decoder;
    s.theory_99 = theory_threshold(table, kind, level, size, 0.99);
    s.no_slip_99 = slip_kind(kind) ? no_slip_threshold(level, size, 0.99) : std::nan("");
    const int64_t blocks = sweep_blocks(level, size);
    bool failed = false;
    bool halved = false;
    const sweep_point *before = nullptr;
    for (const sweep_point &p : points) {
        if (p.level != level || p.kind != kind)
            continue;
        add_point(&s, p, decoder, blocks, &failed);
        // Only the first crossing counts, so the point before it was still above one half and
        // note_half never divides by zero.
        if (!halved && exact_share(p, decoder) <= 0.5) {
            halved = true;
            note_half(&s, before, p, decoder);
        }
        before = &p;
    }
    s.past_cliff = blocks_past_cliff(points, kind, level, decoder, decoder, size);
    return s;
}

} // namespace vantor
