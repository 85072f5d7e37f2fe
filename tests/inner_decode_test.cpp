// The inner decoder: listed words, refusals, and sweeps over all 6561 inner
// codewords within the correction bound 2 * errors + erasures <= 4 and beyond.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gf9/inner_code.h"
#include "gf9/inner_decode.h"

using namespace vantor;

namespace {

using word8 = std::array<int32_t, 8>;
using positions = std::vector<int32_t>;

constexpr int32_t CODEWORD_COUNT = 6561; // 9^4

// Codeword v has the info digits of v in base 9, lowest at place 4.
const std::vector<word8> &all_codewords()
{
    static const std::vector<word8> words = [] {
        std::vector<word8> w;
        w.reserve(CODEWORD_COUNT);
        for (int32_t v = 0; v < CODEWORD_COUNT; ++v) {
            word8 c{};
            int32_t rest = v;
            for (int32_t k = 4; k < 8; ++k) {
                c[k] = rest % 9;
                rest /= 9;
            }
            inner_encode(c.data(), c.data() + 4);
            w.push_back(c);
        }
        return w;
    }();
    return words;
}

// A word is a codeword when the encoder gives its check digits for its info digits.
bool is_codeword(const word8 &w)
{
    word8 c = w;
    if (inner_encode(c.data(), c.data() + 4) != 0)
        return false;
    return c == w;
}

int32_t distance(const word8 &a, const word8 &b)
{
    int32_t d = 0;
    for (int32_t k = 0; k < 8; ++k)
        d += a[k] != b[k];
    return d;
}

std::string show(const word8 &w)
{
    std::string s;
    for (int32_t k = 0; k < 8; ++k) {
        if (k)
            s += ',';
        s += std::to_string(w[k]);
    }
    return s;
}

std::string show(const int32_t *p, int32_t count)
{
    std::string s = "{";
    for (int32_t k = 0; k < count; ++k) {
        if (k)
            s += ',';
        s += std::to_string(p[k]);
    }
    return s + "}";
}

int32_t popcount8(uint32_t mask)
{
    int32_t n = 0;
    for (int32_t k = 0; k < 8; ++k)
        n += (mask >> k) & 1u;
    return n;
}

positions places_of(uint32_t mask)
{
    positions p;
    for (int32_t k = 0; k < 8; ++k)
        if (mask & (1u << k))
            p.push_back(k);
    return p;
}

// Every (erasure set, error set) pair of the given sizes with disjoint sets.
std::vector<std::pair<positions, positions>> place_sets(int32_t erasures, int32_t errors)
{
    std::vector<std::pair<positions, positions>> sets;
    for (uint32_t e = 0; e < 256; ++e) {
        if (popcount8(e) != erasures)
            continue;
        for (uint32_t w = 0; w < 256; ++w)
            if (popcount8(w) == errors && (e & w) == 0)
                sets.emplace_back(places_of(e), places_of(w));
    }
    return sets;
}

// Deterministic draws, the same with every standard library.
struct draw {
    std::mt19937 gen;
    explicit draw(uint32_t seed) : gen(seed) {}
    int32_t below(int32_t n) { return static_cast<int32_t>(gen() % static_cast<uint32_t>(n)); }
    void shuffle(int32_t *p, int32_t n)
    {
        for (int32_t i = n - 1; i > 0; --i)
            std::swap(p[i], p[below(i + 1)]);
    }
};

// Decodes a copy of `received` and checks that `sent` comes back with the
// number of places where received and sent differ.
struct restore_check {
    long long cases = 0;
    long long failures = 0;
    std::string first_failure;

