// Interpolation: the bivariate polynomial of least (1, k-1)-weighted degree
// that passes through given points with given multiplicities, by Kötter's
// algorithm.
#pragma once

#include <cstdint>

#include "listdecode/bivariate.h"

namespace vantor::listdecode {

// Q passes through (x, y) `multiplicity` times: every Hasse derivative
// D_{a,b} Q with a + b < multiplicity vanishes there.
struct interpolation_point {
    int32_t x;
    int32_t y;
    int32_t multiplicity; // 1..MAX_MULTIPLICITY
};

// The least weighted degree d at which the monomials x^i y^j with
// i + j (k - 1) <= d outnumber `cost` linear conditions, and the largest
// y-degree among them: a nonzero Q of weighted degree at most d exists.
// For k < 2 nothing bounds the y-degree, and the bound says a y-degree
// beyond MAX_Y_DEGREE.
struct degree_bound {
    int32_t weighted_degree;
    int32_t y_degree;
};
[[nodiscard]] degree_bound interpolation_bound(int64_t cost, int32_t k);

// The (1, k-1)-weighted degree of basis polynomial j, whose leading
// monomial lies in column j.
[[nodiscard]] inline int32_t leading_order(const bivariate &g, int32_t j, int32_t k)
{
    return g.degree[j] + j * (k - 1);
}

// Kötter's algorithm. basis[0..y_degree] holds on entry a Groebner basis of
// the polynomials that meet the conditions already set, polynomial j led by
// a monomial of column j (for no conditions, basis[j] = y^j); each point's
// conditions D_{a,b}, b = 0.., a = 0.. with a + b < m, are added in turn, and
// the basis is kept a Groebner basis of the polynomials meeting all
// conditions so far. Returns the index of the basis polynomial of least
// weighted degree, or -1 when an x-degree would pass MAX_X_DEGREE.
template <int32_t P> [[nodiscard]] int32_t koetter_interpolate(bivariate *basis, int32_t y_degree, int32_t k,
                                                               const interpolation_point *points, int32_t count);

// D_{a,b} Q at (x, y), computed from the definition term by term: the plain
// form the tests hold the interpolation against.
template <int32_t P>
[[nodiscard]] int32_t hasse_derivative(const bivariate &q, int32_t a, int32_t b, int32_t x, int32_t y);

// C(i, a) mod P for i <= MAX_X_DEGREE and a < MAX_MULTIPLICITY + MAX_Y_DEGREE.
template <int32_t P> [[nodiscard]] int32_t binomial(int32_t i, int32_t a);

} // namespace vantor::listdecode
