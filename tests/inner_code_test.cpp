// Symbol digit table, inner encoder and word packing.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "gf9/inner_code.h"

using namespace vantor;

namespace {

// Digits must stay below 10 to give one character each; the text form lets a set find repeated
// rows.
std::string row_text(int32_t row)
{
    std::string s;
    for (int k = 0; k < 4; ++k)
        s += static_cast<char>('0' + symbol_digit_table[row][k]);
    return s;
}

// Digit order 2 < 0 < 4 < 6 < 8 inside each run.
int rank(int d)
{
    switch (d) {
    case 2: return 0;
    case 0: return 1;
    case 4: return 2;
    case 6: return 3;
    default: return 4;
    }
}

} // namespace

TEST(SymbolDigitTable, StructureOfSymbolRows)
{
    std::set<std::string> rows;
    for (int32_t s = 0; s < SYMBOL_COUNT; ++s) {
        int sum = 0;
        for (int k = 0; k < 4; ++k) {
            const int d = symbol_digit_table[s][k];
            EXPECT_EQ(d % 2, 0) << "row " << s;
            EXPECT_LE(d, 8);
            sum += d;
        }
        EXPECT_EQ(sum % 4, 0) << "row " << s;
        rows.insert(row_text(s));
    }
    // Of the 625 rows of four even digits, 313 have a sum divisible by 4. Leaving out the six
    // below gives 307, so this size also shows that no row repeats.
    EXPECT_EQ(rows.size(), 307u);
    for (const char *missing : {"2222", "4444", "6666", "4246", "4642", "6424"})
        EXPECT_EQ(rows.count(missing), 0u) << missing;

    // Bounds of seven runs, each end being the next start. Comparison begins at the second row of
    // a run, so rows 15 and 16 are not compared and the order may restart there.
    const int run_start[] = {0, 16, 48, 176, 256, 270, 291, 307};
    for (int run = 0; run < 7; ++run)
        for (int s = run_start[run] + 1; s < run_start[run + 1]; ++s) {
            const auto a = symbol_digit_table[s - 1];
            const auto b = symbol_digit_table[s];
            EXPECT_TRUE(std::lexicographical_compare(a, a + 4, b, b + 4,
                                                     [](uint16_t x, uint16_t y) { return rank(x) < rank(y); }))
                << "rows " << s - 1 << ", " << s;
        }
    // Spot checks against the listing.
    EXPECT_EQ(row_text(1), "0008");
    EXPECT_EQ(row_text(97), "0686");
    EXPECT_EQ(row_text(255), "8664");
    EXPECT_EQ(row_text(258), "2266");
    EXPECT_EQ(row_text(306), "8462");
}

TEST(SymbolDigitTable, FixedWordRows)
{
    // Entry 0 belongs to row 307, right after the last symbol row. Repeats, odd digits and 4444
    // are allowed here, unlike in the symbol rows. There are 19 entries, so a longer table needs
    // more of them or the index runs past the end.
    const char *expected[] = {"4444", "4444", "7777", "7777", "4444", "4444", "7777", "7777", "4444", "8800",
                              "0880", "0880", "0808", "8080", "8008", "0088", "8080", "6644", "4422"};
    for (int32_t row = 307; row < SYMBOL_DIGIT_ROWS; ++row)
        EXPECT_EQ(row_text(row), expected[row - 307]) << "row " << row;
}

TEST(InnerCheckMatrix, MatchesListing)
{
    // Row i gives check digit i, and column j holds the weights of info digit j. Info 1,0,0,0
    // therefore yields column 0, the checks 7,2,7,4 listed in the next test.
    const int32_t listed[4][4] = {{7, 6, 2, 7}, {2, 2, 2, 1}, {7, 8, 1, 6}, {4, 5, 2, 5}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(inner_check_matrix[i][j], listed[i][j]) << i << "," << j;
}

TEST(InnerEncode, ListedWords)
{
    struct Case {
        int32_t info[4];
        int32_t check[4];
        // Check digits take the low places in base 9 and info digits the high ones: check[0] + 9 *
        // check[1] and so on up to 4782969 * info[3].
        uint32_t word;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, {0, 0, 0, 0}, 0},
        {{8, 8, 8, 8}, {8, 8, 8, 8}, 43046720},
        {{0, 0, 0, 8}, {6, 8, 1, 3}, 38266098},
        {{2, 2, 2, 6}, {1, 6, 3, 0}, 29892214},
        {{2, 2, 6, 2}, {4, 4, 6, 4}, 12889246},
        {{2, 2, 6, 6}, {3, 2, 1, 5}, 32021427},
        {{8, 4, 6, 2}, {4, 5, 4, 5}, 13047286},
        {{4, 4, 4, 4}, {4, 4, 4, 4}, 21523360},
        {{7, 7, 7, 7}, {7, 7, 7, 7}, 37665880},
        {{1, 0, 0, 0}, {7, 2, 7, 4}, 7 + 9 * 2 + 81 * 7 + 729 * 4 + 6561},
        // The leader's info digits; the leader word itself carries other checks.
        {{6, 6, 4, 4}, {1, 6, 8, 0}, 1 + 9 * 6 + 81 * 8 + 6561 * 6 + 59049 * 6 + 531441 * 4 + 4782969 * 4},
    };
    for (const Case &c : cases) {
        // -9 is no digit, so a place the encoder leaves unwritten cannot match.
        int32_t check[4] = {-9, -9, -9, -9};
        ASSERT_EQ(inner_encode(check, c.info), 0);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(check[k], c.check[k]) << "info " << c.info[0] << c.info[1] << c.info[2] << c.info[3];
        EXPECT_EQ(pack_word(check, c.info), c.word);
    }
}

TEST(InnerEncode, RejectsOutOfRangeDigitsWithoutWriting)
{
    for (int pos = 0; pos < 4; ++pos)
        for (int32_t bad : {9, -1}) {
            int32_t info[4] = {1, 2, 3, 4};
            info[pos] = bad;
            // The fives reveal a write made before the bad digit is noticed, whichever of the four
            // positions it stands in.
            int32_t check[4] = {5, 5, 5, 5};
            EXPECT_EQ(inner_encode(check, info), -1);
            for (int32_t c : check)
                EXPECT_EQ(c, 5);
        }
}

// Every encoded word is a codeword: c(alpha^j) = 0 for j = 1..4, and
// unpack_word inverts pack_word.
TEST(InnerEncode, AllInfoVectorsGiveCodewords)
{
    for (int v = 0; v < 6561; ++v) {
        // Base 9 digits of v, lowest first. The last needs no modulo because v stays below 9 *
        // 729.
        int32_t info[4] = {v % 9, v / 9 % 9, v / 81 % 9, v / 729};
        int32_t check[4];
        ASSERT_EQ(inner_encode(check, info), 0);
        const uint32_t w = pack_word(check, info);
        ASSERT_LE(w, CHANNEL_WORD_MAX);
        int32_t digits[8];
        unpack_word(digits, w);
        for (int k = 0; k < 4; ++k) {
            ASSERT_EQ(digits[k], check[k]);
            ASSERT_EQ(digits[4 + k], info[k]);
        }
        for (int j = 1; j <= 4; ++j) {
            int32_t sum = 0;
            // Digit k is the coefficient of x^k. Exponents wrap at 8 since alpha^8 is 1: j = 4 and
            // k = 7 give 28, which becomes 4.
            for (int k = 0; k < 8; ++k)
                sum = gf9_add[sum][gf9_mul[digits[k]][gf9_alpha_pow[(j * k) % 8]]];
            ASSERT_EQ(sum, 0) << "info " << v << " root " << j;
        }
    }
}