    void run(const word8 &sent, const word8 &received, const int32_t *erased, int32_t count)
    {
        word8 w = received;
        const int32_t result = inner_decode(w.data(), count, erased);
        ++cases;
        if (result == distance(sent, received) && w == sent)
            return;
        if (failures++ == 0) {
            std::ostringstream s;
            s << "sent " << show(sent) << ", received " << show(received) << ", erasures " << show(erased, count)
              << ": got " << show(w) << " with result " << result;
            first_failure = s.str();
        }
    }
};

// One row of a sweep within the bound: every erasure set of the given size in
// every codeword or in a few sampled ones, with the digits at the places
// filled in one of three ways.
enum class fill {
    every_value,   // every disjoint set of wrong places; every erased digit 0..8 and every wrong digit
    right_digits,  // every disjoint set of wrong places with random wrong digits; erased places keep the right digit
    random_digits, // one random set of wrong places with random wrong digits; erased places take random digits
};

struct sweep_row {
    int32_t erasures;
    int32_t errors;
    fill values;
    int32_t sampled_codewords; // 0: all 6561
    long long expected_cases;
};

const char *fill_name(fill f)
{
    switch (f) {
    case fill::every_value: return "every value";
    case fill::right_digits: return "right digits at erased places";
    case fill::random_digits: return "random digits";
    }
    return "";
}

// Except with every value, the positions are listed in random order.
void sweep(const sweep_row &row, draw &rnd)
{
    SCOPED_TRACE(std::to_string(row.erasures) + " erasures, " + std::to_string(row.errors) + " errors, " +
                 fill_name(row.values) + ", " +
                 (row.sampled_codewords ? std::to_string(row.sampled_codewords) : std::string("all")) + " codewords");
    ASSERT_LE(2 * row.errors + row.erasures, 4);
    const std::vector<word8> &codewords = all_codewords();
    std::vector<int32_t> picks;
    for (int32_t i = 0; i < (row.sampled_codewords ? row.sampled_codewords : CODEWORD_COUNT); ++i)
        picks.push_back(row.sampled_codewords ? rnd.below(CODEWORD_COUNT) : i);
    const auto sets = place_sets(row.erasures, row.values == fill::random_digits ? 0 : row.errors);
    int32_t combos = 1; // values per pair of place sets when every value is tried
    for (int32_t k = 0; k < row.erasures; ++k)
        combos *= 9;
    for (int32_t k = 0; k < row.errors; ++k)
        combos *= 8;

    restore_check check;
    for (int32_t pick : picks) {
        const word8 &sent = codewords[static_cast<size_t>(pick)];
        for (const auto &[erased, all_wrong] : sets) {
            if (row.values == fill::every_value) {
                for (int32_t v = 0; v < combos; ++v) {
                    word8 received = sent;
                    int32_t rest = v;
                    for (int32_t p : erased) {
                        received[p] = rest % 9;
                        rest /= 9;
                    }
                    for (int32_t p : all_wrong) {
                        received[p] = (sent[p] + 1 + rest % 8) % 9;
                        rest /= 8;
                    }
                    check.run(sent, received, erased.data(), row.erasures);
                }
                continue;
            }
            positions wrong = all_wrong;
            if (row.values == fill::random_digits) {
                positions unlisted;
                for (int32_t k = 0; k < 8; ++k)
                    if (std::find(erased.begin(), erased.end(), k) == erased.end())
                        unlisted.push_back(k);
                rnd.shuffle(unlisted.data(), static_cast<int32_t>(unlisted.size()));
                wrong.assign(unlisted.begin(), unlisted.begin() + row.errors);
            }
            word8 received = sent;
            for (int32_t p : wrong)
                received[p] = (sent[p] + 1 + rnd.below(8)) % 9;
            if (row.values == fill::random_digits)
                for (int32_t p : erased)
                    received[p] = rnd.below(9);
            std::array<int32_t, 4> order{};
            std::copy(erased.begin(), erased.end(), order.begin());
            rnd.shuffle(order.data(), row.erasures);
            check.run(sent, received, order.data(), row.erasures);
        }
    }
    EXPECT_EQ(check.cases, row.expected_cases);
    EXPECT_EQ(check.failures, 0) << "first failure: " << check.first_failure;
}

struct listed_case {
    const char *what;
    word8 received;
    positions erased;
    word8 decoded;
    int32_t result;
};

// Info digits 1, 2, 3, 4 with check digits 1, 1, 4, 5: channel word 20,854,837.
const word8 EXAMPLE_CODEWORD = {1, 1, 4, 5, 1, 2, 3, 4};

const listed_case listed_cases[] = {
    {"one wrong digit, at place 6", {1, 1, 4, 5, 1, 2, 0, 4}, {}, EXAMPLE_CODEWORD, 1},
    {"erasures 7 and 0, place 3 wrong", {0, 1, 4, 8, 1, 2, 3, 0}, {7, 0}, EXAMPLE_CODEWORD, 3},
    {"four erasures restore the check digits", {0, 0, 0, 0, 1, 2, 3, 4}, {3, 2, 1, 0}, EXAMPLE_CODEWORD, 4},
    {"erasure on a right digit is not counted", EXAMPLE_CODEWORD, {4}, EXAMPLE_CODEWORD, 0},
    {"place listed twice, place 6 wrong", {1, 1, 4, 5, 1, 2, 0, 4}, {6, 6}, EXAMPLE_CODEWORD, 1},
    {"place listed twice and one error", {1, 1, 4, 5, 1, 7, 0, 4}, {6, 6}, EXAMPLE_CODEWORD, 2},
    {"three wrong digits, beyond the bound", {1, 0, 0, 5, 1, 0, 3, 4}, {}, {7, 0, 0, 7, 1, 0, 3, 4}, 2},
    {"four wrong digits, beyond the bound", {1, 0, 0, 5, 1, 2, 0, 4}, {}, {4, 6, 0, 3, 6, 5, 6, 5}, 7},
    // Beyond the bound with erasures: pinned words, worked out step by step,
    // that a wrong length update in the locator iteration would change.
    {"one erasure and two errors, beyond the bound", {1, 1, 4, 5, 0, 2, 2, 8}, {7}, {7, 5, 6, 7, 0, 1, 3, 6}, 7},
    {"one erasure and three errors, beyond the bound", {0, 1, 8, 5, 1, 8, 6, 4}, {2}, {3, 0, 3, 3, 1, 6, 4, 2}, 7},
    {"two erasures and two errors, beyond the bound", {6, 1, 4, 5, 6, 0, 8, 4}, {4, 6}, {8, 7, 3, 6, 2, 0, 4, 1}, 7},
    {"three erasures and one error, beyond the bound",
     {1, 0, 4, 5, 1, 7, 8, 3},
     {5, 1, 7},
     {1, 0, 4, 1, 1, 8, 8, 5},
     3},
    {"place listed four times and two errors", {1, 1, 7, 5, 1, 2, 0, 4}, {6, 6, 6, 6}, {4, 1, 1, 2, 4, 8, 3, 4}, 6},
    {"leader word is not a codeword", {4, 4, 2, 2, 6, 6, 4, 4}, {}, {6, 4, 2, 2, 6, 2, 4, 4}, 2},
    {"frame word of fours", {4, 4, 4, 4, 4, 4, 4, 4}, {}, {4, 4, 4, 4, 4, 4, 4, 4}, 0},
    {"frame word of sevens", {7, 7, 7, 7, 7, 7, 7, 7}, {}, {7, 7, 7, 7, 7, 7, 7, 7}, 0},
    {"largest channel word", {8, 8, 8, 8, 8, 8, 8, 8}, {}, {8, 8, 8, 8, 8, 8, 8, 8}, 0},
};

} // namespace

