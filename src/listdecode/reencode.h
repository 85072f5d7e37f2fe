// The re-encoding transformation. The codeword psi that agrees with the hard
// decisions at the k most reliable positions is subtracted from every
// candidate, so that each of those positions asks only to pass through
// (x_i, 0) m_i times. Those conditions say no more than that column j of Q
// is divisible by the product of (x - x_i)^(m_i - j) over the positions
// with m_i > j, so they are met from the start by the basis
// g_j = y^j * product of (x - x_i)^max(m_i - j, 0), and the interpolation
// proper runs over the other n - k positions alone.
#pragma once

#include <cstdint>

#include "listdecode/bivariate.h"

namespace vantor::listdecode {

// basis[0..y_degree] = the basis above for the points (x[i], 0) with
// multiplicity[i] (0..MAX_MULTIPLICITY), i < count: a Groebner basis of the
// polynomials of y-degree at most y_degree through them. False when a
// column would pass MAX_X_DEGREE.
template <int32_t P> [[nodiscard]] bool reliable_basis(bivariate *basis, int32_t y_degree, const int32_t *x,
                                                       const int32_t *multiplicity, int32_t count);

} // namespace vantor::listdecode
