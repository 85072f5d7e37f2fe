// Outer decoder: every pattern within 2e + f <= r is corrected with the right
// report; beyond the bound the result is a refusal with the block untouched or
// a true codeword; bad arguments are refused; the fast syndrome and evaluation
// routines agree with their plain twins.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "gf307/gf307.h"
#include "gf307/outer_code.h"
#include "gf307/outer_decode.h"

using namespace vantor;

namespace {

using block_t = std::array<int32_t, BLOCK_SYMBOLS>;

int32_t &at(block_t &b, int32_t k) { return b[static_cast<std::size_t>(k)]; }
int32_t at(const block_t &b, int32_t k) { return b[static_cast<std::size_t>(k)]; }

// Data symbols are drawn for places r..305, and outer_parity derives places 0..r - 1 from them.
// level indexes LEVEL_PARITY, so it must be below LEVEL_COUNT.
block_t random_codeword(int32_t level, std::mt19937 &gen)
{
    const int32_t r = LEVEL_PARITY[level];
    std::uniform_int_distribution<int32_t> symbol(0, GF307_P - 1);
    block_t b{};
    for (int32_t k = r; k < BLOCK_SYMBOLS; ++k)
        at(b, k) = symbol(gen);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and would not
    // compile in a function that returns a block.
    EXPECT_EQ(outer_parity(b.data(), b.data() + r, level, r / 2), 0);
    return b;
}

// A block is a codeword when its first r syndromes are zero. The plain routine keeps this verdict
// independent of the fast one.
bool is_codeword(const block_t &b, int32_t r)
{
    int32_t s[MAX_PARITY];
    outer_syndromes_plain(s, b.data(), r);
    return std::all_of(s, s + r, [](int32_t v) { return v == 0; });
}

struct damaged_block {
    block_t block;
    std::vector<int32_t> erasures;
    int32_t changed; // positions where block differs from the codeword
};

// first, first + 1, ..., first + count - 1.
std::vector<int32_t> range(int32_t first, int32_t count)
{
    std::vector<int32_t> v(static_cast<std::size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        v[static_cast<std::size_t>(i)] = first + i;
    return v;
}

// Adds a non-zero value at each error position; gives each erased position
// any value at all: its old one, another symbol, or one outside 0..306.
damaged_block damage_at(const block_t &original, const std::vector<int32_t> &error_positions,
                        const std::vector<int32_t> &erasure_positions, std::mt19937 &gen)
{
    // Values a symbol cannot have: just below the range, just above it, and the extremes of
    // int32_t, which could overflow if the decoder did arithmetic on an erased symbol before
    // discarding it.
    static const int32_t wild[] = {-1, GF307_P, 100000, INT32_MIN, INT32_MAX};
    // From 1 to 306, so that the sum modulo 307 cannot land on the old symbol: 300 + 10 gives 3,
    // and 300 + 306 gives 299.
    std::uniform_int_distribution<int32_t> delta(1, GF307_P - 1);
    std::uniform_int_distribution<int32_t> symbol(0, GF307_P - 1);
    std::uniform_int_distribution<int32_t> kind(0, 3);
    damaged_block d{original, erasure_positions, 0};
    for (int32_t k : error_positions)
        at(d.block, k) = (at(original, k) + delta(gen)) % GF307_P;
    for (int32_t k : erasure_positions) {
        switch (kind(gen)) {
        case 0: break;
        case 1: at(d.block, k) = symbol(gen); break;
        default: at(d.block, k) = wild[gen() % 5]; break;
        }
    }
    // Counted by comparison, since an erased place may have kept its symbol or drawn the same one
    // again. With e errors and f erasures the count lies between e and e + f.
    for (int32_t k = 0; k < BLOCK_SYMBOLS; ++k)
        d.changed += at(d.block, k) != at(original, k);
    return d;
}

// e errors and f erasures at distinct random positions.
damaged_block damage_random(const block_t &original, int32_t e, int32_t f, std::mt19937 &gen)
{
    // Cutting two adjacent slices from one shuffled list keeps errors and erasures disjoint. Needs
    // e + f <= BLOCK_SYMBOLS, or the slices run past the end.
    std::vector<int32_t> positions = range(0, BLOCK_SYMBOLS);
    std::shuffle(positions.begin(), positions.end(), gen);
    const std::vector<int32_t> errors(positions.begin(), positions.begin() + e);
    const std::vector<int32_t> erasures(positions.begin() + e, positions.begin() + e + f);
    return damage_at(original, errors, erasures, gen);
}

int32_t decode(damaged_block &d, int32_t level, outer_decode_report *report)
{
    return outer_decode(d.block.data(), level, d.erasures.data(), static_cast<int32_t>(d.erasures.size()), report);
}

// e counts the errors outside the erased places; f is taken from the list. d is passed by value
// because decoding overwrites its block.
testing::AssertionResult corrected(const block_t &original, damaged_block d, int32_t level, int32_t e)
{
    const int32_t f = static_cast<int32_t>(d.erasures.size());
    // No valid report holds -9, so a field the decoder leaves unset shows up.
    outer_decode_report rep{-9, -9, -9};
    const int32_t rc = decode(d, level, &rep);
    const std::string what = "level " + std::to_string(level) + ", e " + std::to_string(e) + ", f " + std::to_string(f);
    if (rc != 0)
        return testing::AssertionFailure() << what << ": result " << rc;
    if (rep.errors != e || rep.erasures != f || rep.changed != d.changed)
        return testing::AssertionFailure() << what << ": report " << rep.errors << "/" << rep.erasures << "/"
                                           << rep.changed << ", expected " << e << "/" << f << "/" << d.changed;
    if (d.block != original)
        return testing::AssertionFailure() << what << ": block differs from the codeword";
    return testing::AssertionSuccess();
}

} // namespace

TEST(OuterDecode, CodewordsPassUnchanged)
{
    std::mt19937 gen(101);
    for (int32_t level = 0; level < LEVEL_COUNT; ++level) {
        const int32_t r = LEVEL_PARITY[level];
        // A constant block is a codeword as well: the 306 locators are the non-zero elements of
        // the field, and the sum of their j-th powers is 0 unless 306 divides j. The all-zero
        // block is one in any linear code.
        block_t all_max;
        all_max.fill(GF307_P - 1); // the largest sums of products
        for (const block_t &original : {random_codeword(level, gen), all_max, block_t{}}) {
            block_t b = original;
            outer_decode_report rep{-9, -9, -9};
            EXPECT_EQ(outer_decode(b.data(), level, nullptr, 0, &rep), 0);
            EXPECT_EQ(rep.errors, 0);
            EXPECT_EQ(rep.erasures, 0);
            EXPECT_EQ(rep.changed, 0);
            EXPECT_EQ(b, original);
            EXPECT_EQ(outer_decode(b.data(), level, nullptr, 0, nullptr), 0);

            // r erasures over intact symbols: nothing changes.
            const std::vector<int32_t> erasures = range(BLOCK_SYMBOLS - r, r);
            // This spends the whole bound, 2 * 0 + r = r. The report still gives r erasures
            // because it counts positions declared, while changed counts only symbols that took a
            // new value.
            EXPECT_EQ(outer_decode(b.data(), level, erasures.data(), r, &rep), 0);
            EXPECT_EQ(rep.errors, 0);
            EXPECT_EQ(rep.erasures, r);
            EXPECT_EQ(rep.changed, 0);
            EXPECT_EQ(b, original);
        }
    }
}

TEST(OuterDecodeBound, CorrectsEveryPatternWithinBound)
{
    std::mt19937 gen(202);
    for (int32_t level = 0; level < LEVEL_COUNT; ++level) {
        const int32_t r = LEVEL_PARITY[level];
        const int32_t t = r / 2;
        const block_t original = random_codeword(level, gen);

        // Corners and mixes of (errors, erasures).
        const int32_t corners[][2] = {
            {t, 0}, {0, r}, {1, 0}, {0, 1}, {t - 1, 2}, {t - 1, 1}, {1, r - 2}, {t / 2, r - 2 * (t / 2)}, {t / 2, 0}};
        // For r = 32, {t - 1, 2} costs 30 + 2 = 32, on the bound, {t - 1, 1} costs 31, and the mix
        // with t / 2 errors is 8 errors and 16 erasures.
        for (const auto &c : corners)
            for (int32_t rep = 0; rep < 5; ++rep)
                EXPECT_TRUE(corrected(original, damage_random(original, c[0], c[1], gen), level, c[0]));

        // Errata at both ends of the block, where the locators are 5^0 and 5^305.
        const int32_t half = t / 2;
        // Half of the places at each end, so 2 * half does not exceed t: for r = 32 that is 0..7
        // and 298..305, 16 errors in all.
        std::vector<int32_t> ends = range(0, half);
        const std::vector<int32_t> top = range(BLOCK_SYMBOLS - half, half);
        ends.insert(ends.end(), top.begin(), top.end());
        EXPECT_TRUE(corrected(original, damage_at(original, ends, {}, gen), level, 2 * half));
        EXPECT_TRUE(corrected(original, damage_at(original, {}, ends, gen), level, 0));
        EXPECT_TRUE(
            corrected(original, damage_at(original, {0}, range(BLOCK_SYMBOLS - (r - 2), r - 2), gen), level, 1));
        // A burst over the parity, and erasures over the data (all of it at level 3).
        EXPECT_TRUE(corrected(original, damage_at(original, range(0, t), {}, gen), level, t));
        // Past the parity only BLOCK_SYMBOLS - r places remain; the minimum keeps the range inside
        // the block when r is more than half of it.
        EXPECT_TRUE(
            corrected(original, damage_at(original, {}, range(r, std::min(r, BLOCK_SYMBOLS - r)), gen), level, 0));

        // Random mixes over the whole bound, on fresh codewords.
        for (int32_t n = 0; n < 300; ++n) {
            const block_t cw = random_codeword(level, gen);
            const int32_t e = static_cast<int32_t>(gen() % static_cast<uint32_t>(t + 1));
            // What e leaves of the bound: r = 32 and e = 10 allow f from 0 to 12. As 2e does not
            // exceed r, the divisor is at least 1.
            const int32_t f = static_cast<int32_t>(gen() % static_cast<uint32_t>(r - 2 * e + 1));
            EXPECT_TRUE(corrected(cw, damage_random(cw, e, f, gen), level, e));
        }
    }
}

// Beyond 2e + f <= r the decoder must either refuse, leaving the block as it
// was, or return a true codeword within the bound. The share of refusals is
// printed per level and kind of damage.
TEST(OuterDecodeBound, BeyondBoundRefusesOrGivesACodeword)
{
    std::mt19937 gen(303);
    constexpr int32_t PER_KIND = 500;
    for (int32_t level = 0; level < LEVEL_COUNT; ++level) {
        const int32_t r = LEVEL_PARITY[level];
        const int32_t t = r / 2;
        int32_t refused[4] = {};
        for (int32_t kind = 0; kind < 4; ++kind) {
            for (int32_t n = 0; n < PER_KIND; ++n) {
                const block_t original = random_codeword(level, gen);
                int32_t e = 0;
                int32_t f = 0;
                switch (kind) {
                case 0: // t + 1 errors
                    e = t + 1;
                    break;
                case 1: // 2e + f = r + 1, at least one error
                    // e stops at t so that f stays at least 1: for r = 32, e = 1 gives f = 31 and
                    // e = 16 gives f = 1, both costing 33.
                    e = 1 + static_cast<int32_t>(gen() % static_cast<uint32_t>(t));
                    f = r + 1 - 2 * e;
                    break;
                case 2: // 2e + f = r + 2
                    // Starting from 1 keeps f at r or less; e = 0 would ask for r + 2 erasures,
                    // which the decoder answers with -2 and not -1. At e = t + 1 no erasure is
                    // left.
                    e = 1 + static_cast<int32_t>(gen() % static_cast<uint32_t>(t + 1));
                    f = r + 2 - 2 * e;
                    break;
                default: // heavy: up to every position
                    f = static_cast<int32_t>(gen() % static_cast<uint32_t>(r + 1));
                    // The smallest e beyond the bound plus a random extra that lets e + f reach
                    // 306 at most. For r = 32 and f = 10 the least is 11 + 1 = 12, the extra is
                    // 0..284, and 296 + 10 = 306.
                    e = (r - f) / 2 + 1 +
                        static_cast<int32_t>(gen() % static_cast<uint32_t>(BLOCK_SYMBOLS - f - (r - f) / 2));
                    break;
                }
                damaged_block d = damage_random(original, e, f, gen);
                const block_t received = d.block;
                outer_decode_report rep{-9, -9, -9};
                const int32_t rc = decode(d, level, &rep);
                ASSERT_TRUE(rc == 0 || rc == -1) << rc;
                if (rc == -1) {
                    ++refused[kind];
                    ASSERT_EQ(d.block, received) << "level " << level << " e " << e << " f " << f;
                    ASSERT_EQ(rep.errors, 0);
                    ASSERT_EQ(rep.erasures, 0);
                    ASSERT_EQ(rep.changed, 0);
                    continue;
                }
                // Not compared with the original: with this much damage another codeword may lie
                // within the bound of the received block, and returning that one is allowed.
                ASSERT_TRUE(is_codeword(d.block, r)) << "level " << level << " e " << e << " f " << f;
                ASSERT_EQ(rep.erasures, f);
                ASSERT_LE(2 * rep.errors + rep.erasures, r);
                int32_t changed = 0;
                int32_t changed_outside = 0;
                for (int32_t k = 0; k < BLOCK_SYMBOLS; ++k) {
                    const bool is_erased = std::find(d.erasures.begin(), d.erasures.end(), k) != d.erasures.end();
                    if (at(d.block, k) != at(received, k)) {
                        ++changed;
                        // A change outside the erased places is what the report calls an error;
                        // one inside them adds to changed alone.
                        changed_outside += !is_erased;
                    }
                }
                ASSERT_EQ(rep.changed, changed);
                ASSERT_EQ(rep.errors, changed_outside);
            }
        }
        std::printf(
            "level %d: refused %d/%d (t+1 errors), %d/%d (2e+f=r+1), %d/%d (2e+f=r+2), "
            "%d/%d (heavy)\n",
            level, refused[0], PER_KIND, refused[1], PER_KIND, refused[2], PER_KIND, refused[3], PER_KIND);
    }
}

TEST(OuterDecode, RefusesBadArguments)
{
    std::mt19937 gen(404);
    const block_t original = random_codeword(0, gen);
    // One wrong symbol, so a call that went ahead would change the block.
    block_t base = original;
    base[100] = (base[100] + 1) % GF307_P;

    struct arg_case {
        const char *name;
        int32_t level;
        std::vector<int32_t> erasures;
        // The marker is -100 because -1 is itself a count under test.
        int32_t count; // -100: the size of erasures
        bool null_positions;
        int32_t symbol_position; // -1: none
        int32_t symbol;
        int32_t expected;
    };
    // Erasing 32 places uses up the bound for r = 32, so an error outside them would cost 34 and
    // the accepted case would fail.
    const std::vector<int32_t> r_positions = range(90, 32); // covers the wrong symbol
    const std::vector<int32_t> too_many = range(200, 33);
    const arg_case cases[] = {
        {"level -1", -1, {}, -100, false, -1, 0, -2},
        {"level 4", 4, {}, -100, false, -1, 0, -2},
        {"count -1", 0, {5}, -1, false, -1, 0, -2},
        {"count r + 1", 0, too_many, -100, false, -1, 0, -2},
        {"count r", 0, r_positions, -100, false, -1, 0, 0},
        {"null positions", 0, {}, 1, true, -1, 0, -2},
        {"null positions, count 0", 0, {}, 0, true, -1, 0, 0},
        {"position -1", 0, {3, -1}, -100, false, -1, 0, -2},
        {"position 306", 0, {306}, -100, false, -1, 0, -2},
        {"positions 0 and 305", 0, {0, 305}, -100, false, -1, 0, 0},
        {"position twice", 0, {7, 9, 7}, -100, false, -1, 0, -2},
        {"symbol 307", 0, {}, -100, false, 50, 307, -2},
        {"symbol -1 at 0", 0, {}, -100, false, 0, -1, -2},
        {"symbol 307 at 305", 0, {}, -100, false, 305, 307, -2},
        {"symbol 306", 0, {}, -100, false, 50, 306, 0},
        {"symbol 307 erased", 0, {50}, -100, false, 50, 307, 0},
        {"symbol -1 erased", 0, {50}, -100, false, 50, -1, 0},
    };
    for (const arg_case &c : cases) {
        SCOPED_TRACE(c.name);
        block_t b = base;
        if (c.symbol_position >= 0)
            at(b, c.symbol_position) = c.symbol;
        const block_t before = b;
        const int32_t count = c.count == -100 ? static_cast<int32_t>(c.erasures.size()) : c.count;
        outer_decode_report rep{-9, -9, -9};
        const int32_t rc = outer_decode(b.data(), c.level, c.null_positions ? nullptr : c.erasures.data(), count, &rep);
        EXPECT_EQ(rc, c.expected);
        // Refusal has to come before the first write to the block, yet the report is still cleared
        // from -9 to 0.
        if (c.expected == -2) {
            EXPECT_EQ(b, before);
            EXPECT_EQ(rep.errors, 0);
            EXPECT_EQ(rep.erasures, 0);
            EXPECT_EQ(rep.changed, 0);
        } else {
            // Accepted cases start with the wrong symbol at 100, so success means real correction.
            // With 307 at the erased place 50 the cost is 2 + 1 = 3.
            EXPECT_EQ(b, original);
        }
    }
    EXPECT_EQ(outer_decode(nullptr, 0, nullptr, 0, nullptr), -2);
}

TEST(OuterDecodeFast, SyndromesMatchPlainForm)
{
    std::mt19937 gen(505);
    std::uniform_int_distribution<int32_t> symbol(0, GF307_P - 1);
    std::vector<block_t> blocks;
    block_t b{};
    blocks.push_back(b);
    b.fill(GF307_P - 1);
    blocks.push_back(b);
    b.fill(0);
    b[0] = 306;
    blocks.push_back(b);
    b[0] = 0;
    b[305] = 306;
    blocks.push_back(b);
    for (int32_t n = 0; n < 50; ++n) {
        for (int32_t &v : b)
            v = symbol(gen);
        blocks.push_back(b);
    }
    for (const block_t &blk : blocks) {
        for (int32_t r : {1, 32, 64, 128, 214}) {
            int32_t fast[MAX_PARITY + 1];
            int32_t plain[MAX_PARITY + 1];
            // Same filler in both arrays, so the comparison over the full length also catches a
            // write past r by one routine.
            std::fill(fast, fast + MAX_PARITY + 1, -7);
            std::fill(plain, plain + MAX_PARITY + 1, -7);
            outer_syndromes(fast, blk.data(), r);
            outer_syndromes_plain(plain, blk.data(), r);
            ASSERT_TRUE(std::equal(fast, fast + MAX_PARITY + 1, plain)) << "r " << r;
            // The comparison alone would pass if both routines wrote the same value at r.
            ASSERT_EQ(fast[r], -7);
        }
    }
}

TEST(OuterDecodeFast, EvaluationMatchesPlainForm)
{
    std::mt19937 gen(606);
    std::uniform_int_distribution<int32_t> symbol(0, GF307_P - 1);
    // Degree -1 stands for the zero polynomial: no coefficient is set, and the routines must still
    // agree on the 306 values.
    for (int32_t degree : {-1, 0, 1, 2, 31, 107, 213, 214}) {
        for (int32_t fill = 0; fill < 4; ++fill) {
            std::array<int32_t, MAX_PARITY + 1> poly{};
            for (int32_t i = 0; i <= degree; ++i)
                poly[static_cast<std::size_t>(i)] = fill == 0 ? GF307_P - 1 : symbol(gen);
            int32_t fast[BLOCK_SYMBOLS];
            int32_t plain[BLOCK_SYMBOLS];
            outer_evaluate_all(fast, poly.data(), degree);
            outer_evaluate_all_plain(plain, poly.data(), degree);
            ASSERT_TRUE(std::equal(fast, fast + BLOCK_SYMBOLS, plain)) << "degree " << degree;
        }
    }
    // x - 5^3 vanishes at 5^3 only.
    const int32_t linear[2] = {GF307_P - gf307_exp[3], 1};
    // Entry e holds the value at 5^e, with coefficients lowest first. The constant term is 307 -
    // 125 = 182, so e = 0 gives 183 and e = 3 gives 307, which is 0. This pins the order of the
    // entries, which two routines sharing a mistake would not reveal.
    int32_t values[BLOCK_SYMBOLS];
    outer_evaluate_all(values, linear, 1);
    for (int32_t e = 0; e < BLOCK_SYMBOLS; ++e)
        EXPECT_EQ(values[e] == 0, e == 3) << e;
}