TEST(InnerDecodeExamples, ListedWords)
{
    for (const listed_case &c : listed_cases) {
        SCOPED_TRACE(c.what);
        word8 w = c.received;
        EXPECT_EQ(inner_decode(w.data(), static_cast<int32_t>(c.erased.size()), c.erased.data()), c.result);
        EXPECT_EQ(show(w), show(c.decoded));
        EXPECT_TRUE(is_codeword(c.decoded));
    }
}

TEST(InnerDecodeExamples, ChannelWordWithOneWrongDigit)
{
    word8 w{};
    unpack_word(w.data(), 19260514);
    EXPECT_EQ(show(w), "1,1,4,5,1,2,0,4");
    EXPECT_EQ(inner_decode(w.data(), 0, nullptr), 1);
    EXPECT_EQ(pack_word(w.data(), w.data() + 4), 20854837u);
}

// Refusals come in the order -1 (digit), -2 (count), -3 (position) and write
// nothing. A negative erasure count is refused like a count above 4. The
// received words here are not codewords, so a decode would show.
TEST(InnerDecodeRefusals, OrderAndUntouchedWord)
{
    struct refusal_case {
        std::string what;
        word8 received;
        int32_t count;
        positions erased; // empty: a null pointer is passed
        int32_t result;
    };
    const word8 damaged = {1, 1, 4, 5, 1, 2, 0, 4};
    std::vector<refusal_case> cases;
    for (int32_t place = 0; place < 8; ++place)
        for (int32_t bad : {9, -1, INT32_MAX, INT32_MIN}) {
            word8 w = damaged;
            w[place] = bad;
            const std::string at = " at place " + std::to_string(place);
            cases.push_back({"digit " + std::to_string(bad) + at, w, 1, {3}, -1});
            cases.push_back({"digit " + std::to_string(bad) + at + ", bad count and position", w, 5, {8}, -1});
            cases.push_back({"digit " + std::to_string(bad) + at + ", bad position", w, 1, {8}, -1});
        }
    for (int32_t count : {5, 6, 100, INT32_MAX}) {
        cases.push_back({"count " + std::to_string(count), damaged, count, {}, -2});
        cases.push_back(
            {"count " + std::to_string(count) + ", bad positions", damaged, count, {8, -1, 8, -1, 8, -1}, -2});
    }
    for (int32_t count : {-1, -2, -3, -4, -5, INT32_MIN}) {
        cases.push_back({"negative count " + std::to_string(count), damaged, count, {}, -2});
        cases.push_back({"negative count " + std::to_string(count) + ", bad positions", damaged, count, {8, -1}, -2});
    }
    for (int32_t count = 1; count <= 4; ++count)
        for (int32_t slot = 0; slot < count; ++slot)
            for (int32_t bad : {8, -1, INT32_MAX, INT32_MIN}) {
                positions p = {0, 1, 2, 3};
                p.resize(static_cast<size_t>(count));
                p[static_cast<size_t>(slot)] = bad;
                cases.push_back({"position " + std::to_string(bad) + " in slot " + std::to_string(slot) + " of " +
                                     std::to_string(count),
                                 damaged, count, p, -3});
            }

    for (const refusal_case &c : cases) {
        SCOPED_TRACE(c.what);
        word8 w = c.received;
        EXPECT_EQ(inner_decode(w.data(), c.count, c.erased.empty() ? nullptr : c.erased.data()), c.result);
        EXPECT_EQ(show(w), show(c.received));
    }
}

