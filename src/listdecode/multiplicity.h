// The multiplicity assignment: how many times the interpolation polynomial
// must pass through each candidate symbol of each position, in proportion
// to the symbol's posterior probability.
#pragma once

#include <cstdint>

namespace vantor::listdecode {

// The candidates kept for one position, most likely first; the posteriors
// of one position sum to at most 1.
inline constexpr int32_t MAX_CANDIDATES = 8;

struct position_candidates {
    int32_t count;
    int32_t symbol[MAX_CANDIDATES];
    double posterior[MAX_CANDIDATES];
    int32_t multiplicity[MAX_CANDIDATES]; // set by assign_multiplicities
};

// Sets multiplicity = floor(scale * posterior), at most MAX_MULTIPLICITY,
// for the largest scale at which the multiplicities of all n positions add
// up to no more than `total`. Returns their sum.
int32_t assign_multiplicities(position_candidates *positions, int32_t n, int32_t total);

// The interpolation cost of the assignment: the sum over every candidate
// of m (m + 1) / 2, the linear conditions that passing through a point m
// times sets.
[[nodiscard]] int64_t interpolation_cost(const position_candidates *positions, int32_t n);

} // namespace vantor::listdecode
