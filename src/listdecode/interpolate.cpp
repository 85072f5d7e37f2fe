// Kötter's algorithm over GF(P). For each condition, the discrepancy of
// every basis polynomial is formed; the least polynomial with a nonzero
// one is multiplied by (x - x0), which meets the condition and keeps the
// earlier ones (the conditions of a point come in an order closed under
// lowering a), and each other polynomial with a nonzero discrepancy takes
// a multiple of it that cancels its own.
#include "listdecode/interpolate.h"

#include <array>
#include <cstring>
#include <vector>

#include "listdecode/kernels.h"
#include "listdecode/prime_field.h"

namespace vantor::listdecode {

namespace {

constexpr int32_t BINOMIAL_COLUMNS = MAX_MULTIPLICITY + MAX_Y_DEGREE;

template <int32_t P> struct binomial_table {
    uint16_t c[MAX_X_DEGREE + 1][BINOMIAL_COLUMNS];
};

template <int32_t P> const binomial_table<P> &binomials()
{
    static const auto *table = [] {
        auto *t = new binomial_table<P>{};
        t->c[0][0] = 1;
        for (int32_t i = 1; i <= MAX_X_DEGREE; ++i) {
            t->c[i][0] = 1;
            for (int32_t a = 1; a < BINOMIAL_COLUMNS; ++a)
                t->c[i][a] = static_cast<uint16_t>((t->c[i - 1][a - 1] + t->c[i - 1][a]) % P);
        }
        return t;
    }();
    return *table;
}

// The x-part of the conditions at x0: e[a][i] = C(i, a) x0^(i - a), so
// that D_a of a column at x0 is the dot product with e[a].
template <int32_t P> void hasse_rows(std::vector<uint16_t> *e, int32_t x0, int32_t m, int32_t top)
{
    const binomial_table<P> &c = binomials<P>();
    for (int32_t a = 0; a < m; ++a) {
        uint16_t *row = e->data() + static_cast<size_t>(a) * (MAX_X_DEGREE + 1);
        int32_t power = 1; // x0^(i - a)
        for (int32_t i = 0; i <= top; ++i) {
            if (i < a) {
                row[i] = 0;
                continue;
            }
            row[i] = static_cast<uint16_t>(field_mul<P>(c.c[i][a], power));
            power = field_mul<P>(power, x0);
        }
    }
}

// D_{a,b} of g at (x0, y0), given the rows of x0 and the powers of y0.
template <int32_t P> [[nodiscard]] int32_t discrepancy(const bivariate &g, const std::vector<uint16_t> &e,
                                                       const int32_t *y_power, int32_t a, int32_t b)
{
    const binomial_table<P> &c = binomials<P>();
    const uint16_t *row = e.data() + static_cast<size_t>(a) * (MAX_X_DEGREE + 1);
    int32_t sum = 0;
    for (int32_t l = b; l <= g.y_degree; ++l) {
        if (g.degree[l] < a)
            continue;
        const int32_t d = row_dot<P>(row, g.coef[l], a, g.degree[l]);
        sum = field_add<P>(sum, field_mul<P>(field_mul<P>(c.c[l][b], y_power[l - b]), d));
    }
    return sum;
}

// g = u g - v h.
template <int32_t P> void combine(bivariate *g, int32_t u, int32_t v, const bivariate &h)
{
    const uint32_t minus_v = static_cast<uint32_t>(field_sub<P>(0, v));
    for (int32_t l = 0; l <= g->y_degree; ++l) {
        const int32_t top = g->degree[l] > h.degree[l] ? g->degree[l] : h.degree[l];
        row_combine<P>(g->coef[l], static_cast<uint32_t>(u), h.coef[l], minus_v, top);
        g->degree[l] = top;
        trim(g, l);
    }
}

// g = (x - x0) g; false when a column would pass MAX_X_DEGREE. Each
// column is read from a copy, so that the loop has no dependence between
// its steps.
template <int32_t P> [[nodiscard]] bool times_linear(bivariate *g, int32_t x0)
{
    const uint32_t minus_x0 = static_cast<uint32_t>(field_sub<P>(0, x0));
    uint16_t old[MAX_X_DEGREE + 1];
    for (int32_t l = 0; l <= g->y_degree; ++l) {
        const int32_t d = g->degree[l];
        if (d < 0)
            continue;
        if (d + 1 > MAX_X_DEGREE)
            return false;
        memcpy(old, g->coef[l], sizeof(uint16_t) * static_cast<size_t>(d + 1));
        row_times_linear<P>(g->coef[l], old, minus_x0, d);
        g->degree[l] = d + 1;
    }
    return true;
}

} // namespace

degree_bound interpolation_bound(int64_t cost, int32_t k)
{
    const int64_t w = k - 1;
    if (w <= 0)
        return degree_bound{static_cast<int32_t>(cost), MAX_Y_DEGREE + 1}; // no bound on y: beyond the decoder
    // Monomials of weighted degree <= d: sum over j <= d / w of d - j w + 1.
    auto monomials = [w](int64_t d) {
        int64_t n = 0;
        for (int64_t j = 0; j * w <= d; ++j)
            n += d - j * w + 1;
        return n;
    };
    int64_t low = 0;
    int64_t high = 1;
    while (monomials(high) <= cost)
        high *= 2;
    while (low < high) {
        const int64_t mid = (low + high) / 2;
        if (monomials(mid) > cost)
            high = mid;
        else
            low = mid + 1;
    }
    const int64_t y = w > 0 ? low / w : 0;
    return degree_bound{static_cast<int32_t>(low), static_cast<int32_t>(y)};
}

template <int32_t P> int32_t binomial(int32_t i, int32_t a) { return binomials<P>().c[i][a]; }

template <int32_t P> int32_t koetter_interpolate(bivariate *basis, int32_t y_degree, int32_t k,
                                                 const interpolation_point *points, int32_t count)
{
    std::vector<uint16_t> e(static_cast<size_t>(MAX_MULTIPLICITY) * (MAX_X_DEGREE + 1));
    int32_t delta[MAX_Y_DEGREE + 1];
    for (int32_t p = 0; p < count; ++p) {
        const interpolation_point &pt = points[p];
        const int32_t m = pt.multiplicity;
        // Degrees grow by at most one a condition.
        int32_t top = 0;
        for (int32_t t = 0; t <= y_degree; ++t)
            for (int32_t l = 0; l <= y_degree; ++l)
                top = basis[t].degree[l] > top ? basis[t].degree[l] : top;
        top += m * (m + 1) / 2;
        top = top > MAX_X_DEGREE ? MAX_X_DEGREE : top;
        hasse_rows<P>(&e, pt.x, m, top);
        int32_t y_power[MAX_Y_DEGREE + 1] = {};
        y_power[0] = 1;
        for (int32_t l = 1; l <= y_degree; ++l)
            y_power[l] = field_mul<P>(y_power[l - 1], pt.y);
        for (int32_t b = 0; b < m; ++b)
            for (int32_t a = 0; a + b < m; ++a) {
                int32_t least = -1;
                for (int32_t t = 0; t <= y_degree; ++t) {
                    delta[t] = discrepancy<P>(basis[t], e, y_power, a, b);
                    if (delta[t] != 0 &&
                        (least < 0 || leading_order(basis[t], t, k) < leading_order(basis[least], least, k)))
                        least = t;
                }
                if (least < 0)
                    continue;
                for (int32_t t = 0; t <= y_degree; ++t)
                    if (t != least && delta[t] != 0)
                        combine<P>(&basis[t], delta[least], delta[t], basis[least]);
                if (!times_linear<P>(&basis[least], pt.x))
                    return -1;
            }
    }
    int32_t best = 0;
    for (int32_t t = 1; t <= y_degree; ++t)
        if (leading_order(basis[t], t, k) < leading_order(basis[best], best, k))
            best = t;
    return best;
}

template <int32_t P> int32_t hasse_derivative(const bivariate &q, int32_t a, int32_t b, int32_t x, int32_t y)
{
    // D_{a,b} Q(x, y) = sum over i >= a, j >= b of C(i, a) C(j, b) q_ij x^(i-a) y^(j-b).
    int32_t sum = 0;
    for (int32_t j = b; j <= q.y_degree; ++j)
        for (int32_t i = a; i <= q.degree[j]; ++i) {
            int32_t term = field_mul<P>(binomial<P>(i, a), binomial<P>(j, b));
            term = field_mul<P>(term, q.coef[j][i]);
            term = field_mul<P>(term, field_pow<P>(x, i - a));
            term = field_mul<P>(term, field_pow<P>(y, j - b));
            sum = field_add<P>(sum, term);
        }
    return sum;
}

#define VANTOR_LISTDECODE_FIELD(P)                                                                                     \
    template int32_t koetter_interpolate<P>(bivariate *, int32_t, int32_t, const interpolation_point *, int32_t);      \
    template int32_t hasse_derivative<P>(const bivariate &, int32_t, int32_t, int32_t, int32_t);                       \
    template int32_t binomial<P>(int32_t, int32_t);
#include "listdecode/fields.inc"
#undef VANTOR_LISTDECODE_FIELD

} // namespace vantor::listdecode
