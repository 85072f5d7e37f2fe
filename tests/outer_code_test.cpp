// The outer parity table and outer_parity against the listed values and the
// code's defining property.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "gf307/gf307.h"
#include "gf307/outer_code.h"

using namespace vantor;

namespace {

// B(x) at 5^m, modulo 307.
int32_t evaluate(const int32_t *block, int32_t m)
{
    const int32_t x = gf307_exp[m % GF307_ORDER];
    int64_t acc = 0;
    // Horner's rule from the highest index down: block[k] is the coefficient of x^k and block[0]
    // the constant term. With symbols in 0..306 a step reaches at most 306 * 306 + 306 = 93942
    // before the reduction.
    for (int32_t k = BLOCK_SYMBOLS - 1; k >= 0; --k)
        acc = (acc * x + block[k]) % GF307_P;
    return static_cast<int32_t>(acc);
}

// ASSERT leaves only this helper at the first root that fails; the calling test records the
// failure and goes on.
void expect_codeword(const int32_t *block, int32_t level)
{
    for (int32_t m = 1; m <= LEVEL_PARITY[level]; ++m)
        ASSERT_EQ(evaluate(block, m), 0) << "level " << level << " root 5^" << m;
}

// Encodes a block whose data is a single 1 and returns the whole block, so its first r entries are
// one column of the parity table. position must be r or more, since the parity overwrites anything
// lower. EXPECT is used because ASSERT cannot leave a function that returns a value.
std::vector<int32_t> parity_of_unit(int32_t level, int32_t position)
{
    const int32_t r = LEVEL_PARITY[level];
    std::vector<int32_t> block(BLOCK_SYMBOLS, 0);
    block[position] = 1;
    EXPECT_EQ(outer_parity(block.data(), block.data() + r, level, r / 2), 0);
    return block;
}

} // namespace

TEST(OuterParityTable, StructureAtEveryLevel)
{
    // The generator's constant term at each level; g_top holds its coefficient of x^(r - 1).
    const int32_t g0[] = {149, 135, 259, 120};
    const int32_t g_top[] = {79, 200, 21, 190};
    for (int32_t level = 0; level < LEVEL_COUNT; ++level) {
        const int32_t r = LEVEL_PARITY[level];
        const auto &m = outer_parity_table[level];
        EXPECT_EQ(outer_generator[level][0], g0[level]);
        EXPECT_EQ(outer_generator[level][r - 1], g_top[level]);
        EXPECT_EQ(outer_generator[level][r], 1);
        for (int32_t i = 0; i < MAX_PARITY; ++i) {
            int64_t row_sum = 0;
            for (int32_t j = 0; j < MAX_DATA; ++j) {
                // At level 0 the used part is 32 rows by 274 columns; the rest of the fixed-size
                // array must be zero padding.
                const bool used = i < r && j < BLOCK_SYMBOLS - r;
                if (used) {
                    // A used entry cannot be 0: one data symbol and its parity would then form a
                    // codeword with at most r non-zero symbols, while r consecutive roots force at
                    // least r + 1.
                    ASSERT_GE(m[i][j], 1);
                    ASSERT_LE(m[i][j], 306);
                    row_sum += m[i][j];
                } else {
                    ASSERT_EQ(m[i][j], 0) << level << "," << i << "," << j;
                }
            }
            if (i < r) {
                // Column 0 belongs to x^r, whose parity is the generator without its leading term.
                EXPECT_EQ(m[i][0], outer_generator[level][i]);
                // The all-ones block is the sum of x^0..x^305, which vanishes at each root because
                // no root is 1. All-ones data therefore gives all-ones parity, which makes every
                // used row sum to 1.
                EXPECT_EQ(row_sum % GF307_P, 1) << "level " << level << " row " << i;
            }
        }
    }
}

