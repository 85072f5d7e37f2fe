// The web build's own checks: the parity on wasm SIMD128 against the plain
// reference at every level, and the tables computed at start-up against
// values that the native build pins at compile time. (The syndromes and
// evaluations on SIMD128 are held against their plain twins by the
// codec's own OuterDecodeFast tests, built here too.)
#include <gtest/gtest.h>

#include <array>
#include <random>

#include "gf307/gf307.h"
#include "gf307/outer_code.h"

using namespace vantor;

namespace {

using block_t = std::array<int32_t, BLOCK_SYMBOLS>;

} // namespace

TEST(WebSimd128, ParityIsTheSelectedPath)
{
    ASSERT_TRUE(outer_path_available(OUTER_PATH_SIMD128));
    EXPECT_EQ(outer_path_selected(), OUTER_PATH_SIMD128);
    EXPECT_STREQ(outer_path_name(OUTER_PATH_SIMD128), "simd128");
}

TEST(WebSimd128, ParityMatchesTheReferenceAtEveryLevel)
{
    std::mt19937 gen(4242);
    for (int32_t level = 0; level < LEVEL_COUNT; ++level) {
        const int32_t r = LEVEL_PARITY[level];
        for (int32_t n = 0; n < 200; ++n) {
            block_t block{};
            // The extremes first (all 0, all 306), then random symbols.
            for (int32_t &v : block)
                v = n == 0 ? 0 : n == 1 ? GF307_P - 1 : static_cast<int32_t>(gen() % GF307_P);
            block_t fast = block;
            block_t plain = block;
            ASSERT_EQ(outer_parity_on(OUTER_PATH_SIMD128, fast.data(), fast.data() + r, level, r / 2), 0);
            ASSERT_EQ(outer_parity_plain(plain.data(), plain.data() + r, level, r / 2), 0);
            ASSERT_EQ(fast, plain) << "level " << level << " block " << n;
        }
        block_t bad{};
        bad[BLOCK_SYMBOLS - 1] = GF307_P;
        EXPECT_EQ(outer_parity_on(OUTER_PATH_SIMD128, bad.data(), bad.data() + r, level, r / 2), -1);
    }
}

TEST(WebTablesAtStart, ParityTableHoldsItsListedEntries)
{
    // The first and last generator coefficients of each level, as the native
    // tests list them.
    const int32_t g0[] = {149, 135, 259, 120};
    const int32_t g_top[] = {79, 200, 21, 190};
    for (int32_t level = 0; level < LEVEL_COUNT; ++level) {
        const int32_t r = LEVEL_PARITY[level];
        EXPECT_EQ(outer_parity_table[level][0][0], g0[level]);
        EXPECT_EQ(outer_parity_table[level][r - 1][0], g_top[level]);
    }
}
