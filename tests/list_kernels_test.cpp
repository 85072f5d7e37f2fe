// The list decoder's GF(307) inner loops, on vectors, against their plain
// forms: random rows of every length up to a few vector widths past the
// longest, with the largest values.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "listdecode/bivariate.h"
#include "listdecode/kernels.h"

using namespace vantor::listdecode;

namespace {

// Each case hands the same rows and multipliers to a vector kernel and to its plain template,
// whose result is the expected value. One fixed-seed generator feeds rows and multipliers in turn,
// so adding or reordering draws changes the data of later cases.
std::vector<uint16_t> random_row(std::mt19937 &gen, size_t n, bool largest)
{
    std::vector<uint16_t> row(n);
    for (uint16_t &v : row)
        v = static_cast<uint16_t>(largest ? 306 : gen() % 307);
    return row;
}

} // namespace

TEST(ListKernels, VectorFormsMatchThePlainOnes)
{
    std::mt19937 gen(5);
    const int32_t lengths[] = {0, 1, 2, 7, 8, 15, 16, 17, 31, 33, 64, 100, 255, 1000, MAX_X_DEGREE};
    for (const bool largest : {false, true})
        for (const int32_t top : lengths) {
            SCOPED_TRACE(top);
            const size_t n = static_cast<size_t>(MAX_X_DEGREE) + 2;
            const auto a = random_row(gen, n, largest);
            const auto b = random_row(gen, n, largest);
            // Top 7 starts at 3, off the row's beginning; tops 0, 1 and 2 start at 0, so from
            // never exceeds top.
            const int32_t from = top > 3 ? 3 : 0;
            EXPECT_EQ(row_dot_307(a.data(), b.data(), from, top), plain::row_dot<307>(a.data(), b.data(), from, top));
            // With both factors at 306 a product is 93636, already too wide for 16 bits.
            const uint32_t u = largest ? 306 : gen() % 307;
            const uint32_t v = largest ? 306 : gen() % 307;
            // The combine works in place, so each form gets its own copy of a.
            auto fast = a;
            auto slow = a;
            row_combine_307(fast.data(), u, b.data(), v, top);
            plain::row_combine<307>(slow.data(), u, b.data(), v, top);
            // Comparing whole rows also exposes a differing write beyond top.
            EXPECT_EQ(fast, slow);
            if (top < MAX_X_DEGREE) {
                std::vector<uint16_t> fast_out(n, 0);
                std::vector<uint16_t> slow_out(n, 0);
                row_times_linear_307(fast_out.data(), a.data(), v, top);
                plain::row_times_linear<307>(slow_out.data(), a.data(), v, top);
                EXPECT_EQ(fast_out, slow_out);
            }
        }
}