TEST(OuterParity, ListedLevelZeroExamples)
{
    const std::vector<int32_t> unit_first = {149, 204, 207, 78,  201, 299, 11,  127, 162, 210, 70,
                                             296, 115, 107, 177, 293, 184, 157, 107, 195, 76,  170,
                                             103, 153, 306, 85,  255, 158, 129, 86,  185, 79};
    const std::vector<int32_t> unit_last = {57,  261, 85,  160, 70,  134, 40,  271, 158, 155, 173,
                                            145, 215, 63,  276, 232, 238, 215, 59,  256, 201, 250,
                                            273, 239, 254, 148, 306, 176, 15,  300, 153, 68};
    const std::vector<int32_t> ramp = {137, 4,   167, 189, 67,  302, 58, 105, 126, 278, 227, 166, 257, 275, 241, 191,
                                       29,  273, 291, 191, 118, 212, 40, 94,  201, 95,  82,  220, 55,  150, 189, 105};
    auto first = parity_of_unit(0, 32);
    EXPECT_EQ(std::vector<int32_t>(first.begin(), first.begin() + 32), unit_first);
    auto last = parity_of_unit(0, 305);
    EXPECT_EQ(std::vector<int32_t>(last.begin(), last.begin() + 32), unit_last);
    std::vector<int32_t> block(BLOCK_SYMBOLS, 0);
    // Data symbol j has the value j, so column 0 is multiplied by 0 and the other 273 columns all
    // take part.
    for (int32_t j = 0; j < 274; ++j)
        block[32 + j] = j;
    ASSERT_EQ(outer_parity(block.data(), block.data() + 32, 0, 16), 0);
    EXPECT_EQ(std::vector<int32_t>(block.begin(), block.begin() + 32), ramp);
}

TEST(OuterParity, ListedHigherLevelExamples)
{
    // The first eight parity symbols for a 1 at the first data position. Level 0 has its own test,
    // hence the index level - 1.
    const std::vector<int32_t> low[] = {{135, 302, 276, 120, 106, 267, 89, 114},
                                        {259, 141, 206, 229, 5, 232, 182, 293},
                                        {120, 289, 76, 263, 30, 36, 5, 132}};
    const int32_t top[] = {200, 21, 190};
    for (int32_t level = 1; level < 4; ++level) {
        const int32_t r = LEVEL_PARITY[level];
        auto block = parity_of_unit(level, r);
        EXPECT_EQ(std::vector<int32_t>(block.begin(), block.begin() + 8), low[level - 1]);
        EXPECT_EQ(block[r - 1], top[level - 1]);
    }
}

TEST(OuterParity, ConstantAndRandomBlocksAreCodewords)
{
    std::mt19937 gen(42);
    for (int32_t level = 0; level < LEVEL_COUNT; ++level) {
        const int32_t r = LEVEL_PARITY[level];
        for (int32_t s : {0, 1, 258, 306}) {
            std::vector<int32_t> block(BLOCK_SYMBOLS, s);
            for (int32_t i = 0; i < r; ++i)
                block[i] = 999; // stale values outside the range are overwritten
            ASSERT_EQ(outer_parity(block.data(), block.data() + r, level, r / 2), 0);
            // A constant block is s times the all-ones codeword, so its parity must be s again.
            for (int32_t i = 0; i < r; ++i)
                ASSERT_EQ(block[i], s) << "level " << level << " value " << s;
        }
        for (int trial = 0; trial < 20; ++trial) {
            std::vector<int32_t> block(BLOCK_SYMBOLS);
            for (int32_t &v : block)
                v = static_cast<int32_t>(gen() % 307);
            ASSERT_EQ(outer_parity(block.data(), block.data() + r, level, r / 2), 0);
            expect_codeword(block.data(), level);
        }
    }
}

TEST(OuterParity, RejectsOutOfRangeDataWithoutWriting)
{
    for (int32_t level = 0; level < LEVEL_COUNT; ++level) {
        const int32_t r = LEVEL_PARITY[level];
        // The first, a middle and the last data position: 32, 169 and 305 at level 0.
        for (int32_t position : {r, (r + BLOCK_SYMBOLS) / 2, BLOCK_SYMBOLS - 1})
            for (int32_t bad : {307, -1}) {
                std::vector<int32_t> block(BLOCK_SYMBOLS, 5);
                // The marks are distinct and lie outside the symbol range, so even a partial write
                // before the refusal would show.
                for (int32_t i = 0; i < r; ++i)
                    block[i] = 1000 + i;
                block[position] = bad;
                EXPECT_EQ(outer_parity(block.data(), block.data() + r, level, r / 2), -1);
                for (int32_t i = 0; i < r; ++i)
                    ASSERT_EQ(block[i], 1000 + i);
            }
        // 306 is the largest symbol, so the refusal has to start exactly at 307.
        std::vector<int32_t> block(BLOCK_SYMBOLS, 306);
        EXPECT_EQ(outer_parity(block.data(), block.data() + r, level, r / 2), 0);
    }
}
