// Weighing a block against its turns by the words at its two ends.
//
// The model of a word: it is unreadable with the stream's share u of
// unreadable words; a readable word is received as sent, or, with the share
// q of readable words that are no symbol's word, as another word, half of
// the time through independent digit errors at the rate p that makes q
// (1 - (1 - p)^8 = q), half of the time as any word at all (a burst). A
// word is lost, or a random word inserted, each with the stream's share s
// of slips. The shares are counted over the stream with one more of each
// kind than seen, and s against 10,000 words more than the stream holds:
// a slip is taken to be no likelier a priori than one in 10,000 words.
//
// Why 10^6 is the threshold: on an otherwise clean stream of N words, a
// block that lost its first word and gained a random one at its end reads
// as its turn with one garbled word, likelier by about q / s^2 ~ N / 2
// (q ~ 2 / N, s ~ 1 / (N + 10^4)), which for the largest stream (221,467
// words) is 1.1 x 10^5: below the threshold, so the pair is refused, as it
// must be, for the stream cannot tell it from a garbled word. A turn that
// needs two slips where the block needs none is 1 / s^2 > 10^8 less likely
// on any stream: a block with a wrong or unreadable word at its end is
// still taken.
#include "reader/evidence.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "gf9/inner_code.h"
#include "reader/symbols.h"
#include "stream/stream.h"

