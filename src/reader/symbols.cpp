// The word decision: clean words by table, damaged ones by the inner decoder
// (strict) or by the nearest symbol codeword and its reliability (soft).
#include "reader/symbols.h"

#include <cmath>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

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
    for (uint32_t i = 0; i < INFO_PLACE_WEIGHT; ++i)
        m.info_symbol32[i] = m.info_symbol[i];
    return m;
}

[[nodiscard]] int32_t clean_run_plain(int32_t *block, const uint8_t *words, int32_t from, int32_t n,
                                      const symbol_maps &m)
{
    int32_t i = from;
    for (; i < n; ++i) {
        const int32_t symbol = clean_symbol(m, load_word(words + WORD_BYTES * static_cast<size_t>(i)));
        if (symbol < 0)
            break;
        block[BLOCK_SYMBOLS - 1 - i] = symbol;
    }
    return i;
}

[[nodiscard]] int32_t clean_symbols_plain(int32_t *block, const uint8_t *words, int32_t from, int32_t n,
                                          const symbol_maps &m)
{
    int32_t clean = 0;
    for (int32_t i = from; i < n; ++i) {
        const int32_t symbol = clean_symbol(m, load_word(words + WORD_BYTES * static_cast<size_t>(i)));
        block[BLOCK_SYMBOLS - 1 - i] = symbol;
        clean += symbol >= 0;
    }
    return clean;
}

#if defined(__x86_64__)
// Eight words a step: in range, their info digits (the word over 9^4,
// exactly, through doubles: (w + 1/2) / 9^4 lies at least 1/13122 from the
// next whole number), the symbol those name, and whether its word is the
// word. Each step's symbols are laid, -1 for a word that is not clean;
// with `stop`, the first step with such a word ends the loop there. Returns
// where the loop ended, and *clean the clean words before it.
__attribute__((target("avx2"))) int32_t clean_steps_avx2(int32_t *block, const uint8_t *words, int32_t from, int32_t n,
                                                         bool stop, const symbol_maps &m, int32_t *clean)
{
    static_assert(CHANNEL_WORD_MAX < (1u << 31));
    const __m256i max = _mm256_set1_epi32(static_cast<int32_t>(CHANNEL_WORD_MAX));
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d scale = _mm256_set1_pd(1.0 / INFO_PLACE_WEIGHT);
    const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    const __m256i none = _mm256_set1_epi32(-1);
    const auto *table = reinterpret_cast<const int32_t *>(symbol_word_table.data());
    int32_t i = from;
    int32_t count = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i w;
        memcpy(&w, words + WORD_BYTES * static_cast<size_t>(i), sizeof w);
        const __m256i in_range = _mm256_cmpeq_epi32(_mm256_max_epu32(w, max), max);
        const __m256i safe = _mm256_and_si256(w, in_range);
        const __m128i low = _mm256_cvttpd_epi32(
            _mm256_mul_pd(_mm256_add_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(safe)), half), scale));
        const __m128i high = _mm256_cvttpd_epi32(
            _mm256_mul_pd(_mm256_add_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(safe, 1)), half), scale));
        const __m256i info = _mm256_set_m128i(high, low);
        const __m256i symbol = _mm256_i32gather_epi32(m.info_symbol32, info, 4);
        const __m256i named = _mm256_cmpgt_epi32(symbol, none);
        const __m256i expected = _mm256_i32gather_epi32(table, _mm256_and_si256(symbol, named), 4);
        const __m256i is_clean = _mm256_and_si256(_mm256_and_si256(in_range, named), _mm256_cmpeq_epi32(expected, w));
        const int mask = _mm256_movemask_ps(_mm256_castsi256_ps(is_clean));
        if (stop && mask != 0xFF)
            break;
        const __m256i laid = _mm256_permutevar8x32_epi32(_mm256_blendv_epi8(none, symbol, is_clean), reverse);
        memcpy(block + BLOCK_SYMBOLS - 8 - i, &laid, sizeof laid);
        count += __builtin_popcount(static_cast<unsigned>(mask));
    }
    *clean = count;
    return i;
}
#endif

} // namespace

const symbol_maps &maps()
{
    static const symbol_maps m = build_symbol_maps();
    return m;
}

bool cpu_has_avx2()
{
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
#else
    return false;
#endif
}

int32_t lay_clean_run(int32_t *block, const uint8_t *words, int32_t n)
{
    const symbol_maps &m = maps();
    int32_t from = 0;
#if defined(__x86_64__)
    int32_t clean = 0;
    if (cpu_has_avx2())
        from = clean_steps_avx2(block, words, 0, n, true, m, &clean);
#endif
    return clean_run_plain(block, words, from, n, m);
}

int32_t lay_clean_symbols(int32_t *block, const uint8_t *words, int32_t from, int32_t n)
{
    const symbol_maps &m = maps();
    int32_t clean = 0;
#if defined(__x86_64__)
    if (cpu_has_avx2())
        from = clean_steps_avx2(block, words, from, n, false, m, &clean);
#endif
    return clean + clean_symbols_plain(block, words, from, n, m);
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
    const uint64_t bytes = digit_bytes(word);
    int32_t d[INNER_N];
    for (int32_t k = 0; k < INNER_N; ++k)
        d[k] = static_cast<int32_t>(bytes >> (8 * k) & 0xFF);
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
