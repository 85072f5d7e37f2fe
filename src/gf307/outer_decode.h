// Decoding of the outer code: errors and erasures in one block of 306
// symbols, for the code with roots 5^1..5^r of outer_code.h.
//
// The locator of position k is 5^k. A block with f erased positions and e
// wrong symbols elsewhere is corrected when 2e + f <= r.
#pragma once

#include <cstdint>

namespace vantor {

struct outer_decode_report {
    int32_t errors;   // symbols corrected at positions not listed as erasures
    int32_t erasures; // erasure positions given (all of them, whether their value changed or not)
    int32_t changed;  // positions whose value the decoder changed
};

// Corrects block[0..305] in place for the level (0..3) given erasure positions.
// Symbols at erased positions may hold anything; they are read as 0.
// Returns
//    0  the block is now a codeword, reached within 2 * errors + erasures <= r;
//   -1  uncorrectable: the block is left exactly as it was;
//   -2  bad arguments, the block untouched: block null, level outside 0..3,
//       erasure count < 0 or > r, positions null with a count > 0, a position
//       outside 0..305 or listed twice, a symbol outside 0..306 at a position
//       not listed as an erasure.
// The report may be null; it is written on every return and is all zero
// unless the result is 0.
int32_t outer_decode(int32_t *block, int32_t level, const int32_t *erasure_positions, int32_t erasure_count,
                     outer_decode_report *report);

// syndromes[j - 1] = B(5^j) for j = 1..r (r <= 214), every symbol of the
// block in 0..306. One sum of products and one reduction per syndrome.
void outer_syndromes(int32_t *syndromes, const int32_t *block, int32_t r);

// The same by Horner's rule with a reduction at every step.
void outer_syndromes_plain(int32_t *syndromes, const int32_t *block, int32_t r);

// values[e] = p(5^e) for e = 0..305, where p(x) = poly[0] + ... +
// poly[degree] x^degree, degree <= 214 (a negative degree is the zero
// polynomial), every coefficient in 0..306. All points in one pass over a
// table of powers, one reduction per point.
void outer_evaluate_all(int32_t *values, const int32_t *poly, int32_t degree);

// The same by Horner's rule at each point; this one takes any degree below
// 306 (the list decoder's messages run to degree 273).
void outer_evaluate_all_plain(int32_t *values, const int32_t *poly, int32_t degree);

} // namespace vantor
