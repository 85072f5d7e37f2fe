// Transform-domain decoding of the inner RS(8,4) code over GF(9), roots
// alpha^1..alpha^4.
//
// For received digits d_0..d_7 and erasure positions p_1..p_rho:
//  1. Validation: the digits, then the erasure count, then the positions; a
//     refusal writes nothing.
//  2. Forward transform: the received spectrum S_j = sum_i alpha^(i*j) d_i.
//     S_1..S_4 are the syndromes, all 0 exactly for a codeword.
//  3. Erasure locator: lambda(x) = prod_k (1 - alpha^p_k x), L = rho, B = lambda.
//  4. Berlekamp-Massey over the remaining syndromes, r = rho + 1 .. 4: the
//     discrepancy delta = sum_i lambda_i S_(r-i); if delta != 0,
//     lambda <- lambda - delta x B, and when Massey's length rule
//     2L <= r + rho - 1 holds the length grows, L <- r + rho - L and
//     B <- delta^-1 lambda (the locator before this step); otherwise, and
//     whenever delta = 0, B <- x B.
//  5. Extension: the error spectrum W agrees with S at 1..4 and obeys the
//     linear recursion of lambda, W_m = -sum_(i>=1) lambda_i W_(m-i) for
//     m = 5, 6, 7 and then 0 (from W_7 .. W_1).
//  6. Corrected spectrum V = S - W; V_1..V_4 = 0, so V is a codeword's spectrum.
//  7. Inverse transform: c_i = 8^-1 sum_j alpha^(-i*j) V_j.
//  8. Write-back: store c and count the places that changed.
// There is no root search (Chien) and no error-value formula (Forney): the
// inverse transform of the corrected spectrum places every correction.
//
// Every field operation is one lookup in the GF(9) tables. Exponents of alpha
// and spectrum indexes are reduced modulo 8 with a mask and are never
// negative. Nothing is allocated, nothing is divided, and every loop runs at
// most 8 times.
#include "gf9/inner_decode.h"

#include <cassert>

#include "format/start_tables.h"
#include "gf9/gf9.h"
#include "gf9/inner_code.h"

