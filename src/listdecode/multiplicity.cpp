// Proportional multiplicities: the scale is found by bisection, as the sum
// of floor(scale * posterior) only grows with the scale.
#include "listdecode/multiplicity.h"

#include <cmath>

#include "listdecode/bivariate.h"

namespace vantor::listdecode {

namespace {

[[nodiscard]] int32_t multiplicity_at(double scale, double posterior)
{
    const double m = std::floor(scale * posterior);
    return m >= MAX_MULTIPLICITY ? MAX_MULTIPLICITY : static_cast<int32_t>(m);
}

[[nodiscard]] int64_t total_at(const position_candidates *positions, int32_t n, double scale)
{
    int64_t sum = 0;
    for (int32_t i = 0; i < n; ++i)
        for (int32_t c = 0; c < positions[i].count; ++c)
            sum += multiplicity_at(scale, positions[i].posterior[c]);
    return sum;
}

} // namespace

int32_t assign_multiplicities(position_candidates *positions, int32_t n, int32_t total)
{
    // Every multiplicity reaches its cap by a scale of
    // MAX_MULTIPLICITY / (least posterior); beyond the least posterior's
    // reciprocal times the cap nothing changes.
    double least = 1.0;
    for (int32_t i = 0; i < n; ++i)
        for (int32_t c = 0; c < positions[i].count; ++c)
            if (positions[i].posterior[c] > 0.0 && positions[i].posterior[c] < least)
                least = positions[i].posterior[c];
    double low = 0.0;
    double high = (MAX_MULTIPLICITY + 1) / least;
    if (total_at(positions, n, high) <= total)
        low = high;
    else
        for (int32_t step = 0; step < 60; ++step) {
            const double mid = 0.5 * (low + high);
            if (total_at(positions, n, mid) <= total)
                low = mid;
            else
                high = mid;
        }
    int32_t sum = 0;
    for (int32_t i = 0; i < n; ++i)
        for (int32_t c = 0; c < positions[i].count; ++c) {
            positions[i].multiplicity[c] = multiplicity_at(low, positions[i].posterior[c]);
            sum += positions[i].multiplicity[c];
        }
    return sum;
}

int64_t interpolation_cost(const position_candidates *positions, int32_t n)
{
    int64_t cost = 0;
    for (int32_t i = 0; i < n; ++i)
        for (int32_t c = 0; c < positions[i].count; ++c) {
            const int64_t m = positions[i].multiplicity[c];
            cost += m * (m + 1) / 2;
        }
    return cost;
}

} // namespace vantor::listdecode
