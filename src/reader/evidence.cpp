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

#include "gf9/inner_code.h"
#include "reader/symbols.h"
#include "stream/stream.h"

namespace vantor::reader_detail {

namespace {

constexpr double SLIP_PRIOR_WORDS = 10000.0;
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
// The expected words of one end: those and a turn's symbols.
constexpr int32_t END_MAX = END_WINDOW + EVIDENCE_TURNS;

[[nodiscard]] double received(const stream_rates &r, uint32_t word, uint32_t sent)
{
    if (word > CHANNEL_WORD_MAX)
        return r.unreadable;
    if (sent == ANY_SYMBOL)
        return clean_symbol(maps(), word) >= 0 ? r.any_symbol : r.any_other;
    const int32_t d = digit_distance(word, sent);
    return d == 0 ? r.same : r.wrong[d];
}

[[nodiscard]] double inserted(const stream_rates &r, uint32_t word)
{
    return word > CHANNEL_WORD_MAX ? r.inserted_bad : r.inserted;
}

// The best explanation of the `count` words from `from` on, one step
// `step` (+1 or -1) at a time, by the expected words e[0..n), each received,
// lost or with words inserted before it; past either end of the stream,
// expected words cost nothing.
//
// Where they end is where the neighbouring block's slot begins (or ends).
// An explanation that takes d words more than `count` leaves the
// neighbour's slot, `neighbour` words as the walk laid it, d words shorter,
// and the words it does not take, up to count + EVIDENCE_TURNS, to the
// neighbour, each some symbol's word as far as this end can tell: so every
// explanation explains the same words. Each pays for the slips that the
// neighbour's slot then needs at least, |neighbour - d - 306|: none leaves
// a word to the neighbour for nothing, and none is charged for a slip that
// the neighbour's length shows anyway (after a word lost, a frame sequence
// of unreadable words that the walk laid a word late lays the block a word
// off, its neighbours a word long and a word short). Without a neighbour
// (-1), every explanation takes `count` words.
[[nodiscard]] double explain(const stream_rates &r, const stream_view &v, int64_t from, int32_t step, int32_t count,
                             const uint32_t *e, int32_t n, int32_t neighbour)
{
    const int64_t left = step > 0 ? v.words - from : from + 1;
    const int32_t slack = neighbour >= 0 && left >= count + EVIDENCE_TURNS ? EVIDENCE_TURNS : 0;
    const int32_t available = static_cast<int32_t>(std::clamp<int64_t>(left, 0, count + slack));
    const bool runs_out = available < count;
    uint32_t w[END_WINDOW + EVIDENCE_TURNS];
    for (int32_t j = 0; j < available; ++j)
        w[j] = v.word(from + static_cast<int64_t>(step) * j);
    double row[END_WINDOW + EVIDENCE_TURNS + 1];
    double next[END_WINDOW + EVIDENCE_TURNS + 1];
    // Row i: the first i expected words explained by the first j words.
    row[0] = 0.0;
    for (int32_t j = 1; j <= available; ++j)
        row[j] = row[j - 1] + inserted(r, w[j - 1]);
    double best = runs_out ? row[available] : NONE;
    for (int32_t i = 1; i <= n; ++i) {
        next[0] = row[0] + r.lost;
        for (int32_t j = 1; j <= available; ++j) {
            const double got = row[j - 1] + received(r, w[j - 1], e[i - 1]);
            const double lost = row[j] + r.lost;
            const double extra = next[j - 1] + inserted(r, w[j - 1]);
            next[j] = std::max({got, lost, extra});
        }
        std::copy(next, next + available + 1, row);
        if (runs_out)
            best = std::max(best, row[available]);
    }
    if (runs_out || slack == 0)
        return std::max(best, row[available]);
    // The words after the first j are the neighbour's, each some symbol's
    // word as far as this end can tell.
    double after = 0.0;
    for (int32_t j = count + slack; j >= count - slack; --j) {
        best = std::max(best, row[j] + after + r.lost * std::abs(neighbour - (j - count) - BLOCK_SYMBOLS));
        if (j > 0)
            after += received(r, w[j - 1], ANY_SYMBOL);
    }
    return best;
}

} // namespace

void estimate_rates(stream_rates *rates, const stream_view &v, const walk_result &walk)
{
    const symbol_maps &m = maps();
    double words = 0;
    double unreadable = 0;
    double other = 0;
    double slips = 0;
    for (int32_t k = 0; k < walk.count; ++k) {
        const slot &s = walk.slots[k];
        words += s.length;
        if (s.frame_after)
            slips += std::abs(s.length - BLOCK_SYMBOLS);
        for (int32_t i = 0; i < s.length; ++i) {
            const uint32_t word = v.word(s.start + i);
            if (word > CHANNEL_WORD_MAX)
                ++unreadable;
            else if (clean_symbol(m, word) < 0)
                ++other;
        }
    }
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
    rates->known = true;
}

block_anchors laid_anchors(int64_t start)
{
    return block_anchors{start + EVIDENCE_END, EVIDENCE_END, start + (BLOCK_SYMBOLS - 1 - EVIDENCE_END), EVIDENCE_END};
}

bool ends_as_sent(const stream_view &v, const int32_t *block, const block_anchors &anchors)
{
    const auto same = [&](int64_t i, uint32_t sent) { return i >= 0 && i < v.words && v.word(i) == sent; };
    for (int32_t j = 0; j < anchors.head_k; ++j)
        if (!same(anchors.head_word - 1 - j,
                  symbol_word_table[static_cast<size_t>(block[BLOCK_SYMBOLS - anchors.head_k + j])]))
            return false;
    for (int32_t j = 0; j < FRAME_WORDS; ++j)
        if (!same(anchors.head_word - anchors.head_k - 1 - j, FRAME[FRAME_WORDS - 1 - j]))
            return false;
    for (int32_t j = 0; j < anchors.tail_k; ++j)
        if (!same(anchors.tail_word + 1 + j, symbol_word_table[static_cast<size_t>(block[anchors.tail_k - 1 - j])]))
            return false;
    for (int32_t j = 0; j < FRAME_WORDS; ++j)
        if (!same(anchors.tail_word + anchors.tail_k + 1 + j, FRAME[j]))
            return false;
    return true;
}

void weigh_turns(turn_weights *out, const stream_rates &rates, const stream_view &v, const int32_t *block,
                 const block_anchors &anchors, const block_context &ctx, const walk_result &walk)
{
    // The neighbours' slots as the walk laid them, between the frame
    // sequences it found or assumed; none after a block whose next slot the
    // end of the file cuts short.
    struct {
        int32_t before = -1;
        int32_t after = -1;
    } neighbours;
    const int32_t k = ctx.index;
    if (k > 0 && k - 1 < walk.count)
        neighbours.before = walk.slots[k - 1].length;
    if (k + 1 < walk.count && (walk.slots[k + 1].frame_after || walk.slots[k + 1].length >= BLOCK_SYMBOLS))
        neighbours.after = walk.slots[k + 1].length;
    for (int32_t t = -EVIDENCE_TURNS; t <= EVIDENCE_TURNS; ++t) {
        const int32_t at = t + EVIDENCE_TURNS;
        int32_t turned[BLOCK_SYMBOLS];
        for (int32_t pos = 0; pos < BLOCK_SYMBOLS; ++pos)
            turned[pos] = block[(pos + t + BLOCK_SYMBOLS) % BLOCK_SYMBOLS];
        out->fits[at] = t == 0 || block_fits(turned, ctx);
        out->score[at] = NONE;
        const int32_t head = anchors.head_k + t;
        const int32_t tail = anchors.tail_k - t;
        if (!out->fits[at] || head < 0 || tail < 0)
            continue;
        // The head, read backwards from the word before the anchor: the
        // turned block's top positions, bottom first, then the frame
        // sequence before it, last word first.
        uint32_t e[END_MAX];
        int32_t n = 0;
        for (int32_t j = 0; j < head; ++j)
            e[n++] = symbol_word_table[static_cast<size_t>(turned[BLOCK_SYMBOLS - head + j])];
        for (int32_t j = FRAME_WORDS - 1; j >= 0; --j)
            e[n++] = FRAME[j];
        for (int32_t j = 0; j < NEIGHBOUR_WORDS; ++j)
            e[n++] = ANY_SYMBOL;
        double score =
            explain(rates, v, anchors.head_word - 1, -1, anchors.head_k + END_FIXED, e, n, neighbours.before);
        // The tail, from the word after the anchor: the turned block's
        // bottom positions, then the frame sequence after it.
        n = 0;
        for (int32_t j = tail - 1; j >= 0; --j)
            e[n++] = symbol_word_table[static_cast<size_t>(turned[j])];
        for (int32_t j = 0; j < FRAME_WORDS; ++j)
            e[n++] = FRAME[j];
        for (int32_t j = 0; j < NEIGHBOUR_WORDS; ++j)
            e[n++] = ANY_SYMBOL;
        const double tail_score =
            explain(rates, v, anchors.tail_word + 1, 1, anchors.tail_k + END_FIXED, e, n, neighbours.after);
        score += tail_score;
        out->score[at] = score;
    }
}

} // namespace vantor::reader_detail
