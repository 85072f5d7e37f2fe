// GF(9) arithmetic as constant tables.
//
// A digit d in 0..8 stands for a0 + a1*x in GF(3)[x]/(x^2 + x + 2) with
// a0 = d mod 3 and a1 = d div 3. The primitive element alpha is the digit 3.
// Every field operation is one lookup in these tables; the tables are built
// from the field rules at compile time and hold values in 0..8 only, so a
// chain of lookups never leaves the range.
#pragma once

#include <array>
#include <cstdint>

namespace vantor {

using gf9_row = std::array<int32_t, 9>;
using gf9_square = std::array<gf9_row, 9>;

namespace gf9_detail {

constexpr int32_t add_rule(int32_t a, int32_t b) { return (a % 3 + b % 3) % 3 + 3 * ((a / 3 + b / 3) % 3); }

// (a0 + a1 x)(b0 + b1 x) reduced with x^2 = 2x + 1.
constexpr int32_t mul_rule(int32_t a, int32_t b)
{
    const int32_t a0 = a % 3, a1 = a / 3, b0 = b % 3, b1 = b / 3;
    const int32_t c0 = (a0 * b0 + a1 * b1) % 3;
    const int32_t c1 = (a0 * b1 + a1 * b0 + 2 * a1 * b1) % 3;
    return c0 + 3 * c1;
}

constexpr gf9_square make_add()
{
    gf9_square t{};
    for (int32_t a = 0; a < 9; ++a)
        for (int32_t b = 0; b < 9; ++b)
            t[a][b] = add_rule(a, b);
    return t;
}

constexpr gf9_square make_mul()
{
    gf9_square t{};
    for (int32_t a = 0; a < 9; ++a)
        for (int32_t b = 0; b < 9; ++b)
            t[a][b] = mul_rule(a, b);
    return t;
}

constexpr gf9_row make_neg()
{
    gf9_row t{};
    for (int32_t a = 0; a < 9; ++a)
        for (int32_t b = 0; b < 9; ++b)
            if (add_rule(a, b) == 0)
                t[a] = b;
    return t;
}

constexpr gf9_row make_inv()
{
    gf9_row t{};
    for (int32_t a = 1; a < 9; ++a)
        for (int32_t b = 1; b < 9; ++b)
            if (mul_rule(a, b) == 1)
                t[a] = b;
    return t;
}

constexpr gf9_row make_alpha_pow()
{
    gf9_row t{};
    t[0] = 1;
    for (int32_t i = 1; i < 9; ++i)
        t[i] = mul_rule(t[i - 1], 3);
    return t;
}

// Entry 0 is never looked up: alpha^0 is taken as 1 by the caller.
constexpr gf9_row make_alpha_inv_pow()
{
    const gf9_row p = make_alpha_pow();
    gf9_row t{};
    for (int32_t i = 1; i < 9; ++i)
        t[i] = p[8 - i];
    return t;
}

} // namespace gf9_detail

inline constexpr gf9_square gf9_add = gf9_detail::make_add();
inline constexpr gf9_square gf9_mul = gf9_detail::make_mul();
inline constexpr gf9_row gf9_neg = gf9_detail::make_neg();
inline constexpr gf9_row gf9_inv = gf9_detail::make_inv();
inline constexpr gf9_row gf9_alpha_pow = gf9_detail::make_alpha_pow();
inline constexpr gf9_row gf9_alpha_inv_pow = gf9_detail::make_alpha_inv_pow();

static_assert(gf9_alpha_pow[1] == 3 && gf9_alpha_pow[4] == 2 && gf9_alpha_pow[8] == 1);
static_assert(gf9_mul[3][3] == 7 && gf9_add[8][8] == 4 && gf9_inv[2] == 2);

} // namespace vantor
