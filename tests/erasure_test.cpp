// The erasure code across pieces: parity that rebuilds every pattern of at
// most m lost pieces, refusals that leave the pieces alone, and the cut of a
// file's pieces into groups.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <ostream>
#include <random>
#include <vector>

#include "erasure/erasure.h"
#include "test_support.h"

using namespace vantor;

namespace vantor {
// Statuses by name in gtest's messages.
void PrintTo(erasure_status status, std::ostream *os) { *os << erasure_status_name(status); }
} // namespace vantor

namespace {

using pieces_t = std::vector<std::vector<uint8_t>>;

// k random data pieces of len bytes and their m parity pieces.
pieces_t encoded_group(int32_t k, int32_t m, size_t len, uint32_t seed)
{
    pieces_t pieces;
    std::vector<const uint8_t *> data;
    for (int32_t i = 0; i < k; ++i)
        pieces.push_back(vantor_test::random_bytes(len, seed + static_cast<uint32_t>(i)));
    for (int32_t i = 0; i < m; ++i)
        pieces.emplace_back(len, 0);
    std::vector<uint8_t *> parity;
    for (int32_t i = 0; i < k; ++i)
        data.push_back(pieces[i].data());
    for (int32_t i = k; i < k + m; ++i)
        parity.push_back(pieces[i].data());
    EXPECT_EQ(erasure_encode(k, m, len, data.data(), parity.data()), erasure_status::ok);
    return pieces;
}

std::vector<uint8_t *> pointers(pieces_t &pieces)
{
    std::vector<uint8_t *> out;
    for (auto &p : pieces)
        out.push_back(p.data());
    return out;
}

// Garbles the pieces marked lost in a copy of the group, rebuilds them and
// expects the group back whole.
void expect_rebuilt(const pieces_t &group, int32_t k, int32_t m, const std::vector<bool> &lost_marks)
{
    pieces_t damaged = group;
    for (size_t i = 0; i < damaged.size(); ++i)
        if (lost_marks[i])
            std::fill(damaged[i].begin(), damaged[i].end(), uint8_t{0xA5});
    std::array<bool, ERASURE_MAX_PIECES> lost{};
    std::copy(lost_marks.begin(), lost_marks.end(), lost.begin());
    auto ptrs = pointers(damaged);
    const size_t len = group[0].size();
    // The plan of the pattern, applied to a second copy: the data pieces
    // come back as erasure_rebuild gives them, the lost parity is left alone.
    pieces_t planned = damaged;
    auto planned_ptrs = pointers(planned);
    erasure_decoding plan;
    ASSERT_EQ(erasure_plan(k, m, lost.data(), &plan), erasure_status::ok);
    ASSERT_EQ(erasure_apply(plan, len, planned_ptrs.data()), erasure_status::ok);
    ASSERT_EQ(erasure_rebuild(k, m, len, ptrs.data(), lost.data()), erasure_status::ok);
    for (size_t i = 0; i < group.size(); ++i) {
        ASSERT_EQ(damaged[i], group[i]) << "piece " << i << " of k=" << k << " m=" << m;
        const bool left = lost_marks[i] && static_cast<int32_t>(i) >= k;
        ASSERT_EQ(planned[i], left ? pieces_t::value_type(len, uint8_t{0xA5}) : group[i])
            << "planned piece " << i << " of k=" << k << " m=" << m;
    }
}

} // namespace

// The parity bytes are what sets of streams keep, so the code itself is
// pinned: Cauchy rows 1/(i ^ j) over GF(2^8) mod x^8+x^4+x^3+x^2+1, worked by
// hand for k = 2, m = 2 (1/2 = 0x8e, 1/3 = 0xf4).
TEST(ErasureCode, ParityIsTheCauchyCode)
{
    const uint8_t d0[] = {1, 0, 7};
    const uint8_t d1[] = {2, 0, 0};
    uint8_t p0[3] = {9, 9, 9};
    uint8_t p1[3] = {9, 9, 9};
    const uint8_t *data[] = {d0, d1};
    uint8_t *parity[] = {p0, p1};
    ASSERT_EQ(erasure_encode(2, 2, 3, data, parity), erasure_status::ok);
    // p0 = 0x8e*d0 + 0xf4*d1, p1 = 0xf4*d0 + 0x8e*d1.
    EXPECT_EQ(p0[0], 0x7b); // 0x8e ^ 0xf4*2 (0xf5)
    EXPECT_EQ(p1[0], 0xf5); // 0xf4 ^ 0x8e*2 (0x01)
    EXPECT_EQ(p0[1], 0x00);
    EXPECT_EQ(p1[1], 0x00);
    // 7 = 1 + 2 + 4: 0x8e*7 = 0x8e ^ 0x01 ^ 0x02 = 0x8d, 0xf4*7 = 0xf4 ^ 0xf5 ^ 0xf7 = 0xf6.
    EXPECT_EQ(p0[2], 0x8d);
    EXPECT_EQ(p1[2], 0xf6);
    // With one data piece, the parity pieces are copies of it (1/(i ^ 0) for i = 1).
    uint8_t copy[3] = {};
    uint8_t *one_parity[] = {copy};
    ASSERT_EQ(erasure_encode(1, 1, 3, data, one_parity), erasure_status::ok);
    EXPECT_TRUE(std::equal(copy, copy + 3, d0));
}

