// Parity of a block as the product of its data with the level's matrix.
//
// The reference form reduces every product modulo 307. The fast paths add
// the unreduced products and reduce once per parity symbol: a product is at
// most 306 * 306 and a level has at most 274 data symbols, so a sum stays
// below 2^25. They read a copy of the matrix made for that: 16-bit entries,
// transposed so that the parity rows of one data column are contiguous, and
// the columns taken in pairs, entries of columns 2p and 2p + 1 interleaved
// row by row. One multiply-add of 16-bit pairs into 32-bit lanes then takes
// two data symbols into each parity row at once. Rows are padded with zeros
// to a multiple of 32 so that every vector load is whole and aligned.
#include "gf307/outer_code.h"

#include <atomic>
#include <cassert>

#include "format/start_tables.h"
#include "gf307/gf307.h"

#if defined(__x86_64__) || defined(__i386__)
#define VANTOR_OUTER_X86 1
#include <immintrin.h>
#else
#define VANTOR_OUTER_X86 0
#endif
#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

namespace vantor {

namespace {

// g_r(x) = (x - 5^1)(x - 5^2)...(x - 5^r), low coefficient first, g_r = 1.
constexpr outer_generators make_generators()
{
    outer_generators t{};
    for (int32_t level = 0; level < LEVEL_COUNT; ++level) {
        const int32_t r = LEVEL_PARITY[level];
        auto &g = t[level];
        g[0] = 1;
        for (int32_t m = 1; m <= r; ++m) {
            const int32_t root = gf307_exp[m];
            for (int32_t i = m; i > 0; --i)
                g[i] = gf307_sub(g[i - 1], gf307_mul(g[i], root));
            g[0] = gf307_sub(0, gf307_mul(g[0], root));
        }
    }
    return t;
}

// Column 0 is g_0..g_{r-1} (x^r mod g_r = -(g_0 + ... + g_{r-1} x^(r-1)));
// column j + 1 is column j times x, reduced modulo g_r(x).
constexpr outer_matrix make_parity_table(const outer_generators &gen)
{
    outer_matrix t{};
    for (int32_t level = 0; level < LEVEL_COUNT; ++level) {
        const int32_t r = LEVEL_PARITY[level];
        const auto &g = gen[level];
        auto &m = t[level];
        for (int32_t i = 0; i < r; ++i)
            m[i][0] = g[i];
        for (int32_t j = 0; j + 1 < BLOCK_SYMBOLS - r; ++j) {
            const int32_t top = m[r - 1][j];
            for (int32_t i = 0; i < r; ++i) {
                const int32_t below = i > 0 ? m[i - 1][j] : 0;
                m[i][j + 1] = gf307_sub(below, gf307_mul(top, g[i]));
            }
        }
    }
    return t;
}

} // namespace

#if defined(VANTOR_TABLES_AT_START)
const outer_generators outer_generator = make_generators();
const outer_matrix outer_parity_table = computed_at_start([] { return make_parity_table(outer_generator); });
#else
constexpr outer_generators outer_generator = make_generators();
constexpr outer_matrix outer_parity_table = make_parity_table(outer_generator);
#endif

int32_t outer_parity_plain(int32_t *parity, const int32_t *data, int32_t level, int32_t t)
{
    const int32_t r = 2 * t;
    const int32_t k = BLOCK_SYMBOLS - r;
    for (int32_t j = 0; j < k; ++j)
        if (data[j] < 0 || data[j] >= GF307_P)
            return -1;
    const auto &m = outer_parity_table[level];
    for (int32_t i = 0; i < r; ++i) {
        int32_t acc = 0;
        for (int32_t j = 0; j < k; ++j)
            acc += data[j] * m[i][j] % GF307_P;
        parity[i] = acc % GF307_P;
    }
    return 0;
}

namespace {

constexpr int32_t ROW_GROUP = 32;
constexpr uint32_t MODULUS = GF307_P;

constexpr int32_t padded_rows(int32_t level) { return (LEVEL_PARITY[level] + ROW_GROUP - 1) / ROW_GROUP * ROW_GROUP; }

constexpr int32_t column_pairs(int32_t level) { return (BLOCK_SYMBOLS - LEVEL_PARITY[level]) / 2; }

constexpr int32_t pair_level_size(int32_t level) { return column_pairs(level) * padded_rows(level) * 2; }

constexpr int32_t OUTER_MAX_ROWS = padded_rows(LEVEL_COUNT - 1);
constexpr int32_t OUTER_MAX_PAIRS = MAX_DATA / 2;

constexpr int32_t pair_level_offset[LEVEL_COUNT] = {
    0,
    pair_level_size(0),
    pair_level_size(0) + pair_level_size(1),
    pair_level_size(0) + pair_level_size(1) + pair_level_size(2),
};
constexpr int32_t PAIR_TABLE_SIZE = pair_level_offset[3] + pair_level_size(3);

// Data symbols pair up exactly at every level.
static_assert(BLOCK_SYMBOLS % 2 == 0 && LEVEL_PARITY[0] % 2 == 0 && LEVEL_PARITY[1] % 2 == 0 &&
              LEVEL_PARITY[2] % 2 == 0 && LEVEL_PARITY[3] % 2 == 0);
static_assert(OUTER_MAX_ROWS >= MAX_PARITY);
// The largest unreduced sum fits a signed 32-bit lane.
static_assert(MAX_DATA * 306 * 306 < (int64_t{1} << 31));
// Every level, pair and group of 32 rows starts on a 64-byte boundary.
static_assert(pair_level_offset[1] % 32 == 0 && pair_level_offset[2] % 32 == 0 && pair_level_offset[3] % 32 == 0);

using pair_table = std::array<int16_t, PAIR_TABLE_SIZE>;

// Entry [level][p][i][h] = outer_parity_table[level][i][2p + h], 0 for i >= r.
constexpr pair_table make_pair_table(const outer_matrix &m)
{
    pair_table t{};
    for (size_t level = 0; level < LEVEL_COUNT; ++level) {
        const size_t rows = static_cast<size_t>(padded_rows(static_cast<int32_t>(level)));
        const size_t r = static_cast<size_t>(LEVEL_PARITY[level]);
        const size_t pairs = static_cast<size_t>(column_pairs(static_cast<int32_t>(level)));
        const size_t base = static_cast<size_t>(pair_level_offset[level]);
        for (size_t p = 0; p < pairs; ++p)
            for (size_t i = 0; i < r; ++i)
                for (size_t h = 0; h < 2; ++h)
                    t[base + (p * rows + i) * 2 + h] = static_cast<int16_t>(m[level][i][2 * p + h]);
    }
    return t;
}

#if defined(VANTOR_TABLES_AT_START)
alignas(64) const pair_table outer_pair_table = computed_at_start([] { return make_pair_table(outer_parity_table); });
#else
alignas(64) constexpr pair_table outer_pair_table = make_pair_table(outer_parity_table);
#endif

// outer_parity's path, chosen at its first call; -1 before.
std::atomic<int32_t> selected_path{-1};

// The steps that every path shares are inlined into each, so that each is
// compiled for that path's instructions.

// Range test and pairing: pairs[p] = data[2p] | data[2p + 1] << 16, the
// layout of a table pair. Returns non-zero when a data symbol lies outside
// 0..306 (pairs is then of no use).
[[gnu::always_inline]] inline uint32_t pair_data(uint32_t *pairs, const int32_t *data, int32_t npairs)
{
    uint32_t bad = 0;
    for (int32_t p = 0; p < npairs; ++p) {
        const uint32_t lo = static_cast<uint32_t>(data[2 * p]);
        const uint32_t hi = static_cast<uint32_t>(data[2 * p + 1]);
        bad |= static_cast<uint32_t>(lo >= MODULUS) | static_cast<uint32_t>(hi >= MODULUS);
        pairs[p] = lo | hi << 16;
    }
    return bad;
}

// The single reduction of each unreduced sum.
[[gnu::always_inline]] inline void reduce_sums(int32_t *parity, const int32_t *acc, int32_t r)
{
    for (int32_t i = 0; i < r; ++i)
        parity[i] = static_cast<int32_t>(static_cast<uint32_t>(acc[i]) % MODULUS);
}

// acc[i] += sum over p of lo(pairs[p]) * entry[p][i][0] + hi(pairs[p]) * entry[p][i][1].
void accumulate_portable(int32_t *acc, const uint32_t *pairs, const int16_t *table, int32_t npairs, int32_t rows)
{
    for (int32_t p = 0; p < npairs; ++p) {
        // 16-bit factors with 32-bit products, which compilers vectorise well.
        const int16_t lo = static_cast<int16_t>(pairs[p] & 0xFFFF);
        const int16_t hi = static_cast<int16_t>(pairs[p] >> 16);
        const int16_t *col = table + 2 * p * rows;
        for (int32_t i = 0; i < rows; ++i)
            acc[i] += int32_t{lo} * int32_t{col[2 * i]} + int32_t{hi} * int32_t{col[2 * i + 1]};
    }
}

int32_t parity_portable(int32_t *parity, const int32_t *data, int32_t level, int32_t r)
{
    alignas(64) uint32_t pairs[OUTER_MAX_PAIRS];
    alignas(64) int32_t acc[OUTER_MAX_ROWS] = {};
    const int32_t npairs = column_pairs(level);
    if (pair_data(pairs, data, npairs) != 0)
        return -1;
    accumulate_portable(acc, pairs, outer_pair_table.data() + pair_level_offset[level], npairs, padded_rows(level));
    reduce_sums(parity, acc, r);
    return 0;
}

#if VANTOR_OUTER_X86

// The multiply-add of a table pair: 16-bit lanes multiplied by the data pair
// and the two products added into each 32-bit lane. 32 rows at a time in
// four 8-lane accumulators.
__attribute__((target("avx2"))) int32_t parity_avx2(int32_t *parity, const int32_t *data, int32_t level, int32_t r)
{
    alignas(64) uint32_t pairs[OUTER_MAX_PAIRS];
    alignas(64) int32_t acc[OUTER_MAX_ROWS] = {};
    const int32_t npairs = column_pairs(level);
    if (pair_data(pairs, data, npairs) != 0)
        return -1;
    const int16_t *table = outer_pair_table.data() + pair_level_offset[level];
    const int32_t rows = padded_rows(level);
    for (int32_t c = 0; c < rows; c += ROW_GROUP) {
        __m256i a0 = _mm256_setzero_si256();
        __m256i a1 = _mm256_setzero_si256();
        __m256i a2 = _mm256_setzero_si256();
        __m256i a3 = _mm256_setzero_si256();
        const int16_t *col = table + 2 * c;
        for (int32_t p = 0; p < npairs; ++p, col += 2 * rows) {
            const __m256i d = _mm256_set1_epi32(static_cast<int32_t>(pairs[p]));
            const __m256i *v = reinterpret_cast<const __m256i *>(col);
            a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(d, _mm256_load_si256(v)));
            a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(d, _mm256_load_si256(v + 1)));
            a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(d, _mm256_load_si256(v + 2)));
            a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(d, _mm256_load_si256(v + 3)));
        }
        __m256i *out = reinterpret_cast<__m256i *>(acc + c);
        _mm256_store_si256(out, a0);
        _mm256_store_si256(out + 1, a1);
        _mm256_store_si256(out + 2, a2);
        _mm256_store_si256(out + 3, a3);
    }
    reduce_sums(parity, acc, r);
    return 0;
}