namespace vantor::reader_detail {

namespace {

constexpr double SLIP_PRIOR_WORDS = 10000.0;
constexpr int64_t RATE_SAMPLE = 4096;
constexpr double CHANNEL_WORDS = 43046721.0; // 9^8
constexpr double NONE = -std::numeric_limits<double>::infinity();

constexpr uint32_t FRAME[FRAME_WORDS] = {FRAME_WORD_4S, FRAME_WORD_7S, FRAME_WORD_7S, FRAME_WORD_4S};

// Beyond the frame sequence, an end expects this many words of the next
// block (or the one before) whose symbols are not known here: each is
// likely some symbol's word. They tie the end to its neighbour, so that a
// turn that needs a word fewer at one end pays for the word it leaves over.
constexpr int32_t NEIGHBOUR_WORDS = 4;
constexpr uint32_t ANY_SYMBOL = CHANNEL_WORD_MAX + 2; // an expected word of a neighbouring block

// The words an end explains: the block's beyond its anchor (EVIDENCE_END
// of them, more where a placement left positions near the end without a
// word, at most half the block), and these.
constexpr int32_t END_FIXED = FRAME_WORDS + NEIGHBOUR_WORDS;
constexpr int32_t END_WINDOW = BLOCK_SYMBOLS / 2 + END_FIXED;

// The words of one end, read from `from` one step `step` (+1 or -1) at a
// time, with what each costs as an inserted word and as a neighbour's.
struct end_words {
    int32_t count;     // the words an explanation takes when it leaves the neighbour's slot as laid
    int32_t slack;     // how many more or fewer it may take
    int32_t available; // words there are: count + slack, or fewer at an end of the stream
    bool runs_out;     // fewer than count: expected words past the end of the stream cost nothing
    int32_t neighbour; // the neighbour's slot length, -1 for none
    uint64_t digits[END_WINDOW + EVIDENCE_TURNS];
    bool unreadable[END_WINDOW + EVIDENCE_TURNS];
    double inserted[END_WINDOW + EVIDENCE_TURNS];
    double any[END_WINDOW + EVIDENCE_TURNS]; // as an expected word of the neighbour
};

void load_end(end_words *ew, const stream_rates &r, const stream_view &v, int64_t from, int32_t step, int32_t count,
              int32_t neighbour)
{
    const int64_t left = step > 0 ? v.words - from : from + 1;
    ew->count = count;
    ew->neighbour = neighbour;
    ew->slack = neighbour >= 0 && left >= count + EVIDENCE_TURNS ? EVIDENCE_TURNS : 0;
    ew->available = static_cast<int32_t>(std::clamp<int64_t>(left, 0, count + ew->slack));
    ew->runs_out = ew->available < count;
    const symbol_maps &m = maps();
    for (int32_t j = 0; j < ew->available; ++j) {
        const uint32_t w = v.word(from + static_cast<int64_t>(step) * j);
        ew->unreadable[j] = w > CHANNEL_WORD_MAX;
        ew->digits[j] = digit_bytes(w);
        ew->inserted[j] = ew->unreadable[j] ? r.inserted_bad : r.inserted;
        ew->any[j] = ew->unreadable[j] ? r.unreadable : clean_symbol(m, w) >= 0 ? r.any_symbol : r.any_other;
    }
}

// What each word of an end costs received as `sent` (ANY_SYMBOL: a
// neighbour's word).
void costs_as(double *cost, const stream_rates &r, const end_words &ew, uint32_t sent)
{
    if (sent == ANY_SYMBOL) {
        std::copy(ew.any, ew.any + ew.available, cost);
        return;
    }
    const uint64_t expected = digit_bytes(sent);
    for (int32_t j = 0; j < ew.available; ++j) {
        const int32_t d = byte_distance(ew.digits[j], expected);
        cost[j] = ew.unreadable[j] ? r.unreadable : d == 0 ? r.same : r.wrong[d];
    }
}

// An explanation in progress: row[j] is the best explanation of the first
// j words by the expected words so far, and best, where the stream runs
// out, the best that has explained every word there is.
struct end_row {
    double row[END_WINDOW + EVIDENCE_TURNS + 1];
    double best;
};

void start_row(end_row *x, const end_words &ew)
{
    x->row[0] = 0.0;
    for (int32_t j = 1; j <= ew.available; ++j)
        x->row[j] = x->row[j - 1] + ew.inserted[j - 1];
    x->best = ew.runs_out ? x->row[ew.available] : NONE;
}

// One more expected word, whose cost as each word is cost[]: received,
// lost, or with words inserted before it.
void next_row(end_row *x, const end_words &ew, const double *cost, double lost)
{
    double prev_diag = x->row[0];
    x->row[0] += lost;
    for (int32_t j = 1; j <= ew.available; ++j) {
        const double above = x->row[j];
        x->row[j] = std::max({prev_diag + cost[j - 1], above + lost, x->row[j - 1] + ew.inserted[j - 1]});
        prev_diag = above;
    }
    if (ew.runs_out)
        x->best = std::max(x->best, x->row[ew.available]);
}

// The best explanation of an end's words, once every expected word is in.
//
// Where they end is where the neighbouring block's slot begins (or ends).
// An explanation that takes d words more than `count` leaves the
// neighbour's slot, `neighbour` words when it takes `count` (the walk's
// slot, moved to the border the anchors put it at), d words shorter,
// and the words it does not take, up to count + EVIDENCE_TURNS, to the
// neighbour, each some symbol's word as far as this end can tell: so every
// explanation explains the same words. Each pays for the slips that the
// neighbour's slot then needs at least, |neighbour - d - 306|: none leaves
// a word to the neighbour for nothing, and none is charged for a slip that
// the neighbour's length shows anyway (after a word lost, a frame sequence
// of unreadable words that the walk laid a word late lays the block a word
// off, its neighbours a word long and a word short). Without a neighbour
// (-1), every explanation takes `count` words.
[[nodiscard]] double finish(const end_row &x, const end_words &ew, const stream_rates &r)
{
    if (ew.runs_out || ew.slack == 0)
        return std::max(x.best, x.row[ew.available]);
    double best = x.best;
    double after = 0.0;
    for (int32_t j = ew.count + ew.slack; j >= ew.count - ew.slack; --j) {
        best = std::max(best, x.row[j] + after + r.lost * std::abs(ew.neighbour - (j - ew.count) - BLOCK_SYMBOLS));
        if (j > 0)
            after += ew.any[j - 1];
    }
    return best;
}

// Scores one end for every turn: the turn by t expects the first
// prefix[t + EVIDENCE_TURNS] of the block's words listed (-1: the turn is
// not weighed), then the words of `fixed`. The turns share the rows of the
// words they have in common.
void weigh_end(double *score, const stream_rates &r, const end_words &ew, const uint32_t *listed, const int32_t *prefix,
               const uint32_t *fixed)
{
    double fixed_costs[END_FIXED][END_WINDOW + EVIDENCE_TURNS];
    for (int32_t i = 0; i < END_FIXED; ++i)
        costs_as(fixed_costs[i], r, ew, fixed[i]);
    int32_t longest = -1;
    for (int32_t at = 0; at < EVIDENCE_READINGS; ++at)
        longest = std::max(longest, prefix[at]);
    end_row shared;
    start_row(&shared, ew);
    double cost[END_WINDOW + EVIDENCE_TURNS];
    for (int32_t p = 0; p <= longest; ++p) {
        for (int32_t at = 0; at < EVIDENCE_READINGS; ++at) {
            if (prefix[at] != p)
                continue;
            end_row x = shared;
            for (int32_t i = 0; i < END_FIXED; ++i)
                next_row(&x, ew, fixed_costs[i], r.lost);
            score[at] = finish(x, ew, r);
        }
        if (p < longest) {
            costs_as(cost, r, ew, listed[p]);
            next_row(&shared, ew, cost, r.lost);
        }
    }
}

// The end's words a thread weighs its turns with, kept off the stack and out
// of every thread's start: allocated the first time a thread needs them (a
// thread_local object itself would also be reached through the thread's
// block at every use in the loops it is passed to).
[[nodiscard]] end_words &scratch_end_words()
{
    static thread_local std::unique_ptr<end_words> ew;
    if (!ew)
        ew = std::make_unique<end_words>();
    return *ew;
}

} // namespace

void estimate_rates(stream_rates *rates, const stream_view &v, const walk_result &walk)
{
    const symbol_maps &m = maps();
    double words = 0;
    double unreadable = 0;
    double other = 0;
    double slips = 0;
    double looked_at = 0;
    int64_t all_words = 0;
    for (int32_t k = 0; k < walk.count; ++k)
        all_words += walk.slots[k].length;
    // The shares of unreadable and unclean words from an even sample of
    // RATE_SAMPLE words or more of a long stream, which tells them well
    // enough: a whole pass over the largest stream would cost a sixth of
    // decoding it at 1 % of digits wrong.
    const int64_t stride = std::max<int64_t>(1, all_words / RATE_SAMPLE);
    int64_t next = 0;
    int64_t at = 0;
    for (int32_t k = 0; k < walk.count; ++k) {
        const slot &s = walk.slots[k];
        words += s.length;
        if (s.frame_after)
            slips += std::abs(s.length - BLOCK_SYMBOLS);
        for (; next < at + s.length; next += stride) {
            const uint32_t word = v.word(s.start + (next - at));
            ++looked_at;
            if (word > CHANNEL_WORD_MAX)
                ++unreadable;
            else if (clean_symbol(m, word) < 0)
                ++other;
        }
        at += s.length;
    }
    // Counted over the stream: the sample's counts scaled to its words, so
    // that the one more of each kind weighs as one in the whole stream. A
    // few found in the sample could stand for far fewer in the stream, and
    // a rate taken too high makes a wrong word at a block's end likelier
    // than the pair of slips it may be: where words were left out, each
    // count is taken two standard deviations low, less one, and none when
    // that is below nothing.
    const double scale = looked_at > 0 ? words / looked_at : 0.0;
    const auto low = [stride](double k) { return stride == 1 ? k : std::max(0.0, k - 2 * std::sqrt(k) - 1); };
    unreadable = low(unreadable) * scale;
    other = low(other) * scale;
    const double u = (unreadable + 1) / (words + 2);
    const double q = (other + 1) / (words - unreadable + 2);
    const double s = (slips + 1) / (words + SLIP_PRIOR_WORDS);
    const double p = 1 - std::pow(1 - q, 1.0 / INNER_N);
    rates->unreadable = std::log(u);
    rates->same = std::log1p(-u) + std::log1p(-q);
    for (int32_t d = 1; d <= INNER_N; ++d) {
        const double digits = std::pow(p / 8, d) * std::pow(1 - p, INNER_N - d) / q;
        rates->wrong[d] = std::log1p(-u) + std::log(q) + std::log(0.5 * digits + 0.5 / (CHANNEL_WORDS - 1));
    }
    rates->wrong[0] = rates->same;
    rates->inserted = std::log(s) + std::log1p(-u) - std::log(CHANNEL_WORDS);
    rates->inserted_bad = std::log(s) + std::log(u);
    rates->lost = std::log(s);
    rates->any_symbol = std::log1p(-u) + std::log1p(-q) - std::log(SYMBOL_COUNT);
    rates->any_other = std::log1p(-u) + std::log(q) - std::log(CHANNEL_WORDS);
    // What a word received within a digit of what was sent gains over the
    // same word taken for a codeword four or more digits from it (symbols'
    // and frame words differ in five digits or more), a digit errors' worth
    // or a burst's, whichever is likelier.
    const double near = std::min(rates->same, rates->wrong[1]);
    rates->near_over_far = near - rates->wrong[4];
    rates->known = true;
}

block_anchors laid_anchors(int64_t start)
{
    return block_anchors{start + EVIDENCE_END, EVIDENCE_END, start + (BLOCK_SYMBOLS - 1 - EVIDENCE_END), EVIDENCE_END};
}

namespace {

// Whether every word at both ends, from the anchors out through the frame
// sequences, passes `as` against what the block and the frame sequences
// send there (a word outside the stream passes nothing).
template <class As> [[nodiscard]] bool every_end_word(const stream_view &v, const int32_t *block,
                                                      const block_anchors &anchors, const As &as)
{
    const auto passes = [&](int64_t i, uint32_t sent) { return i >= 0 && i < v.words && as(v.word(i), sent); };
    const auto symbol = [&](int32_t pos) { return symbol_word_table[static_cast<size_t>(block[pos])]; };
    for (int32_t j = 0; j < anchors.head_k; ++j)
        if (!passes(anchors.head_word - 1 - j, symbol(BLOCK_SYMBOLS - anchors.head_k + j)))
            return false;
    for (int32_t j = 0; j < FRAME_WORDS; ++j)
        if (!passes(anchors.head_word - anchors.head_k - 1 - j, FRAME[FRAME_WORDS - 1 - j]))
            return false;
    for (int32_t j = 0; j < anchors.tail_k; ++j)
        if (!passes(anchors.tail_word + 1 + j, symbol(anchors.tail_k - 1 - j)))
            return false;
    for (int32_t j = 0; j < FRAME_WORDS; ++j)
        if (!passes(anchors.tail_word + anchors.tail_k + 1 + j, FRAME[j]))
            return false;
    return true;
}

} // namespace

bool ends_as_sent(const stream_view &v, const int32_t *block, const block_anchors &anchors)
{
    return every_end_word(v, block, anchors, [](uint32_t w, uint32_t sent) { return w == sent; });
}

bool ends_decide(const stream_rates &rates, const stream_view &v, const int32_t *block, const block_anchors &anchors,
                 const block_context &ctx, const walk_result &walk)
{
    if (anchors.head_k != EVIDENCE_END || anchors.tail_k != EVIDENCE_END)
        return false;
    const int32_t k = ctx.index;
    if ((k > 0 && k - 1 < walk.count && walk.slots[k - 1].length != BLOCK_SYMBOLS) ||
        (k + 1 < walk.count && walk.slots[k + 1].length != BLOCK_SYMBOLS))
        return false;
    if (2 * std::min(-rates.lost, rates.near_over_far) < EVIDENCE_THRESHOLD)
        return false;
    return every_end_word(v, block, anchors,
                          [](uint32_t w, uint32_t sent) { return w == sent || digit_distance(w, sent) <= 1; });
}

namespace {

// The neighbours' slots as the walk laid them, between the frame sequences
// it found or assumed; none (-1) after a block whose next slot the end of
// the file cuts short.
//
// An end's explanation that takes its `count` words leaves the neighbour's
// slot ending (or starting) where the anchors put the frame sequence: a
// placement that lays the block a word off its slot (its first or last
// word taken as lost), or reads the frame sequence beside it with a word
// lost, moves that border against the walk's, and the neighbour's slot as
// that explanation leaves it is longer or shorter by as much. Counted from
// the walk's border alone, a block laid a word early with its first word
// "lost" would explain the frame sequence before it a word early for
// nothing, where the frame's two words of sevens let it, and so beat the
// block as sent, which needs the same word lost where it was.
struct neighbour_slots {
    int32_t before = -1;
    int32_t after = -1;
};

[[nodiscard]] neighbour_slots neighbours_of(const walk_result &walk, int32_t k, const block_anchors &anchors)
{
    neighbour_slots neighbours;
    if (k > 0 && k - 1 < walk.count) {
        const slot &s = walk.slots[k - 1];
        const int64_t border = anchors.head_word - anchors.head_k - FRAME_WORDS - 1; // its last word
        neighbours.before = static_cast<int32_t>(std::max<int64_t>(0, border - s.start + 1));
    }
    if (k + 1 < walk.count && (walk.slots[k + 1].frame_after || walk.slots[k + 1].length >= BLOCK_SYMBOLS)) {
        const slot &s = walk.slots[k + 1];
        const int64_t border = anchors.tail_word + anchors.tail_k + FRAME_WORDS + 1; // its first word
        neighbours.after = static_cast<int32_t>(std::max<int64_t>(0, s.start + s.length - border));
    }
    return neighbours;
}

// The scores of the turns that fit their place. Whether a turn fits is
// asked only where it could count: in the order of the scores, until one
// falls EVIDENCE_THRESHOLD below the likeliest that fits. Those below are
// left unweighed.
void keep_fitting_turns(turn_weights *out, const double *head_score, const double *tail_score,
                        const int32_t *head_prefix, const int32_t *block, const block_context &ctx)
{
    int32_t order[EVIDENCE_READINGS];
    int32_t placed = 0;
    for (int32_t at = 0; at < EVIDENCE_READINGS; ++at)
        if (head_prefix[at] >= 0)
            order[placed++] = at;
    const auto score_of = [&](int32_t at) { return head_score[at] + tail_score[at]; };
    for (int32_t i = 1; i < placed; ++i)
        for (int32_t j = i; j > 0 && score_of(order[j]) > score_of(order[j - 1]); --j)
            std::swap(order[j], order[j - 1]);
    double best = NONE;
    for (int32_t i = 0; i < placed; ++i) {
        const int32_t at = order[i];
        const double score = score_of(at);
        if (score < best - EVIDENCE_THRESHOLD)
            break;
        const int32_t t = at - EVIDENCE_TURNS;
        out->fits[at] = t == 0 || turned_block_fits(block, t, ctx);
        if (out->fits[at]) {
            out->score[at] = score;
            best = std::max(best, score);
        }
    }
}

} // namespace

void weigh_turns(turn_weights *out, const stream_rates &rates, const stream_view &v, const int32_t *block,
                 const block_anchors &anchors, const block_context &ctx, const walk_result &walk)
{
    const neighbour_slots neighbours = neighbours_of(walk, ctx.index, anchors);
    // A turn by t expects, at the head read backwards from the word before
    // the anchor, the block's top positions from 306 - head_k on, bottom
    // first, and t more (its positions 0, 1 turned to the top) or -t fewer;
    // then the frame sequence before it, last word first, and the
    // neighbour's words. At the tail, read forwards from the word after the
    // anchor, its bottom positions from tail_k - 1 down, and t fewer or -t
    // more (positions 305, 304 turned to the bottom); then the frame
    // sequence after it and the neighbour's words.
    uint32_t head_listed[END_WINDOW + EVIDENCE_TURNS];
    uint32_t tail_listed[END_WINDOW + EVIDENCE_TURNS];
    const auto word_of = [&](int32_t pos) {
        return symbol_word_table[static_cast<size_t>(block[(pos + BLOCK_SYMBOLS) % BLOCK_SYMBOLS])];
    };
    for (int32_t j = 0; j < anchors.head_k + EVIDENCE_TURNS; ++j)
        head_listed[j] = word_of(BLOCK_SYMBOLS - anchors.head_k + j);
    for (int32_t j = 0; j < anchors.tail_k + EVIDENCE_TURNS; ++j)
        tail_listed[j] = word_of(anchors.tail_k - 1 - j);
    uint32_t head_fixed[END_FIXED];
    uint32_t tail_fixed[END_FIXED];
    for (int32_t j = 0; j < FRAME_WORDS; ++j) {
        head_fixed[j] = FRAME[FRAME_WORDS - 1 - j];
        tail_fixed[j] = FRAME[j];
    }
    std::fill(head_fixed + FRAME_WORDS, head_fixed + END_FIXED, ANY_SYMBOL);
    std::fill(tail_fixed + FRAME_WORDS, tail_fixed + END_FIXED, ANY_SYMBOL);
    int32_t head_prefix[EVIDENCE_READINGS];
    int32_t tail_prefix[EVIDENCE_READINGS];
    for (int32_t t = -EVIDENCE_TURNS; t <= EVIDENCE_TURNS; ++t) {
        const int32_t at = t + EVIDENCE_TURNS;
        out->score[at] = NONE;
        out->fits[at] = false;
        const bool placed = anchors.head_k + t >= 0 && anchors.tail_k - t >= 0;
        head_prefix[at] = placed ? anchors.head_k + t : -1;
        tail_prefix[at] = placed ? anchors.tail_k - t : -1;
    }
    end_words &ew = scratch_end_words();
    double head_score[EVIDENCE_READINGS];
    double tail_score[EVIDENCE_READINGS];
    load_end(&ew, rates, v, anchors.head_word - 1, -1, anchors.head_k + END_FIXED, neighbours.before);
    weigh_end(head_score, rates, ew, head_listed, head_prefix, head_fixed);
    load_end(&ew, rates, v, anchors.tail_word + 1, 1, anchors.tail_k + END_FIXED, neighbours.after);
    weigh_end(tail_score, rates, ew, tail_listed, tail_prefix, tail_fixed);
    keep_fitting_turns(out, head_score, tail_score, head_prefix, block, ctx);
}

} // namespace vantor::reader_detail