TEST(ErasureCode, EveryPatternOfAtMostMLostIsRebuilt)
{
    // 1 + 8 + 28 + 56 patterns; 37 bytes is no multiple of a vector's width.
    const int32_t k = 5;
    const int32_t m = 3;
    const pieces_t group = encoded_group(k, m, 37, 100);
    int32_t patterns = 0;
    for (uint32_t mask = 0; mask < (1U << (k + m)); ++mask) {
        if (__builtin_popcount(mask) > m)
            continue;
        std::vector<bool> lost(k + m);
        for (int32_t i = 0; i < k + m; ++i)
            lost[i] = ((mask >> i) & 1U) != 0;
        expect_rebuilt(group, k, m, lost);
        ++patterns;
    }
    EXPECT_EQ(patterns, 93);
}

TEST(ErasureCode, RandomPatternsRebuildLargeGroups)
{
    struct shape {
        int32_t k, m;
        size_t len;
    };
    const shape shapes[] = {{1, 1, 1}, {10, 4, 1000}, {200, 55, 333}, {253, 2, 4097}, {2, 253, 65}, {255, 0, 16}};
    std::mt19937 rng(7);
    for (const shape &s : shapes) {
        SCOPED_TRACE(testing::Message() << "k=" << s.k << " m=" << s.m);
        const pieces_t group = encoded_group(s.k, s.m, s.len, static_cast<uint32_t>(s.k * 1000 + s.m));
        for (int trial = 0; trial < 12; ++trial) {
            // Exactly m lost in most trials, fewer in the others.
            const int32_t count = trial % 4 == 3 ? static_cast<int32_t>(rng() % static_cast<uint32_t>(s.m + 1)) : s.m;
            std::vector<int32_t> order(static_cast<size_t>(s.k + s.m));
            for (size_t i = 0; i < order.size(); ++i)
                order[i] = static_cast<int32_t>(i);
            std::shuffle(order.begin(), order.end(), rng);
            std::vector<bool> lost(order.size());
            for (int32_t i = 0; i < count; ++i)
                lost[order[i]] = true;
            expect_rebuilt(group, s.k, s.m, lost);
        }
    }
}

TEST(ErasureCode, MoreThanMLostIsRefusedAndNothingWritten)
{
    struct pattern {
        int32_t k, m;
        std::vector<int32_t> lost;
    };
    const pattern patterns[] = {{5, 3, {0, 1, 2, 3}}, {5, 3, {4, 5, 6, 7}}, {1, 0, {0}}, {3, 1, {0, 1, 2, 3}}};
    for (const pattern &p : patterns) {
        pieces_t group = encoded_group(p.k, p.m, 50, 5);
        bool lost[ERASURE_MAX_PIECES] = {};
        for (int32_t i : p.lost) {
            lost[i] = true;
            std::fill(group[i].begin(), group[i].end(), uint8_t{0xA5});
        }
        const pieces_t before = group;
        auto ptrs = pointers(group);
        EXPECT_EQ(erasure_rebuild(p.k, p.m, 50, ptrs.data(), lost), erasure_status::too_many_lost);
        EXPECT_EQ(group, before);
        erasure_decoding plan;
        EXPECT_EQ(erasure_plan(p.k, p.m, lost, &plan), erasure_status::too_many_lost);
    }
}