// The same with 16-lane accumulators: 64 rows at a time, then the last 32.
__attribute__((target("avx512f,avx512bw"))) int32_t parity_avx512(int32_t *parity, const int32_t *data, int32_t level,
                                                                  int32_t r)
{
    alignas(64) uint32_t pairs[OUTER_MAX_PAIRS];
    alignas(64) int32_t acc[OUTER_MAX_ROWS] = {};
    const int32_t npairs = column_pairs(level);
    if (pair_data(pairs, data, npairs) != 0)
        return -1;
    const int16_t *table = outer_pair_table.data() + pair_level_offset[level];
    const int32_t rows = padded_rows(level);
    int32_t c = 0;
    for (; c + 2 * ROW_GROUP <= rows; c += 2 * ROW_GROUP) {
        __m512i a0 = _mm512_setzero_si512();
        __m512i a1 = _mm512_setzero_si512();
        __m512i a2 = _mm512_setzero_si512();
        __m512i a3 = _mm512_setzero_si512();
        const int16_t *col = table + 2 * c;
        for (int32_t p = 0; p < npairs; ++p, col += 2 * rows) {
            const __m512i d = _mm512_set1_epi32(static_cast<int32_t>(pairs[p]));
            a0 = _mm512_add_epi32(a0, _mm512_madd_epi16(d, _mm512_load_si512(col)));
            a1 = _mm512_add_epi32(a1, _mm512_madd_epi16(d, _mm512_load_si512(col + 32)));
            a2 = _mm512_add_epi32(a2, _mm512_madd_epi16(d, _mm512_load_si512(col + 64)));
            a3 = _mm512_add_epi32(a3, _mm512_madd_epi16(d, _mm512_load_si512(col + 96)));
        }
        _mm512_store_si512(acc + c, a0);
        _mm512_store_si512(acc + c + 16, a1);
        _mm512_store_si512(acc + c + 32, a2);
        _mm512_store_si512(acc + c + 48, a3);
    }
    if (c < rows) {
        __m512i a0 = _mm512_setzero_si512();
        __m512i a1 = _mm512_setzero_si512();
        const int16_t *col = table + 2 * c;
        for (int32_t p = 0; p < npairs; ++p, col += 2 * rows) {
            const __m512i d = _mm512_set1_epi32(static_cast<int32_t>(pairs[p]));
            a0 = _mm512_add_epi32(a0, _mm512_madd_epi16(d, _mm512_load_si512(col)));
            a1 = _mm512_add_epi32(a1, _mm512_madd_epi16(d, _mm512_load_si512(col + 32)));
        }
        _mm512_store_si512(acc + c, a0);
        _mm512_store_si512(acc + c + 16, a1);
    }
    reduce_sums(parity, acc, r);
    return 0;
}

