// The basis of the reliable positions' conditions, built from the top
// column down: the product for column j is the one for column j + 1 times
// (x - x_i) for every position with m_i > j.
#include "listdecode/reencode.h"

#include <vector>

#include "listdecode/prime_field.h"

namespace vantor::listdecode {

template <int32_t P>
bool reliable_basis(bivariate *basis, int32_t y_degree, const int32_t *x, const int32_t *multiplicity, int32_t count)
{
    int32_t most = 0;
    for (int32_t i = 0; i < count; ++i)
        most = multiplicity[i] > most ? multiplicity[i] : most;
    std::vector<uint16_t> u(static_cast<size_t>(MAX_X_DEGREE) + 1, 0);
    u[0] = 1;
    int32_t degree = 0;
    for (int32_t j = (most > y_degree ? most : y_degree); j >= 0; --j) {
        for (int32_t i = 0; i < count; ++i) {
            if (multiplicity[i] <= j)
                continue;
            if (degree + 1 > MAX_X_DEGREE)
                return false;
            const uint32_t minus_x = static_cast<uint32_t>(field_sub<P>(0, x[i]));
            u[static_cast<size_t>(degree) + 1] = u[static_cast<size_t>(degree)];
            for (int32_t t = degree; t >= 1; --t)
                u[t] = static_cast<uint16_t>((u[t - 1] + minus_x * u[t]) % P);
            u[0] = static_cast<uint16_t>(minus_x * u[0] % P);
            ++degree;
        }
        if (j > y_degree)
            continue;
        clear(&basis[j], y_degree);
        for (int32_t t = 0; t <= degree; ++t)
            basis[j].coef[j][t] = u[t];
        basis[j].degree[j] = degree;
    }
    return true;
}

#define VANTOR_LISTDECODE_FIELD(P)                                                                                     \
    template bool reliable_basis<P>(bivariate *, int32_t, const int32_t *, const int32_t *, int32_t);
#include "listdecode/fields.inc"
#undef VANTOR_LISTDECODE_FIELD

} // namespace vantor::listdecode
