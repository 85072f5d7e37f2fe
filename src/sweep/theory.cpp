#include "sweep/theory.h"

#include <cassert>
#include <cmath>
#include <cstring>
#include <memory>

#include "format/format.h"
#include "gf307/outer_code.h"
#include "gf9/inner_code.h"
#include "reader/reader.h"

namespace vantor {

namespace {

constexpr int32_t BYTE_SYMBOLS = SYM_START; // symbols 0..255 carry bytes
constexpr uint64_t BYTE_HIGH_BITS = 0x8080808080808080ull;
constexpr uint64_t BYTE_FILL = 0x7F7F7F7F7F7F7F7Full;

// Eight digits, one a byte.
uint64_t digit_bytes(const int32_t digits[INNER_N])
{
    uint64_t v = 0;
    for (int32_t k = 0; k < INNER_N; ++k)
        v |= static_cast<uint64_t>(digits[k]) << (8 * k);
    return v;
}

// Places in which two digit_bytes values differ: a byte of the xor is at most
// 15, so adding 0x7F sets its high bit exactly when it is not 0; the
// multiplication adds up the eight bits in the top byte.
int32_t digit_distance(uint64_t a, uint64_t b)
{
    const uint64_t differ = (((a ^ b) + BYTE_FILL) & BYTE_HIGH_BITS) >> 7;
    return static_cast<int32_t>((differ * 0x0101010101010101ull) >> 56);
}

double binomial(int32_t n, int32_t k)
{
    double v = 1.0;
    for (int32_t i = 1; i <= k; ++i)
        v = v * (n - k + i) / i;
    return v;
}

// Error patterns with w wrong digits: C(8, w) places, 8 wrong values each.
double pattern_count(int32_t w) { return binomial(INNER_N, w) * std::pow(8.0, w); }

// correct[s][w]: received words at distance w from symbol s's codeword that
// word_symbol reads as s; wrong[s][w]: those it reads as another symbol.
struct pattern_counts {
    int64_t correct[SYMBOL_COUNT][INNER_N + 1];
    int64_t wrong[SYMBOL_COUNT][INNER_N + 1];
};

void shares_of(inner_pattern_shares *shares, const pattern_counts &counts, int32_t symbols)
{
    for (int32_t w = 0; w <= INNER_N; ++w) {
        int64_t c = 0;
        int64_t e = 0;
        for (int32_t s = 0; s < symbols; ++s) {
            c += counts.correct[s][w];
            e += counts.wrong[s][w];
        }
        const double all = pattern_count(w) * symbols;
        shares->correct[w] = static_cast<double>(c) / all;
        shares->wrong[w] = static_cast<double>(e) / all;
        shares->erased[w] = (all - static_cast<double>(c) - static_cast<double>(e)) / all;
    }
}

} // namespace

void build_inner_pattern_table(inner_pattern_table *table)
{
    uint64_t codeword[SYMBOL_COUNT];
    int32_t digits[SYMBOL_COUNT][INNER_N];
    for (int32_t s = 0; s < SYMBOL_COUNT; ++s) {
        unpack_word(digits[s], symbol_word_table[static_cast<size_t>(s)]);
        codeword[s] = digit_bytes(digits[s]);
    }
    const auto counts = std::make_unique<pattern_counts>();
    auto &correct = counts->correct;
    auto &wrong = counts->wrong;
    memset(counts.get(), 0, sizeof *counts);

    auto classify = [&](const int32_t x[INNER_N]) {
        int32_t changed = 0;
        const int32_t read = word_symbol(pack_word(x, x + 4), &changed);
        if (read < 0)
            return;
        const uint64_t received = digit_bytes(x);
        for (int32_t s = 0; s < SYMBOL_COUNT; ++s) {
            const int32_t w = digit_distance(received, codeword[s]);
            if (s == read)
                ++correct[s][w];
            else
                ++wrong[s][w];
        }
    };
    // The balls of radius 2 around the codewords are disjoint (distance 5),
    // so every received word is met once.
    for (int32_t center = 0; center < SYMBOL_COUNT; ++center) {
        int32_t x[INNER_N];
        memcpy(x, digits[center], sizeof x);
        classify(x);
        for (int32_t i = 0; i < INNER_N; ++i)
            for (int32_t a = 1; a < 9; ++a) {
                x[i] = (digits[center][i] + a) % 9;
                classify(x);
                for (int32_t j = i + 1; j < INNER_N; ++j)
                    for (int32_t b = 1; b < 9; ++b) {
                        x[j] = (digits[center][j] + b) % 9;
                        classify(x);
                        x[j] = digits[center][j];
                    }
                x[i] = digits[center][i];
            }
    }
    shares_of(&table->bytes, *counts, BYTE_SYMBOLS);
    shares_of(&table->symbols, *counts, SYMBOL_COUNT);
}

word_outcome word_outcome_for_digit_rate(const inner_pattern_shares *shares, double p)
{
    word_outcome o{0.0, 0.0, 0.0};
    for (int32_t w = 0; w <= INNER_N; ++w) {
        const double chance = binomial(INNER_N, w) * std::pow(p, w) * std::pow(1.0 - p, INNER_N - w);
        o.correct += chance * shares->correct[w];
        o.wrong += chance * shares->wrong[w];
        o.erased += chance * shares->erased[w];
    }
    return o;
}

double block_failure(int32_t r, int32_t bound, const word_outcome &data, const word_outcome &parity)
{
    // dist[j]: probability that the positions so far add up to 2e + f = j <= bound.
    assert(r >= 0 && r <= MAX_PARITY && bound >= 0 && bound <= r);
    double dist[MAX_PARITY + 1] = {};
    dist[0] = 1.0;
    double failed = 0.0;
    for (int32_t pos = 0; pos < BLOCK_SYMBOLS; ++pos) {
        const word_outcome &o = pos < r ? parity : data;
        failed += dist[bound] * (o.erased + o.wrong) + (bound >= 1 ? dist[bound - 1] * o.wrong : 0.0);
        for (int32_t j = bound; j >= 0; --j) {
            double v = dist[j] * o.correct;
            if (j >= 1)
                v += dist[j - 1] * o.erased;
            if (j >= 2)
                v += dist[j - 2] * o.wrong;
            dist[j] = v;
        }
    }
    return failed;
}

double file_success(double block_failure, int32_t blocks)
{
    if (block_failure >= 1.0)
        return 0.0;
    return std::exp(blocks * std::log1p(-block_failure));
}

void digit_error_theory(theory_point *point, const inner_pattern_table *table, int32_t r, int32_t blocks, double p)
{
    point->data_word = word_outcome_for_digit_rate(&table->bytes, p);
    const word_outcome parity = word_outcome_for_digit_rate(&table->symbols, p);
    point->block_failure = block_failure(r, r - READER_DECODE_MARGIN, point->data_word, parity);
    point->file_exact = file_success(point->block_failure, blocks);
}

void word_erasure_theory(theory_point *point, int32_t r, int32_t blocks, double q)
{
    point->data_word = word_outcome{1.0 - q, 0.0, q};
    point->block_failure = block_failure(r, r - READER_DECODE_MARGIN, point->data_word, point->data_word);
    point->file_exact = file_success(point->block_failure, blocks);
}

} // namespace vantor
