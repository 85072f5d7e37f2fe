#include "gf307/outer_code.h"

#include "gf307/gf307.h"

namespace vantor {

namespace {

// g_r(x) = (x - 5^1)(x - 5^2)...(x - 5^r), low coefficient first, g_r = 1.
constexpr outer_generators make_generators()
{
    outer_generators t{};
    for (int32_t level = 0; level < OUTER_LEVELS; ++level) {
        const int32_t r = outer_parity_count[level];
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
    for (int32_t level = 0; level < OUTER_LEVELS; ++level) {
        const int32_t r = outer_parity_count[level];
        const auto &g = gen[level];
        auto &m = t[level];
        for (int32_t i = 0; i < r; ++i)
            m[i][0] = g[i];
        for (int32_t j = 0; j + 1 < OUTER_N - r; ++j) {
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

constexpr outer_generators outer_generator = make_generators();
constexpr outer_matrix outer_parity_table = make_parity_table(outer_generator);

int32_t outer_parity(int32_t *parity, const int32_t *data, int32_t level, int32_t t)
{
    const int32_t r = 2 * t;
    const int32_t k = OUTER_N - r;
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

} // namespace vantor
