// Errors-and-erasures decoding of the outer code, for a block with r = 2t
// parity symbols and f erased positions:
//
//  1. syndromes: S_j = B(5^j), j = 1..r, erased positions read as 0. All zero:
//     the block, erasures set to 0, is a codeword.
//  2. erasure_locator: Gamma(x) = product over the erasures k of (1 - 5^k x).
//  3. Berlekamp-Massey, started from lambda = Gamma with length f, runs over
//     S_{f+1}..S_r and leaves the errata locator lambda of length L; its roots
//     are the inverse locators 5^-k of the errata positions. 2(L - f) + f > r,
//     or a degree other than L: uncorrectable.
//  4. Root search: lambda(5^-k) for k = 0..305. Not exactly L roots:
//     uncorrectable.
//  5. Forney: omega(x) = S(x) lambda(x) mod x^L with S(x) = S_1 + S_2 x + ...
//     + S_r x^(r-1); the errata value at position k is
//     e_k = -omega(5^-k) / lambda'(5^-k), and the symbol is the received one
//     minus e_k. e_k = 0 at a position that is not an erasure: uncorrectable.
//  6. The syndromes of the corrected word are computed again; any non-zero:
//     uncorrectable.
//
// All work is done on a copy; the caller's block changes only on success.
//
// Evaluation at powers of 5 goes through one constant table,
// root_powers[i][k] = 5^(i k). A symbol and a table entry are both below 307,
// so they fit 16 bits, and a sum of up to 306 of their products stays below
// 306 * 306 * 306 = 28,652,616 < 2^31: each evaluation is one sum of products
// and one reduction.
#include "gf307/outer_decode.h"

#include <cassert>
#include <cstddef>

#include "format/start_tables.h"
#include "gf307/gf307.h"
#include "gf307/outer_code.h"
#include "vector/clones.h"

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