namespace vantor {

namespace {

// Spectra, words and polynomials (coefficient i of x^i) are arrays of 8
// digits, indexed 0..7.

// The length 8 as a field element: 8 = 2 modulo 3, the digit 2.
constexpr int32_t LENGTH_DIGIT = 2;

void copy8(int32_t to[8], const int32_t from[8])
{
    for (int32_t i = 0; i < INNER_N; ++i)
        to[i] = from[i];
}

constexpr int32_t mod8(int32_t e) { return e & (INNER_N - 1); }

int32_t gf_sub(int32_t a, int32_t b) { return gf9_add[a][gf9_neg[b]]; }

int32_t alpha_pow(int32_t e) { return gf9_alpha_pow[mod8(e)]; }

// alpha^-e; the table's entry 0 is never read, alpha^0 is 1.
int32_t alpha_inv_pow(int32_t e)
{
    const int32_t m = mod8(e);
    return m == 0 ? 1 : gf9_alpha_inv_pow[m];
}

// p(x) <- x p(x); the coefficient of x^7 is dropped (degrees stay <= 4).
void times_x(int32_t p[8])
{
    for (int32_t i = INNER_N - 1; i > 0; --i)
        p[i] = p[i - 1];
    p[0] = 0;
}

[[maybe_unused]] bool degree_at_most(const int32_t p[8], int32_t bound)
{
    for (int32_t i = bound + 1; i < INNER_N; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

int32_t validate(const int32_t received[8], int32_t erasure_count, const int32_t *erasure_positions)
{
    for (int32_t i = 0; i < INNER_N; ++i)
        if (received[i] < 0 || received[i] > 8)
            return INNER_DECODE_BAD_DIGIT;
    if (erasure_count < 0 || erasure_count > INNER_MAX_ERASURES)
        return INNER_DECODE_BAD_COUNT;
    for (int32_t k = 0; k < erasure_count; ++k)
        if (erasure_positions[k] < 0 || erasure_positions[k] >= INNER_N)
            return INNER_DECODE_BAD_POSITION;
    return 0;
}

// spectrum_j = sum_i alpha^(i*j) word_i. The eight sums are accumulated side
// by side, so that their chains of dependent lookups overlap; unrolled, the
// powers of alpha become constants.
void forward_transform(int32_t spectrum[8], const int32_t word[8])
{
    int32_t sum[8] = {};
#pragma GCC unroll 8
    for (int32_t i = 0; i < INNER_N; ++i)
#pragma GCC unroll 8
        for (int32_t j = 0; j < INNER_N; ++j)
            sum[j] = gf9_add[sum[j]][gf9_mul[alpha_pow(i * j)][word[i]]];
    copy8(spectrum, sum);
}

// word_i = 8^-1 sum_j alpha^(-i*j) spectrum_j, accumulated side by side as above.
void inverse_transform(int32_t word[8], const int32_t spectrum[8])
{
    const int32_t length_inv = gf9_inv[LENGTH_DIGIT];
    int32_t sum[8] = {};
#pragma GCC unroll 8
    for (int32_t j = 0; j < INNER_N; ++j)
#pragma GCC unroll 8
        for (int32_t i = 0; i < INNER_N; ++i)
            sum[i] = gf9_add[sum[i]][gf9_mul[alpha_inv_pow(i * j)][spectrum[j]]];
    for (int32_t i = 0; i < INNER_N; ++i)
        word[i] = gf9_mul[length_inv][sum[i]];
}

// lambda(x) = prod (1 - alpha^p x) over the listed positions, in their order.
void erasure_locator(int32_t lambda[8], int32_t erasure_count, const int32_t *erasure_positions)
{
    for (int32_t i = 1; i < INNER_N; ++i)
        lambda[i] = 0;
    lambda[0] = 1;
    for (int32_t k = 0; k < erasure_count; ++k) {
        const int32_t root_inv = alpha_pow(erasure_positions[k]);
        for (int32_t i = INNER_N - 1; i > 0; --i)
            lambda[i] = gf_sub(lambda[i], gf9_mul[root_inv][lambda[i - 1]]);
    }
}

// Steps r = rho + 1 .. 4 of Berlekamp-Massey, seeded with the erasure locator
// of length rho; lambda ends as the errata locator of length length.
void berlekamp_massey(int32_t lambda[8], int32_t &length, const int32_t syndromes[8], int32_t rho)
{
    int32_t correction[8]; // B(x)
    copy8(correction, lambda);
    length = rho;
    for (int32_t r = rho + 1; r <= INNER_MAX_ERASURES; ++r) {
        int32_t discrepancy = 0;
        for (int32_t i = 0; i <= r; ++i)
            discrepancy = gf9_add[discrepancy][gf9_mul[lambda[i]][syndromes[r - i]]];
        if (discrepancy == 0) {
            times_x(correction);
            continue;
        }
        int32_t shifted[8];
        copy8(shifted, correction);
        times_x(shifted);
        int32_t next[8];
        for (int32_t i = 0; i < INNER_N; ++i)
            next[i] = gf_sub(lambda[i], gf9_mul[discrepancy][shifted[i]]);
        if (2 * length <= r + rho - 1) {
            length = r + rho - length;
            const int32_t discrepancy_inv = gf9_inv[discrepancy];
            for (int32_t i = 0; i < INNER_N; ++i)
                correction[i] = gf9_mul[discrepancy_inv][lambda[i]];
        } else {
            copy8(correction, shifted);
        }
        copy8(lambda, next);
    }
}

// Extends the error spectrum from its components 1..4 by the recursion of
// lambda: for r = 5..8, W_(r mod 8) <- -sum_(i=1..4) lambda_i W_(r-i). This is
// W_m - sum_(i=0..min(r,7)) lambda_i W_(r-i) with lambda_0 = 1 and the terms
// above the degree of lambda, at most 4, left out.
void extend_spectrum(int32_t spectrum[8], const int32_t lambda[8])
{
    for (int32_t r = INNER_MAX_ERASURES + 1; r <= INNER_N; ++r) {
        int32_t sum = 0;
        for (int32_t i = 1; i <= INNER_MAX_ERASURES; ++i)
            sum = gf9_add[sum][gf9_mul[lambda[i]][spectrum[mod8(r - i)]]];
        spectrum[mod8(r)] = gf9_neg[sum];
    }
}

} // namespace

int32_t inner_decode(int32_t received[8], int32_t erasure_count, const int32_t *erasure_positions)
{
    const int32_t refusal = validate(received, erasure_count, erasure_positions);
    if (refusal != 0)
        return refusal;

    int32_t spectrum[8]; // S
    forward_transform(spectrum, received);

    int32_t lambda[8];
    erasure_locator(lambda, erasure_count, erasure_positions);
    int32_t length = 0; // L
    berlekamp_massey(lambda, length, spectrum, erasure_count);
    assert(lambda[0] == 1 && length <= INNER_MAX_ERASURES && degree_at_most(lambda, length));

    int32_t error_spectrum[8]; // W
    copy8(error_spectrum, spectrum);
    extend_spectrum(error_spectrum, lambda);

    int32_t corrected_spectrum[8]; // V
    for (int32_t j = 0; j < INNER_N; ++j)
        corrected_spectrum[j] = gf_sub(spectrum[j], error_spectrum[j]);
    assert(corrected_spectrum[1] == 0 && corrected_spectrum[2] == 0 && corrected_spectrum[3] == 0 &&
           corrected_spectrum[4] == 0);

    int32_t decoded[8];
    inverse_transform(decoded, corrected_spectrum);

    int32_t changed = 0;
    for (int32_t i = 0; i < INNER_N; ++i) {
        if (decoded[i] != received[i]) {
            received[i] = decoded[i];
            ++changed;
        }
    }
    return changed;
}

namespace {

constexpr int32_t HALF = 81;            // two base-9 digits
constexpr int32_t QUARTER_WORD = 6561;  // four base-9 digits
constexpr uint16_t NO_PATTERN = 0xFFFF; // a syndrome no error of one or two digits has

// What the syndrome decoder looks up: the check digits of every info value,
// the digit-wise difference of two pairs of digits, and for every syndrome
// the info part and the weight of the one error of at most two digits that
// has it.
struct near_tables {
    uint16_t check[QUARTER_WORD];      // info digits -> check digits, both base 9
    uint8_t minus[HALF][HALF];         // two digits a - b, place by place, in GF(9)
    uint16_t error_info[QUARTER_WORD]; // syndrome -> the error's info digits, or NO_PATTERN
    uint8_t weight[QUARTER_WORD];      // syndrome -> the error's digit count
};

[[nodiscard]] constexpr int32_t digits_minus(const near_tables &t, int32_t a, int32_t b)
{
    return t.minus[a % HALF][b % HALF] + HALF * t.minus[a / HALF][b / HALF];
}

// The syndrome of a word given as its check and info digits: the checks it
// holds minus those its info digits call for. Zero for a codeword, and the
// same for a word and the error that changed it.
[[nodiscard]] constexpr int32_t syndrome(const near_tables &t, int32_t checks, int32_t info)
{
    return digits_minus(t, checks, t.check[info]);
}

[[nodiscard]] constexpr int32_t digits_value(const int32_t *digits)
{
    int32_t value = 0;
    for (int32_t k = 3; k >= 0; --k)
        value = 9 * value + digits[k];
    return value;
}

constexpr void add_error(near_tables &t, const int32_t *e, int32_t weight)
{
    const int32_t s = syndrome(t, digits_value(e), digits_value(e + 4));
    t.error_info[s] = static_cast<uint16_t>(digits_value(e + 4));
    t.weight[s] = static_cast<uint8_t>(weight);
}

constexpr near_tables build_near_tables()
{
    near_tables t{};
    for (int32_t info = 0; info < QUARTER_WORD; ++info) {
        int32_t i[4] = {};
        int32_t c[4] = {};
        for (int32_t k = 0, v = info; k < 4; ++k, v /= 9)
            i[k] = v % 9;
        for (int32_t r = 0; r < 4; ++r) // the encoder's check digits, as inner_encode forms them
            for (int32_t k = 0; k < 4; ++k)
                c[r] = gf9_add[c[r]][gf9_mul[i[k]][inner_check_matrix[r][k]]];
        t.check[info] = static_cast<uint16_t>(digits_value(c));
    }
    for (int32_t a = 0; a < HALF; ++a)
        for (int32_t b = 0; b < HALF; ++b)
            t.minus[a][b] = static_cast<uint8_t>(gf9_add[a % 9][gf9_neg[b % 9]] + 9 * gf9_add[a / 9][gf9_neg[b / 9]]);
    for (uint16_t &e : t.error_info)
        e = NO_PATTERN;
    // Every error of one digit, then of two: places p < q, values u and v.
    for (int32_t p = 0; p < INNER_N; ++p)
        for (int32_t u = 1; u < 9; ++u) {
            int32_t e[INNER_N] = {};
            e[p] = u;
            add_error(t, e, 1);
            for (int32_t q = p + 1; q < INNER_N; ++q)
                for (int32_t v = 1; v < 9; ++v) {
                    e[q] = v;
                    add_error(t, e, 2);
                    e[q] = 0;
                }
        }
    t.error_info[0] = 0; // no error
    t.weight[0] = 0;
    return t;
}

// Built at compile time: a program that never meets a damaged word pays
// nothing for it.
#if defined(VANTOR_TABLES_AT_START)
const near_tables NEAR_TABLES = computed_at_start(build_near_tables);
#else
constexpr near_tables NEAR_TABLES = build_near_tables();

static_assert(NEAR_TABLES.error_info[0] == 0 && NEAR_TABLES.weight[0] == 0);
#endif

} // namespace

int32_t inner_decode_near(uint32_t word, int32_t *changed)
{
    assert(word <= CHANNEL_WORD_MAX);
    const near_tables &t = NEAR_TABLES;
    const int32_t info = static_cast<int32_t>(word / QUARTER_WORD);
    const int32_t s = syndrome(t, static_cast<int32_t>(word % QUARTER_WORD), info);
    const uint16_t e = t.error_info[s];
    if (e == NO_PATTERN)
        return -1;
    *changed = t.weight[s];
    return digits_minus(t, info, e);
}

} // namespace vantor