TEST(InnerDecodeRefusals, AcceptedBoundaries)
{
    const word8 damaged = {1, 1, 4, 5, 1, 2, 0, 4};
    word8 w = damaged;
    EXPECT_EQ(inner_decode(w.data(), 0, nullptr), 1) << "a count of 0 reads no position";
    EXPECT_EQ(show(w), show(EXAMPLE_CODEWORD));

    const int32_t four[] = {6, 0, 7, 5};
    w = damaged;
    EXPECT_EQ(inner_decode(w.data(), 4, four), 1) << "a count of 4 is accepted";
    EXPECT_EQ(show(w), show(EXAMPLE_CODEWORD));

    const int32_t beyond_count[] = {6, 1, -1, 8};
    w = damaged;
    EXPECT_EQ(inner_decode(w.data(), 2, beyond_count), 1) << "positions past the count are not read";
    EXPECT_EQ(show(w), show(EXAMPLE_CODEWORD));

    const int32_t edges[] = {0, 7};
    w = {0, 1, 4, 5, 1, 2, 3, 0};
    EXPECT_EQ(inner_decode(w.data(), 2, edges), 2) << "positions 0 and 7 are valid";
    EXPECT_EQ(show(w), show(EXAMPLE_CODEWORD));
}

// Without erasures, every codeword comes back unchanged, and every single and
// every pair of wrong digits in every codeword is corrected.
TEST(InnerDecodeSweep, ErrorsAloneInEveryCodeword)
{
    const sweep_row rows[] = {
        {0, 0, fill::every_value, 0, 6561LL},
        {0, 1, fill::every_value, 0, 6561LL * 8 * 8},
        {0, 2, fill::every_value, 0, 6561LL * 28 * 64},
    };
    draw rnd(1);
    for (const sweep_row &row : rows)
        sweep(row, rnd);
}

