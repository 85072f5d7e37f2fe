// GF(307): the integers 0..306 with arithmetic modulo 307.
// 5 is the smallest primitive root; its powers run through all 306 non-zero
// elements. The tables are built at compile time.
#pragma once

#include <array>
#include <cstdint>

namespace vantor {

inline constexpr int32_t GF307_P = 307;
inline constexpr int32_t GF307_ORDER = 306; // multiplicative group order
inline constexpr int32_t GF307_PRIMITIVE = 5;

namespace gf307_detail {

// Powers of 5 over two periods, so exp[a + b] needs no reduction for a, b < 306.
constexpr std::array<int32_t, 2 * GF307_ORDER> make_exp()
{
    std::array<int32_t, 2 * GF307_ORDER> t{};
    int32_t v = 1;
    for (int32_t i = 0; i < 2 * GF307_ORDER; ++i) {
        t[i] = v;
        v = v * GF307_PRIMITIVE % GF307_P;
    }
    return t;
}

// log[0] is unused and left 0.
constexpr std::array<int32_t, GF307_P> make_log()
{
    const auto e = make_exp();
    std::array<int32_t, GF307_P> t{};
    for (int32_t i = 0; i < GF307_ORDER; ++i)
        t[e[i]] = i;
    return t;
}

constexpr std::array<int32_t, GF307_P> make_inv()
{
    const auto e = make_exp();
    const auto l = make_log();
    std::array<int32_t, GF307_P> t{};
    for (int32_t a = 1; a < GF307_P; ++a)
        t[a] = e[(GF307_ORDER - l[a]) % GF307_ORDER];
    return t;
}

} // namespace gf307_detail

inline constexpr std::array<int32_t, 2 *GF307_ORDER> gf307_exp = gf307_detail::make_exp();
inline constexpr std::array<int32_t, GF307_P> gf307_log = gf307_detail::make_log();
inline constexpr std::array<int32_t, GF307_P> gf307_inv = gf307_detail::make_inv();

static_assert(gf307_exp[8] == 121 && gf307_exp[GF307_ORDER] == 1);
static_assert(gf307_inv[5] * 5 % GF307_P == 1);

inline constexpr int32_t gf307_mul(int32_t a, int32_t b) { return a * b % GF307_P; }
inline constexpr int32_t gf307_add(int32_t a, int32_t b) { return (a + b) % GF307_P; }
inline constexpr int32_t gf307_sub(int32_t a, int32_t b) { return (a - b + GF307_P) % GF307_P; }

} // namespace vantor
