// The nearest symbol-carrying codeword to a received word.
//
// Only 307 of the 6561 inner codewords carry an outer symbol. When a word is
// too damaged for the inner decoder, the nearest of those 307 by digit
// distance is often still the one that was sent; the distance and the gap to
// the runner-up say how far to trust it.
#pragma once

#include <cstdint>

namespace vantor {

struct symbol_decision {
    int32_t symbol;    // 0..306
    int32_t distance;  // digits in which the received word differs from it, 0..8
    int32_t runner_up; // the distance of the next nearest symbol codeword
};

// digits: the eight received digits in place order, each 0..8.
void nearest_symbol(symbol_decision *decision, const int32_t digits[8]);

} // namespace vantor
