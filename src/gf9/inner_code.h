// The inner code: RS(8,4) over GF(9) with roots alpha^1..alpha^4.
//
// An outer symbol 0..306 becomes four info digits through symbol_digit_table,
// inner_encode adds four check digits, and pack_word packs the eight digits
// base 9 into one channel word: place k has weight 9^k, places 0..3 hold the
// check digits and places 4..7 the info digits.
#pragma once

#include <array>
#include <cstdint>

#include "format/format.h"
#include "gf9/gf9.h"

namespace vantor {

inline constexpr int32_t SYMBOL_DIGIT_ROWS = 326;

// Rows beyond the symbols: digits of the fixed words of the stream.
inline constexpr int32_t ROW_FRAME_INFO = 308;  // rows 308..311
inline constexpr int32_t ROW_FRAME_CHECK = 312; // rows 312..315
inline constexpr int32_t ROW_HEADER_A = 316;    // 316 + 2 * level
inline constexpr int32_t ROW_HEADER_B = 317;    // 317 + 2 * level
inline constexpr int32_t ROW_LEADER_INFO = 324;
inline constexpr int32_t ROW_LEADER_CHECK = 325;

// Four digits a row, element 0 first.
extern const uint16_t symbol_digit_table[SYMBOL_DIGIT_ROWS][4];

namespace inner_detail {

// g(x) = (x - alpha)(x - alpha^2)(x - alpha^3)(x - alpha^4), low coefficient first.
constexpr std::array<int32_t, 5> make_generator()
{
    std::array<int32_t, 5> g{1, 0, 0, 0, 0};
    for (int32_t m = 1; m <= 4; ++m) {
        const int32_t root = gf9_neg[gf9_alpha_pow[m]];
        std::array<int32_t, 5> next{};
        for (int32_t i = 0; i < 5; ++i) {
            int32_t v = gf9_mul[g[i]][root];
            if (i > 0)
                v = gf9_add[v][g[i - 1]];
            next[i] = v;
        }
        g = next;
    }
    return g;
}

// Entry [i][j] is the coefficient of x^i in -(x^(4+j) mod g(x)).
constexpr std::array<std::array<int32_t, 4>, 4> make_check_matrix()
{
    const std::array<int32_t, 5> g = make_generator();
    std::array<int32_t, 4> rem{}; // x^4 mod g(x) = -(g0 + g1 x + g2 x^2 + g3 x^3)
    for (int32_t i = 0; i < 4; ++i)
        rem[i] = gf9_neg[g[i]];
    std::array<std::array<int32_t, 4>, 4> m{};
    for (int32_t j = 0; j < 4; ++j) {
        for (int32_t i = 0; i < 4; ++i)
            m[i][j] = gf9_neg[rem[i]];
        // multiply rem by x and reduce: x^4 -> -(g0 + ... + g3 x^3)
        const int32_t top = rem[3];
        for (int32_t i = 3; i > 0; --i)
            rem[i] = gf9_add[rem[i - 1]][gf9_mul[top][gf9_neg[g[i]]]];
        rem[0] = gf9_mul[top][gf9_neg[g[0]]];
    }
    return m;
}

} // namespace inner_detail

inline constexpr std::array<std::array<int32_t, 4>, 4> inner_check_matrix = inner_detail::make_check_matrix();

static_assert(inner_detail::make_generator()[0] == 7 && inner_detail::make_generator()[3] == 4);

// Computes the check digits of info. Returns 0, or -1 with check untouched
// when an info digit lies outside 0..8.
int32_t inner_encode(int32_t check[4], const int32_t info[4]);

// Packs eight digits into a channel word. Every digit must lie in 0..8.
uint32_t pack_word(const int32_t check[4], const int32_t info[4]);

// The channel word of every outer symbol 0..306: row s of
// symbol_digit_table through inner_encode and pack_word, built at compile
// time by the same code. Block emission reads it instead of encoding each
// symbol.
extern const std::array<uint32_t, SYMBOL_COUNT> symbol_word_table;

// Splits a channel word into its eight digits in place order (checks first).
// The word must not exceed CHANNEL_WORD_MAX.
void unpack_word(int32_t digits[8], uint32_t word);

// Copies row `row` of symbol_digit_table into four signed digits.
void copy_digit_row(int32_t digits[4], int32_t row);

} // namespace vantor
