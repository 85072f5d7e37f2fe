// The GF(307) inner loops: the plain loops, compiled once for AVX2 and once
// for the baseline, the processor's choice made when the program loads.
#include "listdecode/kernels.h"
#include "vector/clones.h"

namespace vantor::listdecode {

VANTOR_VECTOR_CLONES int32_t row_dot_307(const uint16_t *a, const uint16_t *b, int32_t from, int32_t to)
{
    return plain::row_dot<307>(a, b, from, to);
}

VANTOR_VECTOR_CLONES void row_combine_307(uint16_t *to, uint32_t u, const uint16_t *from, uint32_t v, int32_t top)
{
    plain::row_combine<307>(to, u, from, v, top);
}

VANTOR_VECTOR_CLONES void row_times_linear_307(uint16_t *to, const uint16_t *old, uint32_t c, int32_t d)
{
    plain::row_times_linear<307>(to, old, c, d);
}

} // namespace vantor::listdecode
