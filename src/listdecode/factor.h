// Factorisation: the polynomials f(x) of degree below k with Q(x, f(x)) = 0,
// by the Roth–Ruckenstein search, one coefficient of f at a time.
#pragma once

#include <cstdint>

#include "listdecode/bivariate.h"

namespace vantor::listdecode {

inline constexpr int32_t MAX_MESSAGE = 306; // k at most
inline constexpr int32_t MAX_LIST = MAX_Y_DEGREE;

struct message_list {
    int32_t count;
    int32_t f[MAX_LIST][MAX_MESSAGE]; // f[t][0..k): coefficients, lowest first
};

// What the search needs beside Q: a copy of Q for each branch still open.
struct factor_workspace {
    bivariate branch[MAX_Y_DEGREE + 1];
};

// Every f of degree below k (1 <= k <= MAX_MESSAGE) with Q(x, f(x)) = 0,
// each once, into *out (at most MAX_LIST of them). Q is used up. Returns
// the count.
template <int32_t P> int32_t roth_ruckenstein(bivariate *q, int32_t k, factor_workspace *ws, message_list *out);

// Q(x, f(x)) computed plainly, as a polynomial in x: whether it is zero.
template <int32_t P> [[nodiscard]] bool is_root(const bivariate &q, const int32_t *f, int32_t k);

} // namespace vantor::listdecode