TEST(ErasureCode, ArgumentsOutOfRangeAreRefused)
{
    std::vector<uint8_t> buffer(ERASURE_MAX_PIECES + 1, 0x11);
    std::vector<uint8_t *> ptrs(ERASURE_MAX_PIECES + 1, buffer.data());
    std::vector<const uint8_t *> cptrs(ptrs.begin(), ptrs.end());
    bool lost[ERASURE_MAX_PIECES + 1] = {};
    struct call {
        int32_t k, m;
        size_t len;
        erasure_status expected;
    };
    const call calls[] = {
        {0, 1, 8, erasure_status::bad_counts},
        {-1, 1, 8, erasure_status::bad_counts},
        {3, -1, 8, erasure_status::bad_counts},
        {200, 56, 8, erasure_status::bad_counts},
        {256, 0, 8, erasure_status::bad_counts},
        {INT32_MAX, INT32_MAX, 8, erasure_status::bad_counts},
        {3, 2, static_cast<size_t>(INT32_MAX) + 1, erasure_status::bad_length},
        {254, 1, 0, erasure_status::ok}, // empty pieces: nothing to do
        {255, 0, 8, erasure_status::ok},
    };
    for (const call &c : calls) {
        SCOPED_TRACE(testing::Message() << "k=" << c.k << " m=" << c.m << " len=" << c.len);
        EXPECT_EQ(erasure_encode(c.k, c.m, c.len, cptrs.data(), ptrs.data() + 1), c.expected);
        EXPECT_EQ(erasure_rebuild(c.k, c.m, c.len, ptrs.data(), lost), c.expected);
    }
    // Length 0 writes nothing, even with pieces marked lost.
    lost[0] = true;
    EXPECT_EQ(erasure_rebuild(4, 2, 0, ptrs.data(), lost), erasure_status::ok);
    EXPECT_EQ(erasure_encode(4, 2, 0, cptrs.data(), ptrs.data() + 4), erasure_status::ok);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0x11; }));

    // A missing buffer anywhere among the pieces.
    ptrs[3] = nullptr;
    cptrs[3] = nullptr;
    EXPECT_EQ(erasure_encode(4, 2, 8, cptrs.data(), ptrs.data() + 4), erasure_status::missing_buffer);
    EXPECT_EQ(erasure_encode(2, 2, 8, cptrs.data(), ptrs.data() + 2), erasure_status::missing_buffer);
    EXPECT_EQ(erasure_rebuild(4, 2, 8, ptrs.data(), lost), erasure_status::missing_buffer);
    EXPECT_EQ(erasure_encode(4, 2, 8, nullptr, ptrs.data() + 4), erasure_status::missing_buffer);
    EXPECT_EQ(erasure_rebuild(4, 2, 8, ptrs.data(), nullptr), erasure_status::missing_buffer);
    EXPECT_STREQ(erasure_status_name(erasure_status::too_many_lost), "too many pieces lost");
}

TEST(ErasureGroups, PiecesAreSpreadEvenlyOverTheFewestGroups)
{
    struct cut_case {
        int64_t pieces;
        int32_t m;
        int64_t groups;
        int32_t size;
        int64_t larger;
    };
    const cut_case cases[] = {
        {0, 4, 0, 0, 0},
        {1, 4, 1, 1, 0},
        {251, 4, 1, 251, 0},
        {252, 4, 2, 126, 0},
        {253, 4, 2, 126, 1},
        {1000, 4, 4, 250, 0},
        {1001, 4, 4, 250, 1},
        {1004, 4, 4, 251, 0},
        {1005, 4, 5, 201, 0},
        {255, 0, 1, 255, 0},
        {256, 0, 2, 128, 0},
        {10, 254, 10, 1, 0},
        {7, 100, 1, 7, 0},
        {1000000, 55, 5000, 200, 0},
        {1000001, 55, 5001, 199, 4802},
        {INT64_MAX, 0, INT64_MAX / 255 + 1, static_cast<int32_t>(INT64_MAX / (INT64_MAX / 255 + 1)),
         INT64_MAX % (INT64_MAX / 255 + 1)},
    };
    for (const cut_case &c : cases) {
        SCOPED_TRACE(testing::Message() << "P=" << c.pieces << " m=" << c.m);
        erasure_cut cut;
        ASSERT_EQ(erasure_groups(c.pieces, c.m, &cut), erasure_status::ok);
        EXPECT_EQ(cut.groups, c.groups);
        EXPECT_EQ(cut.size, c.size);
        EXPECT_EQ(cut.larger, c.larger);
        if (c.pieces > 2000000)
            continue;
        // The groups follow one another, cover the pieces, and each fits with its parity.
        int64_t next = 0;
        for (int64_t g = 0; g < cut.groups; ++g) {
            ASSERT_EQ(erasure_group_first(cut, g), next);
            const int32_t size = erasure_group_size(cut, g);
            ASSERT_GE(size, 1);
            ASSERT_LE(size + c.m, ERASURE_MAX_PIECES);
            next += size;
        }
        EXPECT_EQ(next, c.pieces);
    }
}

TEST(ErasureGroups, OutOfRangeIsRefused)
{
    erasure_cut cut;
    cut.groups = 77;
    EXPECT_EQ(erasure_groups(-1, 4, &cut), erasure_status::bad_counts);
    EXPECT_EQ(erasure_groups(10, -1, &cut), erasure_status::bad_counts);
    EXPECT_EQ(erasure_groups(10, 255, &cut), erasure_status::bad_counts);
    EXPECT_EQ(cut.groups, 77);
    EXPECT_EQ(erasure_groups(10, 4, nullptr), erasure_status::missing_buffer);
}
