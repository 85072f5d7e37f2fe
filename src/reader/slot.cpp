// Reading a block slot: the words as they stand first, the slip search when
// the slot's length or its decoding suggests words lost or inserted, and
// the readings of a frame sequence that may itself have lost a word.
#include "reader/slot.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "reader/block_decode.h"
#include "reader/slips.h"
#include "reader/symbols.h"

namespace vantor::reader_detail {

namespace {

// A slot read from either of two starts and with either of two ends.
constexpr int32_t SLOT_READINGS = 4;

[[nodiscard]] block_reading decoded_if(bool decoded)
{
    return decoded ? block_reading::decoded : block_reading::failed;
}

// The slot words a thread reads its slots with, kept off the stack and
// out of every thread's start: allocated the first time a thread needs them.
[[nodiscard]] slot_words &scratch_words()
{
    static thread_local std::unique_ptr<slot_words> w;
    if (!w)
        w = std::make_unique<slot_words>();
    return *w;
}

// The readings of a slot, all of them and those of one start and end, kept
// as the slot words are.
struct slot_scratch {
    slot_reading all;
    slot_reading one;
};

[[nodiscard]] slot_scratch &scratch_readings()
{
    static thread_local std::unique_ptr<slot_scratch> r;
    if (!r)
        r = std::make_unique<slot_scratch>();
    return *r;
}

// Reads a slot of BLOCK_SYMBOLS words, or one cut short by the end of the
// stream, by decoding its words as they stand; a slot of BLOCK_SYMBOLS words
// is searched for slips when that fails, weighed against its rotations when
// the decoding needed corrections near its ends or left words out of line,
// and always with `distances`.
[[nodiscard]] block_reading read_laid_slot(slot_reading *out, block_record *failed, slot_source *src, const slot &s,
                                           const block_context &ctx, bool distances)
{
    block_record br = *failed;
    int32_t block[BLOCK_SYMBOLS];
    word_choice first[BLOCK_SYMBOLS];
    const bool laid = decode_as_laid(block, &br, src->view, s, src->strict, src->list, ctx, first, distances);
    *failed = br;                    // a failed block reports its first choice of words
    if (s.length != BLOCK_SYMBOLS) { // cut short by the end of the stream
        if (laid)
            keep_block(out, block, distances ? laid_distance(src->view, s, block) : 0, br, false,
                       laid_anchors(s.start));
        return decoded_if(laid);
    }
    // Most blocks decode with nothing corrected or filled: every word is
    // the block's own, and nothing is out of line.
    if (laid && !distances && br.outer_errors == 0 && br.outer_erasures == 0) {
        keep_block(out, block, 0, br, false, laid_anchors(s.start));
        return block_reading::decoded;
    }
    const word_choice *placed[BLOCK_SYMBOLS];
    for (int32_t k = 0; k < BLOCK_SYMBOLS; ++k)
        placed[k] = &first[k];
    // Decoded without words out of line: a slip can only hide within a
    // word or two of the ends, where the rotations are weighed.
    const bool in_line = laid && !out_of_line(placed, block);
    if (in_line && !distances && !corrected_at_an_end(first, block)) {
        keep_block(out, block, 0, br, false, laid_anchors(s.start));
        return block_reading::decoded;
    }
    slot_words &w = scratch_words();
    load_slot_words(&w, src->view, s, ctx.level, src->strict);
    take_first_choices(&w, first);
    const block_reading found =
        search_slips(out, &w, ctx, &src->slips, laid ? block : nullptr, br, in_line ? SLIP_END_WINDOW : 0, s.start);
    return found == block_reading::not_searched ? block_reading::failed : found;
}

// Reads one reading of a slot into *out. A slot of SLOT_MIN_WORDS to
// SLOT_MAX_WORDS words followed by a frame sequence has lost or gained
// words and is searched for their places; one of BLOCK_SYMBOLS words, or
// one cut short by the end of the stream, is read as laid. With `distances`
// (the slot is read in more than one way), every slot of BLOCK_SYMBOLS
// words is weighed, so that its distance is that of its best placement.
// *failed receives the figures of a slot that gives nothing.
[[nodiscard]] block_reading read_slot(slot_reading *out, block_record *failed, slot_source *src, const slot &s,
                                      const block_context &ctx, bool distances)
{
    *failed = block_record{};
    failed->word_offset = s.start;
    failed->words = s.length;
    // More than BLOCK_SLACK words lost or inserted between two frame
    // sequences: the words cannot be placed.
    if (s.frame_after && (s.length < SLOT_MIN_WORDS || s.length > SLOT_MAX_WORDS))
        return block_reading::failed;
    if (s.length == BLOCK_SYMBOLS || !s.frame_after)
        return read_laid_slot(out, failed, src, s, ctx, distances);
    slot_words &w = scratch_words();
    load_slot_words(&w, src->view, s, ctx.level, src->strict);
    return search_slips(out, &w, ctx, &src->slips, nullptr, *failed, 0, s.start);
}

// The readings of a slot: from its start or the other start the frame
// sequence before it allows, to its end or the other end the frame
// sequence after it allows, each with what its frame sequences cost.
// Without a frame sequence after it, a slot read from another start is the
// same words shifted, not another reading. Returns their number.
[[nodiscard]] int32_t slot_readings(slot *readings, int32_t *costs, const slot &s)
{
    int32_t count = 0;
    const int64_t end = s.start + s.length;
    for (int32_t a = 0; a < 2; ++a)
        for (int32_t b = 0; b < 2; ++b) {
            if ((a == 1 && (s.other_start < 0 || !s.frame_after)) || (b == 1 && s.other_length < 0))
                continue;
            slot &x = readings[count];
            x = s;
            x.start = a == 1 ? s.other_start : s.start;
            x.length = static_cast<int32_t>((b == 1 ? s.start + s.other_length : end) - x.start);
            costs[count++] = (a == 1 ? s.other_start_cost : s.start_cost) + (b == 1 ? s.other_end_cost : s.end_cost);
        }
    return count;
}

constexpr int32_t NO_TURN = EVIDENCE_TURNS + 1;

// The turn t (block b's position pos holds a[pos + t]) that makes b of a,
// NO_TURN when none within EVIDENCE_TURNS does.
[[nodiscard]] int32_t turn_between(const int32_t *a, const int32_t *b)
{
    for (int32_t t = -EVIDENCE_TURNS; t <= EVIDENCE_TURNS; ++t) {
        bool same = true;
        for (int32_t pos = 0; pos < BLOCK_SYMBOLS && same; ++pos)
            same = b[pos] == a[(pos + t + BLOCK_SYMBOLS) % BLOCK_SYMBOLS];
        if (same)
            return t;
    }
    return NO_TURN;
}

void turn_block(int32_t *out, const int32_t *block, int32_t t)
{
    for (int32_t pos = 0; pos < BLOCK_SYMBOLS; ++pos)
        out[pos] = block[(pos + t + BLOCK_SYMBOLS) % BLOCK_SYMBOLS];
}

void add_alternative(block_alternatives *a, const int32_t *block, int32_t turn, double log_ratio)
{
    if (a->count >= EVIDENCE_READINGS)
        return;
    memcpy(a->block[a->count], block, sizeof a->block[a->count]);
    a->turn[a->count] = turn;
    a->log_ratio[a->count] = log_ratio;
    ++a->count;
}

void swap_alternatives(block_alternatives *a, int32_t x, int32_t y)
{
    std::swap(a->turn[x], a->turn[y]);
    std::swap(a->log_ratio[x], a->log_ratio[y]);
    std::swap_ranges(a->block[x], a->block[x] + BLOCK_SYMBOLS, a->block[y]);
}

// Weighs the block decoded with the placement `anchors` against its turns
// (see evidence.h): the likeliest is taken when it is likelier than every
// other turn that fits by EVIDENCE_THRESHOLD; otherwise the block is
// ambiguous, and those within the threshold are its alternatives. A block
// whose words and frame sequences at both ends are received as sent needs
// no weighing: a turn would have to explain them with a word lost and one
// inserted besides.
[[nodiscard]] block_reading settle_turn(int32_t *block, slot_source *src, const block_anchors &anchors,
                                        const block_context &ctx, block_alternatives *alternatives)
{
    if (ends_as_sent(src->view, block, anchors))
        return block_reading::decoded;
    if (!src->rates->known)
        estimate_rates(src->rates, src->view, *src->walk);
    if (ends_decide(*src->rates, src->view, block, anchors, ctx, *src->walk))
        return block_reading::decoded;
    turn_weights w{};
    weigh_turns(&w, *src->rates, src->view, block, anchors, ctx, *src->walk);
    int32_t best = EVIDENCE_TURNS;
    for (int32_t at = 0; at < EVIDENCE_READINGS; ++at)
        if (w.score[at] > w.score[best])
            best = at;
    double runner_up = -std::numeric_limits<double>::infinity();
    for (int32_t at = 0; at < EVIDENCE_READINGS; ++at)
        if (at != best)
            runner_up = std::max(runner_up, w.score[at]);
    int32_t kept[BLOCK_SYMBOLS];
    memcpy(kept, block, sizeof kept);
    if (w.score[best] - runner_up >= EVIDENCE_THRESHOLD) {
        turn_block(block, kept, best - EVIDENCE_TURNS);
        return block_reading::decoded;
    }
    if (alternatives)
        for (int32_t at = 0; at < EVIDENCE_READINGS; ++at)
            if (w.score[best] - w.score[at] < EVIDENCE_THRESHOLD) {
                int32_t turned[BLOCK_SYMBOLS];
                turn_block(turned, kept, at - EVIDENCE_TURNS);
                add_alternative(alternatives, turned, at - EVIDENCE_TURNS, w.score[best] - w.score[at]);
            }
    for (int32_t i = 1; alternatives && i < alternatives->count; ++i) // likeliest first
        for (int32_t j = i; j > 0 && alternatives->log_ratio[j] < alternatives->log_ratio[j - 1]; --j)
            swap_alternatives(alternatives, j, j - 1);
    return block_reading::ambiguous;
}

} // namespace

block_reading decode_slot(int32_t *block, block_record *br, slot_source *src, const slot &s, const block_context &ctx,
                          block_alternatives *alternatives)
{
    slot readings[SLOT_READINGS];
    int32_t costs[SLOT_READINGS];
    const int32_t count = slot_readings(readings, costs, s);
    slot_scratch &scratch = scratch_readings();
    slot_reading &all = scratch.all;
    slot_reading &one = scratch.one;
    all.count = 0;
    bool not_searched = false;
    if (count == 1) { // one reading: its blocks are the slot's, in the same order
        block_record failed{};
        not_searched = read_slot(&all, &failed, src, readings[0], ctx, false) == block_reading::not_searched;
        *br = failed;
    } else {
        for (int32_t j = 0; j < count; ++j) {
            one.count = 0;
            block_record failed{};
            const block_reading got = read_slot(&one, &failed, src, readings[j], ctx, true);
            if (j == 0)
                *br = failed;
            not_searched = not_searched || got == block_reading::not_searched;
            for (int32_t k = 0; k < one.count; ++k)
                keep_block(&all, one.block[k], one.distance[k] + costs[j], one.report[k], one.out_of_line[k],
                           one.anchors[k]);
        }
    }
    if (all.count == 0)
        return not_searched ? block_reading::not_searched : block_reading::failed;
    if (alternatives)
        alternatives->count = 0;
    // Words left out of line by the nearest placement: more slips than the
    // placements weighed hold (or than can be told apart).
    if (all.out_of_line[0])
        return block_reading::ambiguous;
    // Another block nearly as near that is no turn of the nearest: two
    // decodings of the words, which only their digits can weigh.
    for (int32_t j = 1; j < all.count; ++j)
        if (all.distance[j] < all.distance[0] + SLIP_MARGIN && turn_between(all.block[0], all.block[j]) == NO_TURN) {
            if (alternatives)
                for (const int32_t e : {0, j})
                    add_alternative(alternatives, all.block[e], 0, std::nan(""));
            return block_reading::ambiguous;
        }
    memcpy(block, all.block[0], sizeof all.block[0]);
    *br = all.report[0];
    return settle_turn(block, src, all.anchors[0], ctx, alternatives);
}
} // namespace vantor::reader_detail
