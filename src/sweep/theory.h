// What the codes' parameters predict for a file sent through a channel with
// independent digit errors or word erasures.
//
// A word: with digit error rate p the number w of wrong digits is
// Binomial(8, p), and every pattern of w wrong digits is equally likely. The
// share of those patterns that the reader's word decoding (word_symbol) reads
// as the sent symbol, as another symbol (an error for the outer code) or as
// no symbol (an erasure) comes from an exact count made with word_symbol
// itself (build_inner_pattern_table).
//
// A block fails when 2 * errors + erasures > r over its 306 words; the
// distribution of that sum is computed exactly, position by position, with
// data positions carrying a uniformly random byte and parity positions a
// uniformly random symbol. A file of N blocks comes back when every block
// does. For word erasures a block fails when more than r of its words are
// erased.
//
// Left out: the fixed words of the stream (leader, header words, frame
// sequences), on which the reader finds the blocks, and the file header and
// fill symbols, which are not random bytes.
#pragma once

#include <cstdint>

#include "gf9/inner_decode.h"

namespace vantor {

// For w = 0..8 wrong digits: the share of all C(8,w) * 8^w patterns that
// leave the sent symbol, give another symbol, or give none; averaged over the
// sent symbols of a class.
struct inner_pattern_shares {
    double correct[INNER_N + 1];
    double wrong[INNER_N + 1];
    double erased[INNER_N + 1];
};

struct inner_pattern_table {
    inner_pattern_shares bytes;   // sent symbol uniform over 0..255 (data positions)
    inner_pattern_shares symbols; // sent symbol uniform over 0..306 (parity positions)
};

// Enumerates every received word within 2 digits of a symbol's codeword (the
// only words that word_symbol can read as a symbol), decodes it with
// word_symbol and counts its digit distance to every symbol's codeword.
void build_inner_pattern_table(inner_pattern_table *table);

struct word_outcome {
    double correct;
    double wrong;
    double erased;
};

word_outcome word_outcome_for_digit_rate(const inner_pattern_shares *shares, double p);

// Probability that a block with parity count r fails: 306 - r data positions
// with outcome `data`, r parity positions with outcome `parity`, failing when
// 2 * wrong + erased > bound (the reader's bound is r - READER_DECODE_MARGIN).
// The tail is summed directly, so small
// probabilities keep their precision.
double block_failure(int32_t r, int32_t bound, const word_outcome &data, const word_outcome &parity);

// Probability that all of `blocks` independent blocks succeed.
double file_success(double block_failure, int32_t blocks);

struct theory_point {
    word_outcome data_word; // a word at a data position
    double block_failure;
    double file_exact;
};

void digit_error_theory(theory_point *point, const inner_pattern_table *table, int32_t r, int32_t blocks, double p);
void word_erasure_theory(theory_point *point, int32_t r, int32_t blocks, double q);

} // namespace vantor
