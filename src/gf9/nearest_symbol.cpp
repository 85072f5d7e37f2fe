#include "gf9/nearest_symbol.h"

#include <cstring>

#include "gf9/inner_code.h"
#include "vector/clones.h"

namespace vantor {

namespace {

constexpr int32_t PADDED_SYMBOLS = 320;   // a multiple of the vector width
constexpr uint8_t NOT_A_CANDIDATE = 0xFF; // a distance no word has

// For every place and every digit it may hold, which symbol codewords
// differ from it there (1) or not (0), place-major, so that the distances
// to all 307 are formed side by side: a sum of eight rows.
struct symbol_places {
    uint8_t differs[8][9][PADDED_SYMBOLS];
};

symbol_places build_places()
{
    symbol_places p{};
    for (int32_t s = 0; s < PADDED_SYMBOLS; ++s) {
        int32_t d[8] = {};
        if (s < SYMBOL_COUNT)
            unpack_word(d, symbol_word_table[s]);
        for (int32_t k = 0; k < 8; ++k)
            for (int32_t v = 0; v < 9; ++v)
                p.differs[k][v][s] = s >= SYMBOL_COUNT || d[k] != v; // the padding differs everywhere
    }
    return p;
}

__attribute__((always_inline)) inline const symbol_places &places()
{
    static const symbol_places p = build_places();
    return p;
}

// 32 distances side by side: GCC's and clang's vector extension, which the
// compiler lowers to the widest registers the target has.
using lanes = uint8_t __attribute__((vector_size(32)));
constexpr int32_t LANES = 32;
constexpr int32_t LANE_GROUPS = PADDED_SYMBOLS / LANES;
static_assert(PADDED_SYMBOLS % LANES == 0);

// The sum of the bytes of a 64-bit word whose bytes add up to at most 255.
[[nodiscard]] int32_t byte_sum(uint64_t w) { return static_cast<int32_t>((w * 0x0101010101010101ULL) >> 56); }

} // namespace

VANTOR_VECTOR_CLONES void nearest_symbol(symbol_decision *decision, const int32_t digits[8], int32_t candidates)
{
    const symbol_places &p = places();
    lanes distance[LANE_GROUPS] = {};
    for (int32_t k = 0; k < 8; ++k) {
        const uint8_t *row = p.differs[k][digits[k]];
        for (int32_t g = 0; g < LANE_GROUPS; ++g) {
            lanes differs;
            memcpy(&differs, row + g * LANES, sizeof differs);
            distance[g] += differs;
        }
    }
    // Symbols beyond the candidates (and the padding) take no part.
    const int32_t n = candidates < SYMBOL_COUNT ? candidates : SYMBOL_COUNT;
    uint8_t *bytes = reinterpret_cast<uint8_t *>(distance);
    memset(bytes + n, NOT_A_CANDIDATE, PADDED_SYMBOLS - static_cast<size_t>(n));
    lanes low = distance[0];
    for (int32_t g = 1; g < LANE_GROUPS; ++g)
        low = reinterpret_cast<lanes>(distance[g] < low) ? distance[g] : low;
    uint8_t least = NOT_A_CANDIDATE;
    for (int32_t j = 0; j < LANES; ++j)
        least = low[j] < least ? low[j] : least;
    // The candidates at each distance: none below the least.
    for (int32_t &count : decision->at_distance)
        count = 0;
    int32_t nearer = 0; // candidates below distance 8: those at 8 are the rest
    for (int32_t d = least; d < 8; ++d) {
        lanes hits = {};
        for (int32_t g = 0; g < LANE_GROUPS; ++g)
            hits -= reinterpret_cast<lanes>(distance[g] == static_cast<uint8_t>(d));
        // Each lane counts at most LANE_GROUPS hits: eight lanes a word add
        // up within a byte.
        uint64_t words[LANES / 8];
        memcpy(words, &hits, sizeof words);
        int32_t count = 0;
        for (const uint64_t w : words)
            count += byte_sum(w);
        decision->at_distance[d] = count;
        nearer += count;
    }
    decision->at_distance[8] = n - nearer;
    const void *first = memchr(bytes, least, PADDED_SYMBOLS);
    decision->symbol = static_cast<int32_t>(static_cast<const uint8_t *>(first) - bytes);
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