namespace vantor {

// The loops of sums of products (the syndromes, evaluations, Berlekamp-Massey
// and the errata evaluator), compiled for AVX2 and for the baseline, the
// processor's choice made when the program loads (VANTOR_VECTOR_CLONES).

namespace {

// Rows for the exponents 0..214: the syndromes use rows 1..r, the evaluation
// of a polynomial of degree d rows 0..d.
constexpr int32_t POWER_ROWS = MAX_PARITY + 1;
// Coefficients 0..214 of the locator polynomials.
constexpr int32_t POLY_SIZE = MAX_PARITY + 1;

struct root_power_table {
    int16_t v[POWER_ROWS][BLOCK_SYMBOLS]; // v[i][k] = 5^(i k)
};

constexpr int32_t power_of_5(int32_t e) { return gf307_exp[static_cast<std::size_t>(e)]; }
constexpr int32_t inverse(int32_t a) { return gf307_inv[static_cast<std::size_t>(a)]; }

// x mod 307 for x >= 0; cheaper than the signed remainder.
constexpr int32_t reduce(int32_t x)
{
    return static_cast<int32_t>(static_cast<uint32_t>(x) % static_cast<uint32_t>(GF307_P));
}

constexpr root_power_table make_root_powers()
{
    root_power_table t{};
    for (int32_t i = 0; i < POWER_ROWS; ++i) {
        const int32_t x = power_of_5(i);
        int32_t v = 1;
        for (int32_t k = 0; k < BLOCK_SYMBOLS; ++k) {
            t.v[i][k] = static_cast<int16_t>(v);
            v = v * x % GF307_P;
        }
    }
    return t;
}

#if defined(VANTOR_TABLES_AT_START)
const root_power_table root_powers = computed_at_start(make_root_powers);
#else
constexpr root_power_table root_powers = make_root_powers();

static_assert(root_powers.v[1][8] == 121 && root_powers.v[2][4] == 121);
static_assert(root_powers.v[0][305] == 1 && root_powers.v[214][0] == 1);
#endif

// Exponent e with 5^e = 5^-k, the inverse locator of position k.
constexpr int32_t inverse_locator_exponent(int32_t k) { return (BLOCK_SYMBOLS - k) % BLOCK_SYMBOLS; }

bool all_zero(const int32_t *values, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        if (values[i] != 0)
            return false;
    return true;
}

// Gamma(x) = product over the erasures k of (1 - 5^k x); coefficients 0..f.
void erasure_locator(int32_t *gamma, const int32_t *erasure_positions, int32_t erasure_count)
{
    for (int32_t i = 0; i < POLY_SIZE; ++i)
        gamma[i] = 0;
    gamma[0] = 1;
    for (int32_t n = 0; n < erasure_count; ++n) {
        const int32_t minus_locator = GF307_P - power_of_5(erasure_positions[n]);
        for (int32_t i = n + 1; i > 0; --i)
            gamma[i] = reduce(gamma[i] + minus_locator * gamma[i - 1]);
    }
}

// Berlekamp-Massey over syndromes[f..r-1] (S_{f+1}..S_r), started from the
// erasure locator of degree f. Leaves the errata locator in lambda and
// returns its length L (lambda has degree at most L).
VANTOR_VECTOR_CLONES int32_t berlekamp_massey(int32_t *lambda, const int32_t *gamma, const int32_t *syndromes,
                                              int32_t r, int32_t f)
{
    // prev: lambda before its last length change; prev_discrepancy: the
    // discrepancy that caused it; shift: steps since then.
    int32_t prev[POLY_SIZE];
    int32_t saved[POLY_SIZE];
    for (int32_t i = 0; i < POLY_SIZE; ++i) {
        lambda[i] = gamma[i];
        prev[i] = gamma[i];
    }
    int32_t length = f;
    int32_t shift = 1;
    int32_t prev_discrepancy = 1;
    for (int32_t n = f; n < r; ++n) {
        assert(length <= n);
        int32_t acc = 0;
        for (int32_t i = 0; i <= length; ++i)
            acc += lambda[i] * syndromes[n - i];
        const int32_t discrepancy = reduce(acc);
        if (discrepancy == 0) {
            ++shift;
            continue;
        }
        const int32_t minus_scale = GF307_P - gf307_mul(discrepancy, inverse(prev_discrepancy));
        const bool grow = 2 * length <= n + f;
        const int32_t new_length = grow ? n + 1 + f - length : length;
        assert(new_length < POLY_SIZE);
        if (grow)
            for (int32_t i = 0; i <= length; ++i)
                saved[i] = lambda[i];
        for (int32_t j = shift; j <= new_length; ++j)
            lambda[j] = reduce(lambda[j] + minus_scale * prev[j - shift]);
        if (grow) {
            for (int32_t i = 0; i <= length; ++i) // prev has degree <= length
                prev[i] = saved[i];
            prev_discrepancy = discrepancy;
            length = new_length;
            shift = 1;
        } else {
            ++shift;
        }
    }
    assert(all_zero(lambda + length + 1, POLY_SIZE - length - 1));
    return length;
}

// omega(x) = S(x) lambda(x) mod x^length.
VANTOR_VECTOR_CLONES void errata_evaluator(int32_t *omega, const int32_t *lambda, const int32_t *syndromes,
                                           int32_t length)
{
    for (int32_t i = 0; i < length; ++i) {
        int32_t acc = 0;
        for (int32_t j = 0; j <= i; ++j)
            acc += lambda[j] * syndromes[i - j];
        omega[i] = reduce(acc);
    }
}

// Steps 2 to 5 on word (erasures already 0) with its non-zero syndromes.
// Returns the number of errors outside the erasures, or -1.
int32_t correct_errata(int32_t *word, const int32_t *syndromes, int32_t r, const int32_t *erasure_positions, int32_t f,
                       const bool *erased)
{
    int32_t gamma[POLY_SIZE];
    int32_t lambda[POLY_SIZE];
    erasure_locator(gamma, erasure_positions, f);
    const int32_t length = berlekamp_massey(lambda, gamma, syndromes, r, f);
    if (2 * length > r + f)
        return -1;
    int32_t degree = length;
    while (degree > 0 && lambda[degree] == 0)
        --degree;
    if (degree != length || length == 0)
        return -1;

    int32_t values[BLOCK_SYMBOLS];
    outer_evaluate_all(values, lambda, length);
    int32_t roots[POLY_SIZE];
    int32_t root_count = 0;
    for (int32_t k = 0; k < BLOCK_SYMBOLS; ++k) {
        if (values[inverse_locator_exponent(k)] != 0)
            continue;
        if (root_count == length)
            return -1;
        roots[root_count++] = k;
    }
    if (root_count != length)
        return -1;

    int32_t omega[POLY_SIZE];
    int32_t derivative[POLY_SIZE];
    errata_evaluator(omega, lambda, syndromes, length);
    for (int32_t i = 0; i < length; ++i)
        derivative[i] = gf307_mul(i + 1, lambda[i + 1]);
    int32_t omega_values[BLOCK_SYMBOLS];
    int32_t derivative_values[BLOCK_SYMBOLS];
    outer_evaluate_all(omega_values, omega, length - 1);
    outer_evaluate_all(derivative_values, derivative, length - 1);

    int32_t errors = 0;
    for (int32_t n = 0; n < root_count; ++n) {
        const int32_t k = roots[n];
        const int32_t e = inverse_locator_exponent(k);
        if (derivative_values[e] == 0)
            return -1;
        // -e_k = omega / lambda'; the symbol is received - e_k.
        const int32_t minus_value = gf307_mul(omega_values[e], inverse(derivative_values[e]));
        if (!erased[k]) {
            if (minus_value == 0)
                return -1;
            ++errors;
        }
        word[k] = gf307_add(word[k], minus_value);
    }
    return errors;
}

} // namespace

#if defined(__wasm_simd128__)
#include "gf307/outer_decode_simd128.inc"
#endif

VANTOR_VECTOR_CLONES void outer_syndromes(int32_t *syndromes, const int32_t *block, int32_t r)
{
    assert(r >= 0 && r < POWER_ROWS);
#if defined(__wasm_simd128__)
    syndromes_simd128(syndromes, block, r);
    return;
#endif
    int16_t word[BLOCK_SYMBOLS];
    for (int32_t k = 0; k < BLOCK_SYMBOLS; ++k)
        word[k] = static_cast<int16_t>(block[k]);
    for (int32_t j = 1; j <= r; ++j) {
        const int16_t *row = root_powers.v[j];
        int32_t acc = 0;
        for (int32_t k = 0; k < BLOCK_SYMBOLS; ++k)
            acc += row[k] * word[k];
        syndromes[j - 1] = reduce(acc);
    }
}

void outer_syndromes_plain(int32_t *syndromes, const int32_t *block, int32_t r)
{
    for (int32_t j = 1; j <= r; ++j) {
        const int32_t x = power_of_5(j);
        int32_t acc = 0;
        for (int32_t k = BLOCK_SYMBOLS - 1; k >= 0; --k)
            acc = gf307_add(gf307_mul(acc, x), block[k]);
        syndromes[j - 1] = acc;
    }
}

VANTOR_VECTOR_CLONES void outer_evaluate_all(int32_t *values, const int32_t *poly, int32_t degree)
{
    assert(degree < POWER_ROWS);
#if defined(__wasm_simd128__)
    evaluate_all_simd128(values, poly, degree);
    return;
#endif
    int32_t acc[BLOCK_SYMBOLS] = {};
    for (int32_t i = 0; i <= degree; ++i) {
        const int16_t c = static_cast<int16_t>(poly[i]);
        const int16_t *row = root_powers.v[i];
        for (int32_t e = 0; e < BLOCK_SYMBOLS; ++e)
            acc[e] += c * row[e];
    }
    for (int32_t e = 0; e < BLOCK_SYMBOLS; ++e)
        values[e] = reduce(acc[e]);
}

void outer_evaluate_all_plain(int32_t *values, const int32_t *poly, int32_t degree)
{
    for (int32_t e = 0; e < BLOCK_SYMBOLS; ++e) {
        const int32_t x = power_of_5(e);
        int32_t acc = 0;
        for (int32_t i = degree; i >= 0; --i)
            acc = gf307_add(gf307_mul(acc, x), poly[i]);
        values[e] = acc;
    }
}

int32_t outer_decode(int32_t *block, int32_t level, const int32_t *erasure_positions, int32_t erasure_count,
                     outer_decode_report *report)
{
    if (report)
        *report = {0, 0, 0};
    if (block == nullptr || level < 0 || level >= LEVEL_COUNT)
        return -2;
    const int32_t r = LEVEL_PARITY[level];
    if (erasure_count < 0 || erasure_count > r || (erasure_count > 0 && erasure_positions == nullptr))
        return -2;
    bool erased[BLOCK_SYMBOLS] = {};
    for (int32_t n = 0; n < erasure_count; ++n) {
        const int32_t k = erasure_positions[n];
        if (k < 0 || k >= BLOCK_SYMBOLS || erased[k])
            return -2;
        erased[k] = true;
    }
    int32_t word[BLOCK_SYMBOLS];
    for (int32_t k = 0; k < BLOCK_SYMBOLS; ++k) {
        if (erased[k]) {
            word[k] = 0;
        } else {
            if (block[k] < 0 || block[k] >= GF307_P)
                return -2;
            word[k] = block[k];
        }
    }

    int32_t syndromes[MAX_PARITY];
    outer_syndromes(syndromes, word, r);
    int32_t errors = 0;
    if (!all_zero(syndromes, r)) {
        errors = correct_errata(word, syndromes, r, erasure_positions, erasure_count, erased);
        if (errors < 0)
            return -1;
        outer_syndromes(syndromes, word, r);
        if (!all_zero(syndromes, r))
            return -1;
    }

    int32_t changed = 0;
    for (int32_t k = 0; k < BLOCK_SYMBOLS; ++k) {
        if (word[k] != block[k]) {
            block[k] = word[k];
            ++changed;
        }
    }
    if (report)
        *report = {errors, erasure_count, changed};
    return 0;
}

} // namespace vantor
