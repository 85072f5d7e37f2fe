#include "gf9/nearest_symbol.h"

#include <cstring>

#include "gf9/inner_code.h"

namespace vantor {

namespace {

constexpr int32_t PADDED_SYMBOLS = 320;   // a multiple of the vector width
constexpr uint8_t NOT_A_CANDIDATE = 0xFF; // a distance no word has

// The digits of every symbol codeword, place-major, so that the distances
// to all 307 are formed side by side, one place at a time.
struct symbol_places {
    uint8_t digit[8][PADDED_SYMBOLS];
};

symbol_places build_places()
{
    symbol_places p{};
    for (int32_t s = 0; s < PADDED_SYMBOLS; ++s) {
        int32_t d[8];
        if (s < SYMBOL_COUNT)
            unpack_word(d, symbol_word_table[s]);
        for (int32_t k = 0; k < 8; ++k)
            p.digit[k][s] = static_cast<uint8_t>(s < SYMBOL_COUNT ? d[k] : 0xFF); // padding never matches
    }
    return p;
}

const symbol_places &places()
{
    static const symbol_places p = build_places();
    return p;
}

} // namespace

void nearest_symbol(symbol_decision *decision, const int32_t digits[8], int32_t candidates)
{
    const symbol_places &p = places();
    uint8_t distance[PADDED_SYMBOLS] = {};
    for (int32_t k = 0; k < 8; ++k) {
        const uint8_t d = static_cast<uint8_t>(digits[k]);
        for (int32_t s = 0; s < PADDED_SYMBOLS; ++s)
            distance[s] = static_cast<uint8_t>(distance[s] + (p.digit[k][s] != d));
    }
    // Symbols beyond the candidates (and the padding) take no part.
    const int32_t n = candidates < SYMBOL_COUNT ? candidates : SYMBOL_COUNT;
    memset(distance + n, NOT_A_CANDIDATE, PADDED_SYMBOLS - static_cast<size_t>(n));
    // The least distance in a pass the compiler turns into vector code, then
    // a plain count of the candidates at each distance.
    uint8_t least = NOT_A_CANDIDATE;
    for (const uint8_t d : distance)
        least = d < least ? d : least;
    for (int32_t &count : decision->at_distance)
        count = 0;
    for (int32_t s = 0; s < n; ++s)
        ++decision->at_distance[distance[s]]; // 0..8 for a candidate
    const void *first = memchr(distance, least, PADDED_SYMBOLS);
    decision->symbol = static_cast<int32_t>(static_cast<const uint8_t *>(first) - distance);
    decision->distance = least;
    int32_t second = least;
    if (decision->at_distance[least] == 1)
        for (second = least + 1; second < 9 && decision->at_distance[second] == 0; ++second) {
        }
    decision->runner_up = second;
}

double decision_posterior(const symbol_decision *decision, double lambda)
{
    // Weights relative to the decision's own: lambda^(d - distance).
    double total = 0.0;
    double weight = 1.0;
    for (int32_t d = decision->distance; d <= 8; ++d) {
        total += decision->at_distance[d] * weight;
        weight *= lambda;
    }
    return 1.0 / total;
}

} // namespace vantor
