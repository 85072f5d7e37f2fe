// Polynomials Q(x, y) = sum over j of Q_j(x) y^j over GF(P), kept as columns
// of x-coefficients, one column a power of y, in fixed-size buffers.
#pragma once

#include <cstdint>
#include <cstring>

namespace vantor::listdecode {

// The largest y-degree (the longest list) and x-degree the decoder handles,
// and the most times one point may be passed through.
inline constexpr int32_t MAX_Y_DEGREE = 12;
inline constexpr int32_t MAX_X_DEGREE = 3071;
inline constexpr int32_t MAX_MULTIPLICITY = 8;

struct bivariate {
    int32_t y_degree;                                  // columns 0..y_degree may be nonzero
    int32_t degree[MAX_Y_DEGREE + 1];                  // x-degree of each column, -1 for a zero column
    uint16_t coef[MAX_Y_DEGREE + 1][MAX_X_DEGREE + 1]; // coef[j][i]: the coefficient of x^i y^j
};

// Q = 0 with columns 0..y_degree.
inline void clear(bivariate *q, int32_t y_degree)
{
    q->y_degree = y_degree;
    for (int32_t j = 0; j <= MAX_Y_DEGREE; ++j)
        q->degree[j] = -1;
    memset(q->coef, 0, sizeof q->coef);
}

// Copies only the columns and coefficients in use.
inline void copy(bivariate *to, const bivariate &from)
{
    to->y_degree = from.y_degree;
    for (int32_t j = 0; j <= MAX_Y_DEGREE; ++j) {
        to->degree[j] = from.degree[j];
        if (j <= from.y_degree)
            memcpy(to->coef[j], from.coef[j], sizeof(uint16_t) * (static_cast<size_t>(MAX_X_DEGREE) + 1));
    }
}

// Lowers degree[j] past leading zero coefficients.
inline void trim(bivariate *q, int32_t j)
{
    int32_t d = q->degree[j];
    while (d >= 0 && q->coef[j][d] == 0)
        --d;
    q->degree[j] = d;
}

} // namespace vantor::listdecode
