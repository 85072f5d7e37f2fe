// The word decision: clean words by table, damaged ones by the inner decoder
// (strict) or by the nearest symbol codeword and its reliability (soft).
#include "reader/symbols.h"

#include <cmath>

#include "gf9/nearest_symbol.h"
#include "reader/reader.h"

namespace vantor {

namespace reader_detail {

namespace {

[[nodiscard]] symbol_maps build_symbol_maps()
{
    symbol_maps m;
    for (int16_t &s : m.info_symbol)
        s = -1;
    for (int32_t s = 0; s < SYMBOL_COUNT; ++s)
        m.info_symbol[symbol_word_table[static_cast<size_t>(s)] / INFO_PLACE_WEIGHT] = static_cast<int16_t>(s);
    return m;
}

} // namespace

const symbol_maps &maps()
{
    static const symbol_maps m = build_symbol_maps();
    return m;
}

const std::array<uint64_t, SYMBOL_COUNT> &symbol_digit_bytes()
{
    static const std::array<uint64_t, SYMBOL_COUNT> table = [] {
        std::array<uint64_t, SYMBOL_COUNT> t{};
        for (int32_t s = 0; s < SYMBOL_COUNT; ++s)
            t[static_cast<size_t>(s)] = digit_bytes(symbol_word_table[static_cast<size_t>(s)]);
        return t;
    }();
    return table;
}

int32_t laid_distance(const stream_view &v, const slot &s, const int32_t *block)
{
    const auto &symbol_bytes = symbol_digit_bytes();
    int32_t d = 0;
    for (int32_t i = 0; i < BLOCK_SYMBOLS; ++i)
        d += i < s.length ? byte_distance(digit_bytes(v.word(s.start + i)),
                                          symbol_bytes[static_cast<size_t>(block[BLOCK_SYMBOLS - 1 - i])])
                          : INNER_N;
    return d;
}

int32_t soft_symbol(uint32_t word, bool data_position, double lambda, int32_t *digits, double *reliability)
{
    *digits = 0;
    *reliability = -1.0;
    if (word > CHANNEL_WORD_MAX)
        return -1;
    int32_t d[INNER_N];
    unpack_word(d, word);
    symbol_decision decision{};
    nearest_symbol(&decision, d, data_position ? SYM_FILL + 1 : SYMBOL_COUNT);
    *digits = decision.distance;
    *reliability = decision_posterior(&decision, lambda);
    return decision.symbol;
}

// A word is clean with probability (1 - p)^8 at a digit error rate p, so the
// share of clean words gives the block's p; a changed digit takes one of the
// other eight values.
double block_lambda(int32_t clean, int32_t words)
{
    const double share = words > 0 && clean > 0 ? static_cast<double>(clean) / words : 1.0 / BLOCK_SYMBOLS;
    double p = 1.0 - std::pow(share, 1.0 / INNER_N);
    p = p < 0.005 ? 0.005 : p;
    return p / (8.0 * (1.0 - p));
}

} // namespace reader_detail

int32_t word_symbol(uint32_t word, int32_t *digits)
{
    using namespace reader_detail;
    *digits = 0;
    if (word > CHANNEL_WORD_MAX)
        return -1;
    // A clean word: its info digits name a symbol whose word it is.
    const symbol_maps &m = maps();
    const int32_t clean = clean_symbol(m, word);
    if (clean >= 0)
        return clean;
    int32_t changed = 0;
    const int32_t info = inner_decode_near(word, &changed);
    if (info < 0)
        return -1;
    const int32_t s = m.info_symbol[info];
    if (s >= 0)
        *digits = changed;
    return s;
}

} // namespace vantor
