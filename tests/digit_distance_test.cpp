// Counting the digits in which two words differ, through the digits one to
// a byte, against the definition digit by digit.
#include <gtest/gtest.h>

#include <random>

#include "reader/symbols.h"

using namespace vantor;
using namespace vantor::reader_detail;

TEST(DigitDistance, AgreesWithTheDigitByDigitCount)
{
    std::mt19937 gen(8);
    const auto plain = [](uint32_t a, uint32_t b) {
        if (a > CHANNEL_WORD_MAX || b > CHANNEL_WORD_MAX)
            return INNER_N;
        int32_t d = 0;
        for (int32_t k = 0; k < INNER_N; ++k, a /= 9, b /= 9)
            d += a % 9 != b % 9;
        return d;
    };
    for (int32_t n = 0; n < 200000; ++n) {
        const uint32_t a = static_cast<uint32_t>(gen() % (CHANNEL_WORD_MAX + 2));
        // Another random word, or a with some digits changed.
        uint32_t b = static_cast<uint32_t>(gen() % (CHANNEL_WORD_MAX + 1));
        if (n % 2 == 0 && a <= CHANNEL_WORD_MAX) {
            b = a;
            uint32_t place = 1;
            for (int32_t k = 0; k < INNER_N; ++k, place *= 9)
                if (gen() % 3 == 0)
                    b = b - (b / place % 9) * place + static_cast<uint32_t>(gen() % 9) * place;
        }
        ASSERT_EQ(digit_distance(a, b), plain(a, b)) << a << " " << b;
        ASSERT_EQ(byte_distance(digit_bytes(a), digit_bytes(b)), plain(a, b)) << a << " " << b;
    }
    EXPECT_EQ(digit_distance(0, CHANNEL_WORD_MAX), INNER_N);
    EXPECT_EQ(digit_distance(CHANNEL_WORD_MAX + 1, CHANNEL_WORD_MAX + 1), INNER_N);
}
