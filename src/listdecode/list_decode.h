// The algebraic soft-decision list decoder of a Reed–Solomon code over
// GF(P) whose codewords are the evaluations f(x_0), ..., f(x_{n-1}) of the
// polynomials f of degree below k: interpolation through the candidates of
// every position with their multiplicities, then the roots y = f(x) of the
// interpolation polynomial. Every f whose score (the sum of the
// multiplicities of the candidates it agrees with) exceeds the weighted
// degree of the polynomial is on the list.
#pragma once

#include <cstdint>

#include "listdecode/bivariate.h"
#include "listdecode/factor.h"
#include "listdecode/interpolate.h"

namespace vantor::listdecode {

// The candidates in re-encoded form: the reliable positions with their
// multiplicity at y = 0, and every other candidate as a point.
struct list_problem {
    int32_t k; // 2..MAX_MESSAGE
    int32_t reliable_count;
    const int32_t *reliable_x;
    const int32_t *reliable_multiplicity;
    int32_t point_count;
    const interpolation_point *points;
};

struct list_workspace {
    bivariate basis[MAX_Y_DEGREE + 1];
    factor_workspace factor;
};

// What the decoding spent.
struct list_figures {
    int64_t cost;            // linear conditions
    int32_t weighted_degree; // of the interpolation polynomial
    int32_t y_degree;        // of the basis
};

// The list, into *out; *figures (may be null) receives the figures. Returns
// the count, or -1 when the conditions need a polynomial beyond
// MAX_Y_DEGREE or MAX_X_DEGREE.
template <int32_t P>
int32_t list_decode(const list_problem &problem, list_workspace *ws, message_list *out, list_figures *figures);

} // namespace vantor::listdecode
