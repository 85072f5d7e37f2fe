// The outer code: a systematic Reed-Solomon code of length 306 over GF(307)
// with roots 5^1..5^r, r = 32, 64, 128 or 214 by redundancy level.
//
// block[k] is the coefficient of x^k; block[r..305] hold the data,
// block[0..r-1] the parity P(x) = -(x^r M(x) mod g_r(x)).
#pragma once

#include <array>
#include <cstdint>

#include "format/format.h"

namespace vantor {

// [level][parity row i][data column j]: the weight of data symbol j in parity
// symbol i, that is the coefficient of x^i in -(x^(r+j) mod g_r(x)); entries
// outside a level's r x (306 - r) region are 0.
using outer_matrix = std::array<std::array<std::array<int32_t, MAX_DATA>, MAX_PARITY>, LEVEL_COUNT>;
extern const outer_matrix outer_parity_table;

// Generator coefficients g_0..g_{r-1} of each level (g_r = 1 is implied).
using outer_generators = std::array<std::array<int32_t, MAX_PARITY + 1>, LEVEL_COUNT>;
extern const outer_generators outer_generator;

// Writes the 2t parity symbols of the 306 - 2t data symbols of `level`.
// Returns 0, or -1 with nothing written when a data symbol lies outside 0..306.
// Runs on the widest path this processor offers.
int32_t outer_parity(int32_t *parity, const int32_t *data, int32_t level, int32_t t);

// The plain twin of outer_parity: each product reduced before it is added.
// Every faster path is held against it.
int32_t outer_parity_plain(int32_t *parity, const int32_t *data, int32_t level, int32_t t);

// Ways of evaluating the parity. All give the same symbols; the vector paths
// run only where the processor has the instructions.
enum outer_path : int32_t {
    OUTER_PATH_PORTABLE = 0,
    OUTER_PATH_AVX2 = 1,
    OUTER_PATH_AVX512 = 2,  // AVX-512 F and BW
    OUTER_PATH_SIMD128 = 3, // WebAssembly's 128-bit vectors, in a build for them
};
inline constexpr int32_t OUTER_PATH_COUNT = 4;

const char *outer_path_name(int32_t path);

// Whether this processor (and this build) can run `path`.
bool outer_path_available(int32_t path);

// The path outer_parity takes: the widest available one.
int32_t outer_path_selected();

// outer_parity on a given path, which must be available.
int32_t outer_parity_on(int32_t path, int32_t *parity, const int32_t *data, int32_t level, int32_t t);

} // namespace vantor