// Every erasure set of 1 to 4 places in every codeword: unchanged codewords
// come back with 0; random digits at the erased places, with the one error
// that 1 or 2 erasures leave room for, are restored. In a sampled codeword
// every digit at the erased and wrong places is tried.
TEST(InnerDecodeSweep, ErasuresWithTheErrorsTheyAllow)
{
    const sweep_row rows[] = {
        {1, 0, fill::right_digits, 0, 6561LL * 8},   {2, 0, fill::right_digits, 0, 6561LL * 28},
        {3, 0, fill::right_digits, 0, 6561LL * 56},  {4, 0, fill::right_digits, 0, 6561LL * 70},
        {1, 1, fill::random_digits, 0, 6561LL * 8},  {2, 1, fill::random_digits, 0, 6561LL * 28},
        {3, 0, fill::random_digits, 0, 6561LL * 56}, {4, 0, fill::random_digits, 0, 6561LL * 70},
        {1, 0, fill::every_value, 1, 8LL * 9},       {1, 1, fill::every_value, 1, 8LL * 7 * 9 * 8},
        {2, 0, fill::every_value, 1, 28LL * 81},     {2, 1, fill::every_value, 1, 28LL * 6 * 81 * 8},
        {3, 0, fill::every_value, 1, 56LL * 729},    {4, 0, fill::every_value, 1, 70LL * 6561},
    };
    draw rnd(20240611);
    for (const sweep_row &row : rows)
        sweep(row, rnd);
}

// One past the bound and further, the word still becomes a codeword and the
// result counts the changed places. With four distinct erasures only those
// places change, so an error besides them stays and the codeword sent does
// not come back. The last row takes random words and random lists of 0 to 4
// positions, repeats allowed.
TEST(InnerDecodeSweep, BeyondTheBoundTheResultIsACodeword)
{
    struct beyond_row {
        int32_t erasures; // -1: random words, random lists of 0..4 positions
        int32_t errors;
        bool sent_never_returns;
        int32_t samples; // codewords drawn, or random words in the last row
    };
    const beyond_row rows[] = {
        {0, 3, false, 8}, {0, 4, false, 1},  {4, 1, true, 32},       {1, 2, false, 4},
        {2, 2, false, 2}, {3, 1, false, 16}, {-1, 0, false, 100000},
    };
    const std::vector<word8> &codewords = all_codewords();
    draw rnd(977);

    for (const beyond_row &row : rows) {
        SCOPED_TRACE(std::to_string(row.erasures) + " erasures, " + std::to_string(row.errors) + " errors");
        long long cases = 0, failures = 0;
        std::string first_failure;
        auto run = [&](const word8 &sent, const word8 &received, const positions &erased) {
            word8 w = received;
            const int32_t count = static_cast<int32_t>(erased.size());
            const int32_t result = inner_decode(w.data(), count, erased.data());
            ++cases;
            bool ok = result >= 0 && result <= 8 && is_codeword(w) && result == distance(w, received);
            if (row.sent_never_returns)
                ok = ok && w != sent;
            uint32_t listed = 0;
            for (int32_t p : erased)
                listed |= 1u << p;
            if (popcount8(listed) == 4)
                for (int32_t k = 0; k < 8; ++k)
                    ok = ok && (((listed >> k) & 1u) != 0 || w[k] == received[k]);
            if (!ok && failures++ == 0)
                first_failure = "received " + show(received) + ", erasures " + show(erased.data(), count) + ": got " +
                                show(w) + " with result " + std::to_string(result);
        };

        if (row.erasures < 0) {
            for (int32_t i = 0; i < row.samples; ++i) {
                word8 received;
                for (int32_t &d : received)
                    d = rnd.below(9);
                positions erased(static_cast<size_t>(rnd.below(5)));
                for (int32_t &p : erased)
                    p = rnd.below(8);
                run(received, received, erased);
            }
        } else {
            const auto sets = place_sets(row.erasures, row.errors);
            for (int32_t i = 0; i < row.samples; ++i) {
                const word8 &sent = codewords[static_cast<size_t>(rnd.below(CODEWORD_COUNT))];
                for (const auto &[erased, wrong] : sets) {
                    int32_t combos = 1;
                    for (size_t k = 0; k < wrong.size(); ++k)
                        combos *= 8;
                    for (int32_t v = 0; v < combos; ++v) {
                        word8 received = sent;
                        int32_t rest = v;
                        for (int32_t p : wrong) {
                            received[p] = (sent[p] + 1 + rest % 8) % 9;
                            rest /= 8;
                        }
                        for (int32_t p : erased)
                            received[p] = rnd.below(9);
                        run(sent, received, erased);
                    }
                }
            }
        }
        EXPECT_GT(cases, 0);
        EXPECT_EQ(failures, 0) << "first failure: " << first_failure;
    }
}

