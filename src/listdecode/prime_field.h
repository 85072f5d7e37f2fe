// Arithmetic in the prime field GF(P), elements 0..P-1. The list decoder is
// written over any small prime so that it can be checked on a field where
// every codeword can be tried.
#pragma once

#include <cstdint>

namespace vantor::listdecode {

template <int32_t P> [[nodiscard]] constexpr int32_t field_add(int32_t a, int32_t b)
{
    const int32_t s = a + b;
    return s >= P ? s - P : s;
}

template <int32_t P> [[nodiscard]] constexpr int32_t field_sub(int32_t a, int32_t b)
{
    const int32_t s = a - b;
    return s < 0 ? s + P : s;
}

template <int32_t P> [[nodiscard]] constexpr int32_t field_mul(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b) % static_cast<uint32_t>(P));
}

template <int32_t P> [[nodiscard]] constexpr int32_t field_pow(int32_t a, int64_t e)
{
    int32_t result = 1;
    int32_t base = a % P;
    for (; e > 0; e >>= 1) {
        if ((e & 1) != 0)
            result = field_mul<P>(result, base);
        base = field_mul<P>(base, base);
    }
    return result;
}

// a^(P-2): the inverse of a nonzero element.
template <int32_t P> [[nodiscard]] constexpr int32_t field_inv(int32_t a) { return field_pow<P>(a, P - 2); }

} // namespace vantor::listdecode
