// Slips: words lost or inserted inside a block.
//
// A slot of SLOT_MIN_WORDS to SLOT_MAX_WORDS words between two frame
// sequences has lost or gained words. Each way of placing its words into the
// block's positions (a candidate: no slip, a gap where a word was lost, a
// word skipped as inserted, or two of these) gives a decoding. The outer
// code is cyclic, so a block's rotations are codewords too, and words
// shifted by a slip near a block's end decode as readily to a rotation as
// to the block itself. The candidates are therefore weighed against each
// other: the decoded block that lies nearest the received words, counting
// every lost or inserted word as SLIP_COST digits, is kept when it is nearer
// by SLIP_MARGIN digits than every other block some admitted candidate
// decodes to; candidates that give the same block do not compete.
//
// Decoding every candidate would take hundreds of thousands of decodings for
// two slips. Instead a few candidates spread over the block are decoded (a
// candidate a few words from the true one decodes too, correcting the words
// in between), and every candidate is then measured against each block
// found, and against its rotations, from running sums over the words: a
// candidate is admitted for a block exactly when 2 errors + erasures against
// it stay within r - READER_DECODE_MARGIN, which is when the decoder would
// return that block for it.
#include "reader/slips.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "reader/block_decode.h"

namespace vantor::reader_detail {

namespace {

constexpr int32_t SLIP_END_REACH = 2;                 // words at either end where corrections suggest a rotation
constexpr int32_t SLIP_MAX_BLOCKS = 16;               // blocks a slot's candidates are weighed for
constexpr int32_t SLIP_MAX_SEEDS = 2048;              // decodings a two-slip search may take in one slot
constexpr int32_t SLIP_GAP = -1;                      // a position without a word: one was lost
constexpr int32_t SLIP_SKIP = 1;                      // a word left out: it was inserted
constexpr int32_t SLIP_OFFSETS = 2 * BLOCK_SLACK + 1; // words -BLOCK_SLACK..BLOCK_SLACK ahead of their positions

// The first choice for word i at a position of either kind, decided the
// first time it is asked for.
[[nodiscard]] __attribute__((noinline)) const word_choice &decide_choice(slot_words *w, int32_t i, bool data_position)
{
    word_choice &c = w->choice[data_position][i];
    w->known[data_position][i] = true;
    if (w->clean[i] >= 0) {
        c = word_choice{w->clean[i], 0, false};
        return c;
    }
    int32_t digits = 0;
    double reliability = CLEAN_RELIABILITY;
    const int32_t symbol = w->strict ? word_symbol(w->word[i], &digits)
                                     : soft_symbol(w->word[i], data_position, w->lambda, &digits, &reliability);
    c = word_choice{symbol, symbol < 0 ? 0 : digits, symbol < 0 || reliability < ERASE_BELOW};
    return c;
}

[[nodiscard]] inline const word_choice &choice_at(slot_words *w, int32_t i, bool data_position)
{
    return w->known[data_position][i] ? w->choice[data_position][i] : decide_choice(w, i, data_position);
}

// Up to two slips, in stream order (k = 0 is position BLOCK_SYMBOLS - 1); a
// skip at k leaves out the word that would stand at k, a gap at k leaves
// position k without a word. A skip at BLOCK_SYMBOLS leaves out a word after
// the last position.
struct slip_candidate {
    int32_t count;
    int32_t at[2];
    int32_t kind[2];
};

// Slips a candidate of a slot of n words holds: one for a word lost or
// gained, two for two, and for BLOCK_SYMBOLS words a gap and a skip.
[[nodiscard]] int32_t slips_per_candidate(int32_t n) { return n == BLOCK_SYMBOLS ? 2 : std::abs(n - BLOCK_SYMBOLS); }

// The first choices a candidate places at each position.
void placed_choices(const word_choice **out, slot_words *w, const slip_candidate &c)
{
    int32_t i = 0;
    int32_t j = 0;
    for (int32_t k = 0; k < BLOCK_SYMBOLS; ++k) {
        const int32_t pos = BLOCK_SYMBOLS - 1 - k;
        bool gap = false;
        for (; j < c.count && c.at[j] == k; ++j) {
            if (c.kind[j] == SLIP_SKIP)
                ++i;
            else
                gap = true;
        }
        if (gap || i >= w->n) {
            out[k] = nullptr;
            continue;
        }
        out[k] = &choice_at(w, i++, pos >= w->r);
    }
}

// The word of a slot of n words that a candidate lays at position k, -1
// for none: each skip before or at k takes a word, each gap before k a
// position, and a gap at k leaves it without a word.
[[nodiscard]] int32_t word_laid_at(const slip_candidate &c, int32_t n, int32_t k)
{
    int32_t i = k;
    int32_t gap_at = -1; // two gaps at one position leave one position without a word
    for (int32_t j = 0; j < c.count && c.at[j] <= k; ++j) {
        if (c.kind[j] == SLIP_SKIP) {
            ++i;
        } else if (c.at[j] == k) {
            return -1;
        } else if (c.at[j] != gap_at) {
            --i;
            gap_at = c.at[j];
        }
    }
    return i < n ? i : -1;
}

// Where the candidate puts the words nearest EVIDENCE_END positions from
// either end of a slot of n words starting at `start`: the first position
// from there inwards that holds a word.
[[nodiscard]] block_anchors candidate_anchors(const slip_candidate &c, int32_t n, int64_t start)
{
    block_anchors a = laid_anchors(start);
    int32_t head = EVIDENCE_END;
    int32_t head_word = word_laid_at(c, n, head);
    while (head < BLOCK_SYMBOLS / 2 && head_word < 0)
        head_word = word_laid_at(c, n, ++head);
    int32_t tail = BLOCK_SYMBOLS - 1 - EVIDENCE_END;
    int32_t tail_word = word_laid_at(c, n, tail);
    while (tail > BLOCK_SYMBOLS / 2 && tail_word < 0)
        tail_word = word_laid_at(c, n, --tail);
    a.head_k = head;
    a.head_word = start + std::max(head_word, 0);
    a.tail_k = BLOCK_SYMBOLS - 1 - tail;
    a.tail_word = start + std::max(tail_word, 0);
    return a;
}

// Lays the slot's words out as the candidate says; positions without a word,
// and words whose first choice is an erasure, are erased.
[[nodiscard]] int32_t assemble(int32_t *block, int32_t *erasures, slot_words *w, const slip_candidate &c)
{
    const word_choice *placed[BLOCK_SYMBOLS];
    placed_choices(placed, w, c);
    int32_t count = 0;
    for (int32_t k = 0; k < BLOCK_SYMBOLS; ++k) {
        const int32_t pos = BLOCK_SYMBOLS - 1 - k;
        const bool erased = placed[k] == nullptr || placed[k]->erased;
        block[pos] = erased ? 0 : placed[k]->symbol;
        if (erased)
            erasures[count++] = pos;
    }
    return count;
}

// What a candidate costs against one block: errors (words whose first
// choice is another symbol), erasures, the digit distance from the received
// words, and the digits the inner decision corrected in words that agree.
struct tally {
    int32_t errors;
    int32_t erasures;
    int32_t distance;
    int32_t corrected;
};

inline tally operator+(tally a, tally b)
{
    return tally{a.errors + b.errors, a.erasures + b.erasures, a.distance + b.distance, a.corrected + b.corrected};
}

inline tally operator-(tally a, tally b)
{
    return tally{a.errors - b.errors, a.erasures - b.erasures, a.distance - b.distance, a.corrected - b.corrected};
}

[[nodiscard]] inline int32_t cost(const tally &t) { return 2 * t.errors + t.erasures; }

// Running sums over positions k = 0.. with word k + offset at position k.
struct position_sums {
    tally upto[BLOCK_SYMBOLS + 1];
};

void sum_positions(position_sums *p, slot_words *w, const int32_t *block, int32_t offset)
{
    const auto &symbol_bytes = symbol_digit_bytes();
    tally t{};
    p->upto[0] = t;
    for (int32_t k = 0; k < BLOCK_SYMBOLS; ++k) {
        const int32_t pos = BLOCK_SYMBOLS - 1 - k;
        const int32_t i = k + offset;
        if (i < 0 || i >= w->n) {
            t.erasures += 1;
            t.distance += INNER_N;
        } else {
            const word_choice &ch = choice_at(w, i, pos >= w->r);
            const int32_t want = block[pos];
            if (ch.erased)
                t.erasures += 1;
            else if (ch.symbol != want)
                t.errors += 1;
            else
                t.corrected += ch.digits;
            t.distance += byte_distance(w->bytes[i], symbol_bytes[static_cast<size_t>(want)]);
        }
        p->upto[k + 1] = t;
    }
}

// The sums of each offset that a slot's candidates use.
struct offset_sums {
    const position_sums *by_offset[SLIP_OFFSETS];
    tally range(int32_t offset, int32_t from, int32_t to) const
    {
        if (to <= from)
            return tally{};
        const position_sums &p = *by_offset[offset + BLOCK_SLACK];
        return p.upto[to] - p.upto[from];
    }
};

[[nodiscard]] tally candidate_tally(const offset_sums &s, const slip_candidate &c)
{
    tally t{};
    int32_t offset = 0;
    int32_t k = 0;
    for (int32_t j = 0; j < c.count; ++j) {
        t = t + s.range(offset, k, c.at[j]);
        t.distance += SLIP_COST;
        if (c.kind[j] == SLIP_GAP) {
            t.erasures += 1;
            k = c.at[j] + 1;
            offset -= 1;
        } else {
            k = c.at[j];
            offset += 1;
        }
    }
    return t + s.range(offset, k, BLOCK_SYMBOLS);
}

// Seeds: the candidates actually decoded, spaced `step` apart along each
// slip's position.
template <typename F> void for_each_seed(int32_t n, int32_t step, F &&f)
{
    int32_t grid[BLOCK_SYMBOLS + 1];
    int32_t points = 0;
    for (int32_t p = step / 2;; p += step) {
        grid[points++] = p < BLOCK_SYMBOLS ? p : BLOCK_SYMBOLS - 1;
        if (p >= BLOCK_SYMBOLS - 1)
            break;
    }
    const int32_t gap_kind = n < BLOCK_SYMBOLS ? SLIP_GAP : SLIP_SKIP;
    if (slips_per_candidate(n) == 1) {
        for (int32_t j = 0; j < points; ++j)
            f(slip_candidate{1, {grid[j], 0}, {gap_kind, 0}});
        return;
    }
    for (int32_t j = 0; j < points; ++j)
        for (int32_t l = 0; l < points; ++l) {
            const int32_t a = grid[j];
            const int32_t b = grid[l];
            if (n != BLOCK_SYMBOLS) {
                if (a < b)
                    f(slip_candidate{2, {a, b}, {gap_kind, gap_kind}});
            } else if (a < b) {
                f(slip_candidate{2, {a, b}, {SLIP_GAP, SLIP_SKIP}});
                f(slip_candidate{2, {a, b}, {SLIP_SKIP, SLIP_GAP}});
            }
        }
}

[[nodiscard]] int32_t seed_count(int32_t n, int32_t step)
{
    int32_t count = 0;
    for_each_seed(n, step, [&](const slip_candidate &) { ++count; });
    return count;
}

// The block rotated by `by` positions: out[pos] = block[pos + by], cyclically.
void rotate_block(int32_t *out, const int32_t *block, int32_t by)
{
    for (int32_t pos = 0; pos < BLOCK_SYMBOLS; ++pos)
        out[pos] = block[((pos + by) % BLOCK_SYMBOLS + BLOCK_SYMBOLS) % BLOCK_SYMBOLS];
}

// The blocks a slot's candidates are weighed for.
struct block_choice {
    int32_t block[BLOCK_SYMBOLS];
    bool laid;          // the decoding of the words as they stand, which may have taken retries
    bool admitted;      // some candidate is admitted for it
    tally best;         // its nearest admitted candidate
    slip_candidate how; // which one
};

struct slip_search {
    block_choice found[SLIP_MAX_BLOCKS];
    int32_t count;
};

// Adds a block to the search unless it is there already or the search is full.
void add_block(slip_search *s, const int32_t *block, bool laid)
{
    for (int32_t j = 0; j < s->count; ++j)
        if (memcmp(s->found[j].block, block, sizeof s->found[j].block) == 0)
            return;
    if (s->count >= SLIP_MAX_BLOCKS)
        return;
    block_choice &b = s->found[s->count++];
    memcpy(b.block, block, sizeof b.block);
    b.laid = laid;
    b.admitted = false;
}

// Keeps candidate c for block b if it is admitted and nearer than the
// nearest so far.
void consider(block_choice *b, const slip_candidate &c, const tally &t, int32_t limit)
{
    const bool laid_as_is = b->laid && c.count == 0; // decoded, if need be with retries
    if (!laid_as_is && cost(t) > limit)
        return;
    if (!b->admitted || t.distance < b->best.distance) {
        b->admitted = true;
        b->best = t;
        b->how = c;
    }
}

// Every candidate with a `first` slip at k1 and a `second` at k2 > k1 (k2 >=
// k1 for two skips); with `end_reach`, only those with the first slip among
// the block's first end_reach places and the second among its last. The
// words before the first slip and after the second cost more the further
// the slips are from the ends, so the search stops where they alone exceed
// the limit.
void weigh_two(block_choice *b, const offset_sums &s, int32_t first, int32_t second, int32_t limit, int32_t end_reach)
{
    const int32_t last1 = end_reach > 0 ? end_reach - 1 : first == SLIP_GAP ? BLOCK_SYMBOLS - 1 : BLOCK_SYMBOLS;
    const int32_t last2 = second == SLIP_GAP ? BLOCK_SYMBOLS - 1 : BLOCK_SYMBOLS;
    const int32_t least2 = end_reach > 0 ? last2 - end_reach + 1 : 0;
    const int32_t o1 = first;
    const int32_t o2 = first + second;
    for (int32_t k1 = 0; k1 <= last1; ++k1) {
        const tally before = s.range(0, 0, k1);
        if (cost(before) > limit)
            break;
        const int32_t from1 = first == SLIP_GAP ? k1 + 1 : k1;
        const int32_t lowest = std::max(least2, first == SLIP_SKIP && second == SLIP_SKIP ? k1 : k1 + 1);
        for (int32_t k2 = last2; k2 >= lowest; --k2) {
            const int32_t from2 = second == SLIP_GAP ? k2 + 1 : k2;
            const tally after = s.range(o2, from2, BLOCK_SYMBOLS);
            if (cost(after) > limit)
                break;
            tally t = before + s.range(o1, from1, k2) + after;
            t.distance += 2 * SLIP_COST;
            t.erasures += (first == SLIP_GAP) + (second == SLIP_GAP);
            consider(b, slip_candidate{2, {k1, k2}, {first, second}}, t, limit);
        }
    }
}

// Every candidate with one slip of `kind`.
void weigh_one(block_choice *b, const offset_sums &s, int32_t kind, int32_t limit)
{
    for (int32_t k = 0; k <= (kind == SLIP_GAP ? BLOCK_SYMBOLS - 1 : BLOCK_SYMBOLS); ++k) {
        const slip_candidate c{1, {k, 0}, {kind, 0}};
        consider(b, c, candidate_tally(s, c), limit);
    }
}

// Measures every candidate of the slot against block b: for n words, one gap
// (BLOCK_SYMBOLS - 1), one skip (+ 1), two gaps (- 2), two skips (+ 2), and
// for BLOCK_SYMBOLS words none, or a gap and a skip in either order.
void weigh(block_choice *b, slot_words *w, int32_t limit, int32_t end_reach)
{
    position_sums sums[SLIP_OFFSETS];
    offset_sums s{};
    const int32_t n = w->n;
    for (int32_t o = -BLOCK_SLACK; o <= BLOCK_SLACK; ++o) {
        const bool used = n < BLOCK_SYMBOLS   ? o <= 0 && o >= n - BLOCK_SYMBOLS
                          : n > BLOCK_SYMBOLS ? o >= 0 && o <= n - BLOCK_SYMBOLS
                                              : o >= -1 && o <= 1;
        if (used)
            sum_positions(&sums[o + BLOCK_SLACK], w, b->block, o);
        s.by_offset[o + BLOCK_SLACK] = &sums[o + BLOCK_SLACK];
    }
    switch (n) {
    case BLOCK_SYMBOLS - 1: weigh_one(b, s, SLIP_GAP, limit); break;
    case BLOCK_SYMBOLS + 1: weigh_one(b, s, SLIP_SKIP, limit); break;
    case BLOCK_SYMBOLS - 2: weigh_two(b, s, SLIP_GAP, SLIP_GAP, limit, 0); break;
    case BLOCK_SYMBOLS + 2: weigh_two(b, s, SLIP_SKIP, SLIP_SKIP, limit, 0); break;
    default: {
        const slip_candidate none{0, {0, 0}, {0, 0}};
        consider(b, none, candidate_tally(s, none), limit);
        weigh_two(b, s, SLIP_GAP, SLIP_SKIP, limit, end_reach);
        weigh_two(b, s, SLIP_SKIP, SLIP_GAP, limit, end_reach);
        break;
    }
    }
}

// How seeds are decoded in one slot: `step` apart, each decoding keeping
// `margin` parity symbols unused; step 0 when the slot's damage leaves
// nothing to search with.
struct seed_plan {
    int32_t step;
    int32_t margin;
};

// The spacing of the seeds: a seed within step/2 of the true place of each
// slip has at most about step/2 words shifted for one slip, step for two,
// which leaves a half or a third of what the decoding may correct to other
// damage. A slot of BLOCK_SYMBOLS words that fails to decode is mostly just
// damaged: it is searched for a lost and an inserted word only when most of
// its words are clean, as the words shifted by slips are.
[[nodiscard]] seed_plan plan_seeds(slot_words *w)
{
    const int32_t n = w->n;
    const int32_t r = w->r;
    const int32_t slips = slips_per_candidate(n);
    const int32_t margin = slips == 1 ? READER_DECODE_MARGIN : GMD_MARGIN;
    if (n == BLOCK_SYMBOLS) {
        int32_t unclean = 0;
        for (int32_t i = 0; i < n; ++i)
            unclean += w->clean[i] < 0;
        if (unclean > r / 2)
            return seed_plan{0, margin};
    }
    int32_t erased = 0;
    for (int32_t i = 0; i < n; ++i)
        erased += choice_at(w, i, BLOCK_SYMBOLS - 1 - i >= r).erased;
    const int32_t correctable = (r - margin - erased - slips) / 2;
    if (correctable < 1)
        return seed_plan{0, margin};
    return seed_plan{slips == 1 ? correctable : (2 * correctable + 2) / 3, margin};
}

// Decodes seeds until one gives a block, which goes into *s: the other
// placements are then weighed against it and its rotations without
// decoding, and a seed that decoded to yet another block would be a
// miscorrection of the outer code. With one slip and heavy damage besides,
// every place is tried when the stream can pay for it.
[[nodiscard]] block_reading decode_seeds(slip_search *s, slot_words *w, const block_context &ctx, slip_budget *budget)
{
    const int32_t r = LEVEL_PARITY[ctx.level];
    const int32_t n = w->n;
    const seed_plan plan = plan_seeds(w);
    if (plan.step < 1)
        return block_reading::failed;
    const int32_t seeds = seed_count(n, plan.step);
    if (seeds > SLIP_MAX_SEEDS)
        return block_reading::failed;
    const int64_t cost = int64_t{seeds} * r;
    if (!budget->spend(cost))
        return block_reading::not_searched;
    int32_t trial[BLOCK_SYMBOLS];
    int32_t erasures[BLOCK_SYMBOLS];
    outer_decode_report rep{};
    const auto try_seed = [&](const slip_candidate &c) {
        if (s->count > 0)
            return;
        const int32_t count = assemble(trial, erasures, w, c);
        if (decode_block(trial, erasures, count, &rep, ctx, plan.margin))
            add_block(s, trial, false);
    };
    for_each_seed(n, plan.step, try_seed);
    if (s->count == 0 && slips_per_candidate(n) == 1 && plan.step > 1 && budget->spend(int64_t{n + 1} * r))
        for_each_seed(n, 1, try_seed);
    return s->count > 0 ? block_reading::decoded : block_reading::failed;
}

// Adds the rotations of the blocks found that fit their place: by one (and
// by two, for two slips of a kind), what shifted words decode to.
void add_rotations(slip_search *s, int32_t n, const block_context &ctx)
{
    const int32_t reach = n == BLOCK_SYMBOLS ? 1 : slips_per_candidate(n);
    const int32_t decoded = s->count;
    for (int32_t j = 0; j < decoded; ++j)
        for (int32_t by = -reach; by <= reach; ++by) {
            if (by == 0)
                continue;
            int32_t turned[BLOCK_SYMBOLS];
            rotate_block(turned, s->found[j].block, by);
            if (block_fits(turned, ctx))
                add_block(s, turned, false);
        }
}

// The figures of a block from its nearest placement, or those of the
// decoding as laid when that placement is the words as they stand.
[[nodiscard]] block_record placement_report(const block_choice &b, const block_record &laid_report)
{
    block_record br = laid_report;
    if (b.laid && b.how.count == 0)
        return br;
    int32_t lost = 0;
    for (int32_t e = 0; e < b.how.count; ++e)
        lost += b.how.kind[e] == SLIP_GAP;
    br.words_lost = lost;
    br.words_inserted = b.how.count - lost;
    br.slip = br.words_inserted - br.words_lost;
    br.digits_corrected = b.best.corrected;
    br.words_erased = b.best.erasures - lost;
    br.outer_errors = b.best.errors;
    br.outer_erasures = b.best.erasures;
    return br;
}

// Weighs every placement against every block of the search; the blocks
// some placement is admitted for go into *out. Returns whether any was.
[[nodiscard]] bool admit_blocks(slot_reading *out, slip_search *s, slot_words *w, const block_context &ctx,
                                const block_record &laid_report, int32_t end_reach, int64_t start)
{
    const int32_t limit = LEVEL_PARITY[ctx.level] - READER_DECODE_MARGIN;
    int32_t admitted = 0;
    for (int32_t j = 0; j < s->count; ++j) {
        block_choice &b = s->found[j];
        weigh(&b, w, limit, end_reach);
        if (!b.admitted)
            continue;
        ++admitted;
        const word_choice *placed[BLOCK_SYMBOLS];
        placed_choices(placed, w, b.how);
        keep_block(out, b.block, b.best.distance, placement_report(b, laid_report), out_of_line(placed, b.block),
                   candidate_anchors(b.how, w->n, start));
    }
    return admitted > 0;
}

// Moves entry `from` of a reading to `to`.
void move_entry(slot_reading *r, int32_t to, int32_t from)
{
    r->distance[to] = r->distance[from];
    memcpy(r->block[to], r->block[from], sizeof r->block[to]);
    r->report[to] = r->report[from];
    r->out_of_line[to] = r->out_of_line[from];
    r->anchors[to] = r->anchors[from];
}

} // namespace

void load_slot_words(slot_words *w, const stream_view &v, const slot &s, int32_t level, bool strict)
{
    const symbol_maps &m = maps();
    w->n = s.length < SLOT_MAX_WORDS ? s.length : SLOT_MAX_WORDS;
    w->r = LEVEL_PARITY[level];
    w->strict = strict;
    int32_t clean = 0;
    for (int32_t i = 0; i < w->n; ++i) {
        w->word[i] = v.word(s.start + i);
        w->bytes[i] = digit_bytes(w->word[i]);
        w->clean[i] = clean_symbol(m, w->word[i]);
        clean += w->clean[i] >= 0;
        w->known[0][i] = false;
        w->known[1][i] = false;
    }
    w->lambda = block_lambda(clean, w->n);
}

void take_first_choices(slot_words *w, const word_choice *first)
{
    for (int32_t i = 0; i < BLOCK_SYMBOLS; ++i) {
        const bool data_position = BLOCK_SYMBOLS - 1 - i >= w->r;
        w->choice[data_position][i] = first[i];
        w->known[data_position][i] = true;
    }
}

void keep_block(slot_reading *r, const int32_t *block, int32_t distance, const block_record &report,
                bool out_of_line_words, const block_anchors &anchors)
{
    int32_t at = -1;
    for (int32_t j = 0; j < r->count && at < 0; ++j)
        if (memcmp(r->block[j], block, sizeof r->block[j]) == 0)
            at = j;
    if (at >= 0) {
        if (distance >= r->distance[at])
            return;
        for (int32_t j = at; j + 1 < r->count; ++j) // taken out, put back in its place below
            move_entry(r, j, j + 1);
        --r->count;
    }
    int32_t j = r->count < READING_KEEP ? r->count : READING_KEEP - 1;
    if (r->count == READING_KEEP && distance >= r->distance[j])
        return;
    for (; j > 0 && r->distance[j - 1] > distance; --j)
        move_entry(r, j, j - 1);
    r->distance[j] = distance;
    memcpy(r->block[j], block, sizeof r->block[j]);
    r->report[j] = report;
    r->out_of_line[j] = out_of_line_words;
    r->anchors[j] = anchors;
    if (r->count < READING_KEEP)
        ++r->count;
}

// A word is out of line when its first choice is not the block's symbol at
// its position but is the symbol one or two positions away. Damage makes a
// wrong symbol, rarely the neighbour's (at a third of the digits wrong,
// about one block in a million has three such in four places, one in a
// thousand million four in five); words shifted by a slip that the
// placement does not account for make the neighbour's symbol one after
// another.
bool out_of_line(const word_choice *const *choice, const int32_t *block)
{
    int32_t recent[SHIFT_WINDOW] = {};
    int32_t marked = 0;
    for (int32_t k = 0; k < BLOCK_SYMBOLS; ++k) {
        const int32_t pos = BLOCK_SYMBOLS - 1 - k;
        const word_choice *ch = choice[k];
        bool shifted = false;
        if (ch != nullptr && !ch->erased && ch->symbol != block[pos])
            for (const int32_t by : {-2, -1, 1, 2}) {
                const int32_t q = pos + by;
                shifted = shifted || (q >= 0 && q < BLOCK_SYMBOLS && block[q] == ch->symbol);
            }
        marked += shifted - recent[k % SHIFT_WINDOW];
        recent[k % SHIFT_WINDOW] = shifted;
        if (marked >= SHIFT_RUN)
            return true;
    }
    return false;
}

// Within SLIP_END_REACH words of either end. Words shifted by slips near the
// ends, or a slot that starts or ends a word off, decode to the block's
// rotation with corrections there; such a decoding is weighed against the
// placements that give the rotations.
bool corrected_at_an_end(const word_choice *first, const int32_t *block)
{
    bool corrected = false;
    for (int32_t j = 0; j < SLIP_END_REACH; ++j)
        for (const int32_t k : {j, BLOCK_SYMBOLS - 1 - j}) {
            const word_choice &ch = first[k];
            corrected = corrected || ch.erased || ch.symbol != block[BLOCK_SYMBOLS - 1 - k];
        }
    return corrected;
}

block_reading search_slips(slot_reading *out, slot_words *w, const block_context &ctx, slip_budget *budget,
                           const int32_t *laid, const block_record &laid_report, int32_t end_reach, int64_t start)
{
    // Kept off the stack and out of every thread's start: allocated the
    // first time a thread searches.
    static thread_local std::unique_ptr<slip_search> scratch;
    if (!scratch)
        scratch = std::make_unique<slip_search>();
    slip_search &s = *scratch;
    s.count = 0;
    if (laid != nullptr) {
        add_block(&s, laid, true);
    } else {
        const block_reading seeded = decode_seeds(&s, w, ctx, budget);
        if (seeded != block_reading::decoded)
            return seeded;
    }
    add_rotations(&s, w->n, ctx);
    return admit_blocks(out, &s, w, ctx, laid_report, end_reach, start) ? block_reading::decoded
                                                                        : block_reading::failed;
}

} // namespace vantor::reader_detail