// Each listing of a place takes one unit of the bound: two listings of place 6
// leave room for one error elsewhere, four listings leave none.
TEST(InnerDecodeErasures, PlaceListedTwiceCountsTwice)
{
    const std::vector<word8> &codewords = all_codewords();
    restore_check within;
    long long beyond_cases = 0, beyond_restored = 0;
    const positions twice = {6, 6};
    const positions four_times = {6, 6, 6, 6};
    for (const word8 &sent : codewords) {
        for (int32_t place = 0; place < 8; ++place) {
            if (place == 6)
                continue;
            word8 received = sent;
            received[6] = (sent[6] + 1 + place) % 9;
            received[place] = (sent[place] + 1 + (place * 3) % 8) % 9;
            within.run(sent, received, twice.data(), 2);

            word8 w = received;
            const int32_t result = inner_decode(w.data(), 4, four_times.data());
            ++beyond_cases;
            beyond_restored += w == sent;
            ASSERT_TRUE(is_codeword(w)) << show(received);
            ASSERT_EQ(result, distance(w, received)) << show(received);
        }
    }
    EXPECT_EQ(within.cases, 6561LL * 7);
    EXPECT_EQ(within.failures, 0) << "first failure: " << within.first_failure;
    EXPECT_EQ(beyond_cases, 6561LL * 7);
    EXPECT_EQ(beyond_restored, 0);
}

// The syndrome-table decoder against the algebraic one: words one to three
// digits from every codeword (every error of one or two digits, three
// digits in a sample) and random words; within two digits both give the
// same codeword, beyond it the table finds none.
TEST(InnerDecodeNear, AgreesWithTheAlgebraicDecoder)
{
    std::mt19937 gen(77);
    const auto check = [](uint32_t word) {
        int32_t d[8];
        unpack_word(d, word);
        const int32_t changed = inner_decode(d, 0, nullptr);
        int32_t near_changed = -1;
        const int32_t info = inner_decode_near(word, &near_changed);
        if (changed > 2) {
            ASSERT_EQ(info, -1) << word;
            return;
        }
        int32_t expected = 0;
        for (int32_t k = 7; k >= 4; --k)
            expected = 9 * expected + d[k];
        ASSERT_EQ(info, expected) << word;
        ASSERT_EQ(near_changed, changed) << word;
    };
    uint32_t weight[8] = {1};
    for (int32_t k = 1; k < 8; ++k)
        weight[k] = 9 * weight[k - 1];
    for (int32_t info = 0; info < 6561; info += 7) {
        int32_t c[4];
        int32_t i[4];
        for (int32_t k = 0, v = info; k < 4; ++k, v /= 9)
            i[k] = v % 9;
        ASSERT_EQ(inner_encode(c, i), 0);
        const uint32_t codeword = pack_word(c, i);
        int32_t d[8];
        unpack_word(d, codeword);
        const auto changed = [&](int32_t place, int32_t by) {
            return weight[place] * static_cast<uint32_t>((d[place] + by) % 9) -
                   weight[place] * static_cast<uint32_t>(d[place]);
        };
        check(codeword);
        for (int32_t p = 0; p < 8; ++p)
            for (int32_t u = 1; u < 9; ++u) {
                check(codeword + changed(p, u));
                for (int32_t q = p + 1; q < 8; ++q)
                    for (int32_t v = 1; v < 9; v += 3) {
                        const uint32_t two = codeword + changed(p, u) + changed(q, v);
                        check(two);
                        const int32_t r = static_cast<int32_t>(gen() % 8);
                        if (r != p && r != q)
                            check(two + changed(r, 1 + static_cast<int32_t>(gen() % 8)));
                    }
            }
    }
    for (int32_t n = 0; n < 200000; ++n)
        check(static_cast<uint32_t>(gen() % (CHANNEL_WORD_MAX + 1)));
}
