// The last resort for a block that no choice of erasures decodes: the list
// decoder of the outer code, fed with every word's posterior over the
// symbols, and a choice among the blocks it lists.
#pragma once

#include <cstdint>

#include "reader/internal.h"
#include "reader/layout.h"

namespace vantor::reader_detail {

// The total multiplicity spread over the candidates of a block's positions.
inline constexpr int32_t LIST_TOTAL_MULTIPLICITY = 3 * BLOCK_SYMBOLS;

// A listed block is refused when another one that fits its place lies
// within this many digits of the words as well.
inline constexpr int32_t LIST_MARGIN_DIGITS = 3;

// A block is not tried when the score the posteriors expect of the block
// sent falls short of the interpolation's degree by more than this many
// standard deviations: the list would not hold it.
inline constexpr double LIST_HOPELESS_SIGMAS = 3.0;

// Any k positions fix a codeword, so a block whose symbols agree with the
// nearest symbols of no more than k + LIST_SPARE_AGREEMENTS of its words
// has nothing left to check it by (a block with r words unreadable and one
// wrong besides would be taken for the codeword through the others); it
// is refused, as the errors-and-erasures decoding keeps two parity symbols
// spare.
inline constexpr int32_t LIST_SPARE_AGREEMENTS = 2;

// What the list decoding of a block found.
struct list_outcome {
    int32_t listed;     // blocks on the list (-1: the conditions were beyond the decoder)
    int32_t fitting;    // of them, those that fit the block's place in the file
    int32_t distance;   // digits between the words and the block kept, -1 for none
    int32_t runner_up;  // the same for the next nearest fitting block, -1 for none
    int64_t cost;       // linear conditions of the interpolation
    int32_t agreements; // positions whose symbol is the nearest symbol to the word
};

// Decodes the first min(s.length, BLOCK_SYMBOLS) words of slot s, laid at
// positions BLOCK_SYMBOLS - 1 downward, with posteriors weighted by lambda
// (block_lambda). The block nearest the words (digit distance, a position
// without a word counting all its digits) among the listed ones that fit
// ctx is written to block[] when no other fitting one lies within
// LIST_MARGIN_DIGITS of it and it agrees with more than k +
// LIST_SPARE_AGREEMENTS nearest symbols; returns whether it was. *out (may be null)
// receives the figures.
[[nodiscard]] bool list_decode_block(int32_t *block, const stream_view &v, const slot &s, double lambda,
                                     const block_context &ctx, list_outcome *out);

} // namespace vantor::reader_detail
