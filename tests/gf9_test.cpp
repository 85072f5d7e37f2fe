// The GF(9) tables against their listings and the field laws.
#include <gtest/gtest.h>

#include "gf9/gf9.h"

using namespace vantor;

TEST(Gf9Tables, MatchListings)
{
    // Elements add digit by digit in base 3 without a carry, so 4 + 5 is 11 + 12 = 20, which is 6.
    const int32_t add[9][9] = {
        {0, 1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 0, 4, 5, 3, 7, 8, 6}, {2, 0, 1, 5, 3, 4, 8, 6, 7},
        {3, 4, 5, 6, 7, 8, 0, 1, 2}, {4, 5, 3, 7, 8, 6, 1, 2, 0}, {5, 3, 4, 8, 6, 7, 2, 0, 1},
        {6, 7, 8, 0, 1, 2, 3, 4, 5}, {7, 8, 6, 1, 2, 0, 4, 5, 3}, {8, 6, 7, 2, 0, 1, 5, 3, 4},
    };
    // Products follow x * x = 2x + 1 with x written as 3, so 3 * 3 is 7 and 3 * 7 is 8.
    const int32_t mul[9][9] = {
        {0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8}, {0, 2, 1, 6, 8, 7, 3, 5, 4},
        {0, 3, 6, 7, 1, 4, 5, 8, 2}, {0, 4, 8, 1, 5, 6, 2, 3, 7}, {0, 5, 7, 4, 6, 2, 8, 1, 3},
        {0, 6, 3, 5, 2, 8, 7, 4, 1}, {0, 7, 5, 8, 3, 1, 4, 2, 6}, {0, 8, 4, 2, 7, 3, 1, 6, 5},
    };
    for (int a = 0; a < 9; ++a)
        for (int b = 0; b < 9; ++b) {
            EXPECT_EQ(gf9_add[a][b], add[a][b]) << a << "+" << b;
            EXPECT_EQ(gf9_mul[a][b], mul[a][b]) << a << "*" << b;
        }
    const gf9_row neg = {0, 2, 1, 6, 8, 7, 3, 5, 4};
    const gf9_row inv = {0, 1, 2, 4, 3, 7, 8, 5, 6};
    // Successive powers of the element 3, starting at the power 0; the ninth entry is 1 again
    // because 3 has order 8.
    const gf9_row pow = {1, 3, 7, 8, 2, 6, 5, 4, 1};
    EXPECT_EQ(gf9_neg, neg);
    EXPECT_EQ(gf9_inv, inv);
    EXPECT_EQ(gf9_alpha_pow, pow);
    // Entry i is 3 to the power 8 - i, so entry 1 is the seventh power, 4. Entry 0 is a filler
    // that the loop skips.
    const int32_t inv_pow[9] = {0, 4, 5, 6, 2, 8, 7, 3, 1};
    for (int i = 1; i < 9; ++i)
        EXPECT_EQ(gf9_alpha_inv_pow[i], inv_pow[i]) << i;
}

TEST(Gf9Tables, FieldLaws)
{
    for (int a = 0; a < 9; ++a) {
        EXPECT_EQ(gf9_add[a][0], a);
        EXPECT_EQ(gf9_mul[a][0], 0);
        EXPECT_EQ(gf9_mul[a][1], a);
        EXPECT_EQ(gf9_add[a][gf9_neg[a]], 0);
        // Zero has no inverse: its table entry is 0 and the product would be 0, not 1.
        if (a > 0) {
            EXPECT_EQ(gf9_mul[a][gf9_inv[a]], 1) << a;
        }
        for (int b = 0; b < 9; ++b) {
            EXPECT_EQ(gf9_mul[a][b], gf9_mul[b][a]);
            for (int c = 0; c < 9; ++c)
                EXPECT_EQ(gf9_mul[a][gf9_add[b][c]], gf9_add[gf9_mul[a][b]][gf9_mul[a][c]]);
        }
    }
    for (int i = 1; i < 9; ++i)
        EXPECT_EQ(gf9_mul[gf9_alpha_pow[i]][gf9_alpha_inv_pow[i]], 1) << i;
    // The prime subfield behaves as the integers modulo 3; the rest does not.
    EXPECT_EQ(gf9_add[1][1], 2);
    EXPECT_EQ(gf9_add[2][1], 0);
    EXPECT_EQ(gf9_mul[2][2], 1);
    // Addition modulo 9 would give 0 here and 7 on the next line.
    EXPECT_EQ(gf9_add[4][5], 6);
    EXPECT_EQ(gf9_add[8][8], 4);
    EXPECT_EQ(gf9_mul[5][5], 2);
}
