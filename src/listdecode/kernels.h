// The list decoder's inner loops, over rows of coefficients below P: the
// plain forms, and for GF(307) the same loops built for the widest vector
// unit the processor has (chosen when the program loads). The tests hold
// the GF(307) forms against the plain ones.
#pragma once

#include <cstdint>

#include "listdecode/bivariate.h"

namespace vantor::listdecode {

namespace plain {

// sum of a[i] b[i] for i in from..to <= MAX_X_DEGREE, mod P: both factors
// below P, so the sum fits 32 bits.
template <int32_t P>
[[nodiscard]] inline int32_t row_dot(const uint16_t *a, const uint16_t *b, int32_t from, int32_t to)
{
    static_assert(static_cast<int64_t>(P - 1) * (P - 1) * (MAX_X_DEGREE + 1) < (int64_t{1} << 32));
    uint32_t sum = 0;
    for (int32_t i = from; i <= to; ++i)
        sum += static_cast<uint32_t>(a[i]) * b[i];
    return static_cast<int32_t>(sum % P);
}

// to[i] = (u to[i] + v from[i]) mod P for i in 0..top; u, v below P.
template <int32_t P> inline void row_combine(uint16_t *to, uint32_t u, const uint16_t *from, uint32_t v, int32_t top)
{
    for (int32_t i = 0; i <= top; ++i)
        to[i] = static_cast<uint16_t>((u * to[i] + v * from[i]) % P);
}

// to = (x + c) old for a row of degree d: to[0] = c old[0], to[i] =
// old[i - 1] + c old[i] for i in 1..d, to[d + 1] = old[d]. The rows do not
// overlap.
template <int32_t P> inline void row_times_linear(uint16_t *to, const uint16_t *old, uint32_t c, int32_t d)
{
    to[0] = static_cast<uint16_t>(c * old[0] % P);
    for (int32_t i = 1; i <= d; ++i)
        to[i] = static_cast<uint16_t>((old[i - 1] + c * old[i]) % P);
    to[d + 1] = old[d];
}

} // namespace plain

// The GF(307) forms, on vectors.
int32_t row_dot_307(const uint16_t *a, const uint16_t *b, int32_t from, int32_t to);
void row_combine_307(uint16_t *to, uint32_t u, const uint16_t *from, uint32_t v, int32_t top);
void row_times_linear_307(uint16_t *to, const uint16_t *old, uint32_t c, int32_t d);

template <int32_t P>
[[nodiscard]] inline int32_t row_dot(const uint16_t *a, const uint16_t *b, int32_t from, int32_t to)
{
    if constexpr (P == 307)
        return row_dot_307(a, b, from, to);
    else
        return plain::row_dot<P>(a, b, from, to);
}

template <int32_t P> inline void row_combine(uint16_t *to, uint32_t u, const uint16_t *from, uint32_t v, int32_t top)
{
    if constexpr (P == 307)
        row_combine_307(to, u, from, v, top);
    else
        plain::row_combine<P>(to, u, from, v, top);
}

template <int32_t P> inline void row_times_linear(uint16_t *to, const uint16_t *old, uint32_t c, int32_t d)
{
    if constexpr (P == 307)
        row_times_linear_307(to, old, c, d);
    else
        plain::row_times_linear<P>(to, old, c, d);
}

} // namespace vantor::listdecode
