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
        // The count at every distance, over all symbols and over those that
        // may stand at a data position.
        for (const int32_t candidates : {SYMBOL_COUNT, 259}) {
            symbol_decision some{};
            nearest_symbol(&some, d, candidates);
            int32_t counts[9] = {};
            for (int32_t s = 0; s < candidates; ++s)
                ++counts[distances[s]];
            for (int32_t k = 0; k < 9; ++k)
                ASSERT_EQ(some.at_distance[k], counts[k]) << trial << " " << candidates << " " << k;
        }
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

// The distance counts cover every candidate, a narrower search sees only
// its own candidates, and the posterior falls as rivals come nearer.
TEST(NearestSymbol, DistanceCountsAndPosterior)
{
    std::mt19937 gen(5);
    for (int trial = 0; trial < 2000; ++trial) {
        int32_t d[8];
        for (int32_t &digit : d)
            digit = static_cast<int32_t>(gen() % 9);
        for (const int32_t candidates : {SYMBOL_COUNT, 259}) {
            symbol_decision got{};
            nearest_symbol(&got, d, candidates);
            ASSERT_LT(got.symbol, candidates);
            int32_t total = 0;
            for (int32_t n : got.at_distance)
                total += n;
            ASSERT_EQ(total, candidates);
            ASSERT_GE(got.at_distance[got.distance], 1);
            for (int32_t k = 0; k < got.distance; ++k)
                ASSERT_EQ(got.at_distance[k], 0);
            const double loose = decision_posterior(&got, 0.12);
            const double tight = decision_posterior(&got, 0.001);
            ASSERT_GT(loose, 0.0);
            ASSERT_LE(loose, tight);
            ASSERT_LE(tight, 1.0 / got.at_distance[got.distance] + 1e-12);
        }
    }
    // A symbol's own word: alone at distance 0, certain at a low rate.
    int32_t d[8];
    unpack_word(d, symbol_word_table[100]);
    symbol_decision got{};
    nearest_symbol(&got, d);
    EXPECT_GT(decision_posterior(&got, 0.001), 0.999);
    // Equally near rivals halve it at best.
    symbol_decision tie{};
    tie.distance = 3;
    tie.at_distance[3] = 2;
    EXPECT_DOUBLE_EQ(decision_posterior(&tie, 0.0), 0.5);
}
