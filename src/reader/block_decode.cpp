// Block decoding: the first choice of symbols and erasures from the inner
// decisions, the outer decoding within a margin, and the retries: the inner
// decoder's own erasures, then the least reliable symbols erased in turn.
#include "reader/block_decode.h"

#include <algorithm>
#include <cstring>

#include "gf307/outer_code.h"
#include "reader/list_block.h"

namespace vantor::reader_detail {

namespace {

constexpr int32_t GMD_TRIES = 24;     // retries a block gets at most
constexpr int32_t GMD_FINE_STEPS = 8; // f within this of the first choice is tried one by one

// The inner decisions on the words of a slot laid as they stand, by position.
struct laid_words {
    double reliability[BLOCK_SYMBOLS]; // CLEAN_RELIABILITY for a clean word, -1 for none
    int32_t digits[BLOCK_SYMBOLS];     // digits each decision changed
    int32_t erasures[BLOCK_SYMBOLS];   // the first choice of erasures
    int32_t count;
    int32_t far[BLOCK_SYMBOLS]; // positions the inner decoder alone could not settle
    int32_t far_count;
    int32_t missing; // positions without a word
    double lambda;   // the block's weight ratio of the soft decision
    // Positions the inner decoder settled whose reliability is not yet
    // computed: known to be at least ERASE_BELOW, exact only when a retry
    // needs to rank the words.
    bool pending[BLOCK_SYMBOLS];
    int32_t pending_count;
};

// The nearest symbol to a word within INNER_REACH digits of a symbol
// codeword is the inner decoder's, and no other symbol codeword lies nearer
// than INNER_MIN_DISTANCE - d digits (d the digits it changed), so its
// reliability is at least 1 / (1 + (candidates - 1) lambda^(min - 2d)).
constexpr int32_t INNER_MIN_DISTANCE = INNER_N - CHECK_DIGITS + 1;

// The weight ratio up to which a word two digits from a symbol codeword is
// never erased: (SYMBOL_COUNT - 1) lambda <= 1.
constexpr double INNER_FIRST_LAMBDA = 1.0 / (SYMBOL_COUNT - 1);

[[nodiscard]] double reliability_floor(int32_t digits, int32_t candidates, double lambda)
{
    double power = 1.0;
    for (int32_t k = 0; k < INNER_MIN_DISTANCE - 2 * digits; ++k)
        power *= lambda;
    return 1.0 / (1.0 + (candidates - 1) * power);
}

// Computes the reliabilities left pending, with the search the soft
// decision makes: the same values as if they had been computed first.
void settle_reliabilities(laid_words *lw, const stream_view &v, const slot &s, int32_t r)
{
    for (int32_t pos = 0; pos < BLOCK_SYMBOLS && lw->pending_count > 0; ++pos) {
        if (!lw->pending[pos])
            continue;
        int32_t digits = 0;
        const uint32_t word = v.word(s.start + (BLOCK_SYMBOLS - 1 - pos));
        (void)soft_symbol(word, pos >= r, lw->lambda, &digits, &lw->reliability[pos]);
        lw->pending[pos] = false;
        --lw->pending_count;
    }
}

// The figures of a block decoded with positions erased[0..f) erased, of
// which `missing` had no word: digits[pos] is what the inner decision
// changed at a position.
void note_decoding(block_record *br, const outer_decode_report &rep, const int32_t *erased, int32_t f,
                   const int32_t *digits, int32_t missing)
{
    int32_t changed = 0;
    for (int32_t pos = 0; pos < BLOCK_SYMBOLS; ++pos)
        changed += digits[pos];
    for (int32_t j = 0; j < f; ++j)
        changed -= digits[erased[j]];
    br->digits_corrected = changed;
    br->words_erased = f - missing;
    br->outer_errors = rep.errors;
    br->outer_erasures = f;
}

// Decodes `trial` with erased[0..f) erased (at those positions it holds 0);
// a decoding that holds up becomes the block, with its figures.
[[nodiscard]] bool try_erasures(int32_t *block, int32_t *trial, block_record *br, const laid_words &lw,
                                const int32_t *erased, int32_t f, const block_context &ctx, int32_t margin)
{
    outer_decode_report rep{};
    if (!decode_block(trial, erased, f, &rep, ctx, margin))
        return false;
    memcpy(block, trial, sizeof(int32_t) * BLOCK_SYMBOLS);
    note_decoding(br, rep, erased, f, lw.digits, lw.missing);
    return true;
}

// Some damage fits the digit error model badly: in a burst of random words,
// many lie close enough to a symbol to pass for one. The inner decoder's own
// choice of erasures comes next, unless it was the first choice.
[[nodiscard]] bool retry_inner_erasures(int32_t *block, block_record *br, const laid_words &lw,
                                        const block_context &ctx)
{
    bool same = lw.far_count == lw.count;
    for (int32_t j = 0; j < lw.far_count && same; ++j)
        same = lw.reliability[lw.far[j]] < ERASE_BELOW;
    if (same)
        return false;
    int32_t trial[BLOCK_SYMBOLS];
    memcpy(trial, block, sizeof trial);
    for (int32_t j = 0; j < lw.far_count; ++j)
        trial[lw.far[j]] = 0;
    return try_erasures(block, trial, br, lw, lw.far, lw.far_count, ctx, READER_DECODE_MARGIN);
}

// Generalised minimum distance: erase the f least reliable symbols for f
// around the first choice, one more or fewer at a time (the cost 2 errors +
// erasures changes parity with f, so steps of one find a block that fits
// exactly), then two at a time further out; keep the first decoding that
// holds up. Words with no symbol stay erased. Every try is one more chance
// to land on a wrong codeword, so these keep a wider margin.
[[nodiscard]] bool retry_least_reliable(int32_t *block, block_record *br, const laid_words &lw,
                                        const block_context &ctx)
{
    int32_t order[BLOCK_SYMBOLS];
    for (int32_t pos = 0; pos < BLOCK_SYMBOLS; ++pos)
        order[pos] = pos;
    std::stable_sort(order, order + BLOCK_SYMBOLS,
                     [&](int32_t x, int32_t y) { return lw.reliability[x] < lw.reliability[y]; });
    int32_t unsettled = 0;
    while (unsettled < BLOCK_SYMBOLS && lw.reliability[order[unsettled]] < 0.0)
        ++unsettled;
    const int32_t count = lw.count;
    const int32_t most = LEVEL_PARITY[ctx.level] - GMD_MARGIN;
    int32_t trial[BLOCK_SYMBOLS];
    int32_t tries = 0;
    for (int32_t step = 1; tries < GMD_TRIES && (count + step <= most || count - step >= unsettled);
         step += step < GMD_FINE_STEPS ? 1 : 2)
        for (const int32_t f : {count + step, count - step}) {
            if (f < unsettled || f > most || tries >= GMD_TRIES)
                continue;
            ++tries;
            memcpy(trial, block, sizeof trial);
            for (int32_t j = 0; j < f; ++j)
                trial[order[j]] = 0;
            if (try_erasures(block, trial, br, lw, order, f, ctx, GMD_MARGIN))
                return true;
        }
    return false;
}

// The last resort: the list decoder, on every word's posterior. A block
// it gives counts its symbols that differ from the first choice as
// corrected errors and the positions without a word as erasures.
[[nodiscard]] bool retry_list(int32_t *block, block_record *br, const laid_words &lw, const word_choice *first,
                              const stream_view &v, const slot &s, const block_context &ctx)
{
    int32_t listed[BLOCK_SYMBOLS];
    if (!list_decode_block(listed, v, s, lw.lambda, ctx, nullptr))
        return false;
    memcpy(block, listed, sizeof listed);
    int32_t errors = 0;
    int32_t digits = 0;
    for (int32_t pos = 0; pos < BLOCK_SYMBOLS; ++pos) {
        const int32_t i = BLOCK_SYMBOLS - 1 - pos;
        if (lw.reliability[pos] < 0.0 && first[i].symbol < 0)
            continue; // no word, or no channel word
        if (first[i].symbol == block[pos])
            digits += lw.digits[pos];
        else
            ++errors;
    }
    br->digits_corrected = digits;
    br->words_erased = 0;
    br->outer_errors = errors;
    br->outer_erasures = lw.missing;
    return true;
}

// Decodes a block of clean words only: no erasures, no soft decisions.
[[nodiscard]] bool decode_clean_block(int32_t *block, block_record *br, const stream_view &v, const slot &s,
                                      const block_context &ctx, word_choice *first, bool need_first)
{
    outer_decode_report rep{};
    const bool decoded = decode_block(block, nullptr, 0, &rep, ctx);
    br->outer_errors = rep.errors;
    if (decoded && rep.errors == 0 && !need_first)
        return true; // every word the block's own; no first choices needed
    const symbol_maps &m = maps();
    for (int32_t i = 0; i < BLOCK_SYMBOLS; ++i)
        first[i] = word_choice{clean_symbol(m, v.word(s.start + i)), 0, false};
    return decoded;
}

// The first choice for every word from the first unclean one on (`clean`
// words lie in the block already): clean words as they are, the others by
// the strict or the soft decision, erased when unsettled or too unreliable.
void decide_words(laid_words *lw, int32_t *block, word_choice *first, const stream_view &v, const slot &s, int32_t n,
                  int32_t clean, bool strict, int32_t level)
{
    clean += lay_clean_symbols(block, v.bytes + WORD_BYTES * static_cast<size_t>(s.start), clean, n);
    for (int32_t i = n; i < BLOCK_SYMBOLS; ++i)
        block[BLOCK_SYMBOLS - 1 - i] = -1;
    const double lambda = block_lambda(clean, n);
    lw->lambda = lambda;
    const int32_t r = LEVEL_PARITY[level];
    lw->missing = BLOCK_SYMBOLS - n;
    lw->pending_count = 0;
    lw->count = 0;
    lw->far_count = 0;
    // Every position as a clean word's first; the others are decided below.
    for (int32_t pos = 0; pos < BLOCK_SYMBOLS; ++pos) {
        lw->digits[pos] = 0;
        lw->reliability[pos] = CLEAN_RELIABILITY;
        lw->pending[pos] = false;
    }
    for (int32_t i = 0; i < BLOCK_SYMBOLS; ++i)
        first[i] = word_choice{block[BLOCK_SYMBOLS - 1 - i], 0, false};
    for (int32_t pos = BLOCK_SYMBOLS - 1; pos >= 0; --pos) {
        if (block[pos] >= 0)
            continue;
        const int32_t i = BLOCK_SYMBOLS - 1 - pos;
        int32_t &digits = lw->digits[pos];
        double &reliability = lw->reliability[pos];
        int32_t symbol = -1;
        if (i < n) {
            const uint32_t word = v.word(s.start + i);
            const int32_t candidates = pos >= r ? SYM_FILL + 1 : SYMBOL_COUNT;
            symbol = strict || lambda <= INNER_FIRST_LAMBDA ? word_symbol(word, &digits) : -1;
            // The soft decision's search only where the inner decoder
            // leaves the word, or its symbol cannot stand here, or the
            // word may be unreliable enough to erase. In a block damaged
            // past where a word with two digits wrong is sure to be kept,
            // most words need the search, and the inner decoder first
            // would cost more than it saves.
            if (!strict && lambda <= INNER_FIRST_LAMBDA && symbol >= 0 && symbol < candidates &&
                reliability_floor(digits, candidates, lambda) >= ERASE_BELOW) {
                lw->pending[pos] = true;
                ++lw->pending_count;
            } else if (!strict) {
                symbol = soft_symbol(word, pos >= r, lambda, &digits, &reliability);
            }
        } else {
            reliability = -1.0;
        }
        if (symbol < 0)
            digits = 0;
        block[pos] = symbol < 0 ? 0 : symbol;
        if (symbol < 0 || digits > INNER_REACH)
            lw->far[lw->far_count++] = pos;
        const bool erased = symbol < 0 || reliability < ERASE_BELOW;
        if (erased)
            lw->erasures[lw->count++] = pos;
        first[i] = word_choice{symbol, digits, erased};
    }
}

} // namespace

bool decode_block(int32_t *block, const int32_t *erasures, int32_t count, outer_decode_report *rep,
                  const block_context &ctx, int32_t margin)
{
    const int32_t r = LEVEL_PARITY[ctx.level];
    *rep = outer_decode_report{0, 0, 0};
    if (count > r - margin)
        return false;
    if (count == 0) {
        int32_t parity[MAX_PARITY];
        outer_parity(parity, block + r, ctx.level, r / 2);
        if (memcmp(parity, block, sizeof(int32_t) * static_cast<size_t>(r)) == 0)
            return block_fits(block, ctx);
    }
    int32_t trial[BLOCK_SYMBOLS];
    memcpy(trial, block, sizeof trial);
    if (outer_decode(trial, ctx.level, erasures, count, rep) != 0 || 2 * rep->errors + count > r - margin ||
        !block_fits(trial, ctx)) {
        *rep = outer_decode_report{0, 0, 0};
        return false;
    }
    memcpy(block, trial, sizeof trial);
    return true;
}

bool decode_as_laid(int32_t *block, block_record *br, const stream_view &v, const slot &s, bool strict, bool list,
                    const block_context &ctx, word_choice *first, bool need_first)
{
    const int32_t n = s.length < BLOCK_SYMBOLS ? s.length : BLOCK_SYMBOLS;
    // Most blocks hold clean words only.
    const int32_t clean = lay_clean_run(block, v.bytes + WORD_BYTES * static_cast<size_t>(s.start), n);
    if (clean == BLOCK_SYMBOLS)
        return decode_clean_block(block, br, v, s, ctx, first, need_first);
    laid_words lw;
    decide_words(&lw, block, first, v, s, n, clean, strict, ctx.level);
    // A failed block reports its first choice of words, no outer figures.
    note_decoding(br, outer_decode_report{0, 0, 0}, lw.erasures, lw.count, lw.digits, lw.missing);
    br->outer_erasures = 0;
    outer_decode_report rep{};
    if (decode_block(block, lw.erasures, lw.count, &rep, ctx)) {
        note_decoding(br, rep, lw.erasures, lw.count, lw.digits, lw.missing);
        return true;
    }
    if (strict)
        return false;
    if (retry_inner_erasures(block, br, lw, ctx))
        return true;
    settle_reliabilities(&lw, v, s, LEVEL_PARITY[ctx.level]);
    if (retry_least_reliable(block, br, lw, ctx))
        return true;
    return list && retry_list(block, br, lw, first, v, s, ctx);
}

} // namespace vantor::reader_detail
