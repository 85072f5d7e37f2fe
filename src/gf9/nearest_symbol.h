// The nearest symbol-carrying codeword to a received word.
//
// Only 307 of the 6561 inner codewords carry an outer symbol. When a word is
// too damaged for the inner decoder, the nearest of those 307 by digit
// distance is often still the one that was sent; how many others stand at
// each distance says how far to trust it (decision_posterior).
#pragma once

#include <cstdint>

namespace vantor {

struct symbol_decision {
    int32_t symbol;         // 0..candidates-1
    int32_t distance;       // digits in which the received word differs from it, 0..8
    int32_t runner_up;      // the distance of the next nearest symbol codeword
    int32_t at_distance[9]; // candidates at each distance from the received word
};

// digits: the eight received digits in place order, each 0..8. The search
// runs over symbols 0..candidates-1 (at most 307); the lowest of equally
// near symbols is taken.
void nearest_symbol(symbol_decision *decision, const int32_t digits[8], int32_t candidates = 307);

// How likely the decision is the symbol sent, when each digit was changed
// with probability p into one of the other eight alike: every candidate at
// distance d weighs lambda^d with lambda = p / (8 (1 - p)), and the
// decision's share of the weight is the answer, 0..1.
double decision_posterior(const symbol_decision *decision, double lambda);

} // namespace vantor
