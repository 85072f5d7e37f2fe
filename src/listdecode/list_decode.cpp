// The list decoder's outline: the degree bound from the conditions' count,
// the basis that meets the reliable positions, Kötter's interpolation over
// the rest, the Roth–Ruckenstein search.
#include "listdecode/list_decode.h"

#include "listdecode/reencode.h"

namespace vantor::listdecode {

// All working state lives in ws, so one workspace can serve call after call: the basis is rebuilt
// here each time. The stages run strictly in turn, and a -1 from any check ends the decoding with
// an empty list.
template <int32_t P>
int32_t list_decode(const list_problem &problem, list_workspace *ws, message_list *out, list_figures *figures)
{
    out->count = 0;
    int64_t cost = 0;
    for (int32_t i = 0; i < problem.reliable_count; ++i) {
        const int64_t m = problem.reliable_multiplicity[i];
        // A multiplicity of 3 sets 3 * 4 / 2 = 6 conditions, one of 0 sets none.
        cost += m * (m + 1) / 2;
    }
    for (int32_t i = 0; i < problem.point_count; ++i) {
        const int64_t m = problem.points[i].multiplicity;
        cost += m * (m + 1) / 2;
    }
    const degree_bound bound = interpolation_bound(cost, problem.k);
    // With no conditions the bound gives y-degree 0; column 1 is kept so that the basis still has
    // a polynomial in y.
    const int32_t y_degree = bound.y_degree < 1 ? 1 : bound.y_degree;
    // Filled in before the limits are tested, so a refused problem still reports its cost, with -1
    // as its weighted degree.
    if (figures != nullptr)
        *figures = list_figures{cost, -1, y_degree};
    if (y_degree > MAX_Y_DEGREE || bound.weighted_degree > MAX_X_DEGREE)
        return -1;
    if (!reliable_basis<P>(ws->basis, y_degree, problem.reliable_x, problem.reliable_multiplicity,
                           problem.reliable_count))
        return -1;
    const int32_t best = koetter_interpolate<P>(ws->basis, y_degree, problem.k, problem.points, problem.point_count);
    if (best < 0)
        return -1;
    if (figures != nullptr)
        figures->weighted_degree = leading_order(ws->basis[best], best, problem.k);
    return roth_ruckenstein<P>(&ws->basis[best], problem.k, &ws->factor, out);
}

#define VANTOR_LISTDECODE_FIELD(P)                                                                                     \
    template int32_t list_decode<P>(const list_problem &, list_workspace *, message_list *, list_figures *);
#include "listdecode/fields.inc"
#undef VANTOR_LISTDECODE_FIELD

} // namespace vantor::listdecode