#endif

} // namespace

#if defined(__wasm_simd128__)
#include "gf307/outer_parity_simd128.inc"
#endif

const char *outer_path_name(int32_t path)
{
    switch (path) {
    case OUTER_PATH_PORTABLE: return "portable";
    case OUTER_PATH_AVX2: return "avx2";
    case OUTER_PATH_AVX512: return "avx512";
    case OUTER_PATH_SIMD128: return "simd128";
    default: return "unknown";
    }
}

bool outer_path_available(int32_t path)
{
    switch (path) {
    case OUTER_PATH_PORTABLE: return true;
#if VANTOR_OUTER_X86
    case OUTER_PATH_AVX2: __builtin_cpu_init(); return __builtin_cpu_supports("avx2");
    case OUTER_PATH_AVX512:
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
#endif
#if defined(__wasm_simd128__)
    case OUTER_PATH_SIMD128: return true;
#endif
    default: return false;
    }
}

int32_t outer_path_selected()
{
    for (int32_t path = OUTER_PATH_COUNT - 1; path > OUTER_PATH_PORTABLE; --path)
        if (outer_path_available(path))
            return path;
    return OUTER_PATH_PORTABLE;
}

int32_t outer_parity_on(int32_t path, int32_t *parity, const int32_t *data, int32_t level, int32_t t)
{
    assert(level >= 0 && level < LEVEL_COUNT && 2 * t == LEVEL_PARITY[level]);
    assert(outer_path_available(path));
    switch (path) {
#if VANTOR_OUTER_X86
    case OUTER_PATH_AVX2: return parity_avx2(parity, data, level, 2 * t);
    case OUTER_PATH_AVX512: return parity_avx512(parity, data, level, 2 * t);
#endif
#if defined(__wasm_simd128__)
    case OUTER_PATH_SIMD128: return parity_simd128(parity, data, level, 2 * t);
#endif
    default: return parity_portable(parity, data, level, 2 * t);
    }
}

int32_t outer_parity(int32_t *parity, const int32_t *data, int32_t level, int32_t t)
{
    int32_t path = selected_path.load(std::memory_order_relaxed);
    if (path < 0) {
        path = outer_path_selected();
        selected_path.store(path, std::memory_order_relaxed);
    }
    return outer_parity_on(path, parity, data, level, t);
}

} // namespace vantor
