// The nearest symbol codeword, against a plain search over all 307.
#include <gtest/gtest.h>

#include <random>

#include "gf9/inner_code.h"
#include "gf9/nearest_symbol.h"

using namespace vantor;

TEST(NearestSymbol, AgreesWithAPlainSearch)
{
    std::mt19937 gen(21);
    for (int trial = 0; trial < 20000; ++trial) {
        // A symbol's word with 0..8 digits changed.
        const int32_t sent = static_cast<int32_t>(gen() % SYMBOL_COUNT);
        int32_t d[8];
        unpack_word(d, symbol_word_table[sent]);
        const int32_t wrong = trial % 9;
        for (int32_t k = 0; k < wrong; ++k) {
            const uint32_t place = gen() % 8;
            d[place] = (d[place] + 1 + static_cast<int32_t>(gen() % 8)) % 9;
        }
        int32_t distances[SYMBOL_COUNT];
        for (int32_t s = 0; s < SYMBOL_COUNT; ++s) {
            int32_t c[8];
            unpack_word(c, symbol_word_table[s]);
            distances[s] = 0;
            for (int32_t k = 0; k < 8; ++k)
                distances[s] += c[k] != d[k];
        }
        symbol_decision got{};
        nearest_symbol(&got, d);
        ASSERT_EQ(got.distance, distances[got.symbol]);
        int32_t second = 9;
        for (int32_t s = 0; s < SYMBOL_COUNT; ++s) {
            ASSERT_GE(distances[s], got.distance);
            if (s != got.symbol && distances[s] < second)
                second = distances[s];
        }
        ASSERT_EQ(got.runner_up, second) << trial; // ties give a gap of 0
    }
}

TEST(NearestSymbol, CleanWordsAndTheirGap)
{
    for (int32_t s = 0; s < SYMBOL_COUNT; ++s) {
        int32_t d[8];
        unpack_word(d, symbol_word_table[s]);
        symbol_decision got{};
        nearest_symbol(&got, d);
        EXPECT_EQ(got.symbol, s);
        EXPECT_EQ(got.distance, 0);
        EXPECT_GE(got.runner_up, 5); // the code's minimum distance
    }
}
