// Blocks read ahead on threads: the same result, problem for problem and
// byte for byte, as reading every block in turn on one thread, under
// damage that reaches the retries, the list decoder and slip repair, and
// when slip repair runs out of budget part way through the stream.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gf9/inner_code.h"
#include "reader/reader.h"
#include "test_support.h"

using namespace vantor;
using vantor_test::encode_stream;
using vantor_test::random_bytes;

namespace {

constexpr size_t FIRST_BLOCK = 84;  // leader, header words, frame sequence
constexpr size_t SLOT_STRIDE = 310; // a block and the frame sequence after it

// Each digit of words [from, to) changed with probability `rate`.
void damage_digits(std::vector<uint8_t> &s, size_t from, size_t to, double rate, std::mt19937 &gen)
{
    std::bernoulli_distribution hit(rate);
    for (size_t i = from; i < to && i < s.size() / 4; ++i) {
        int32_t d[8];
        unpack_word(d, load_word(s.data() + 4 * i));
        for (int32_t &digit : d)
            if (hit(gen))
                digit = (digit + 1 + static_cast<int32_t>(gen() % 8)) % 9;
        store_word(s.data() + 4 * i, pack_word(d, d + 4));
    }
}

// Everything a reading reports, as text.
std::string describe(const reader_result &r)
{
    std::ostringstream out;
    out << static_cast<int>(r.status) << " " << r.level << " " << r.blocks_expected << " " << r.blocks_found << " "
        << r.digits_corrected << " " << r.words_erased << " " << r.symbols_corrected << " " << r.erasures_filled << " "
        << r.slips_repaired << " " << r.blocks_failed << " " << r.worst_block << " " << r.worst_failed << " "
        << r.worst_margin << " " << r.data_complete << " " << r.data_usable << " " << r.lost_count << "\n";
    for (int32_t k = 0; k < r.blocks_expected; ++k) {
        const block_record &b = r.blocks[k];
        out << k << ": " << b.word_offset << " " << static_cast<int>(b.outcome) << " " << b.words << " "
            << b.digits_corrected << " " << b.words_erased << " " << b.outer_errors << " " << b.outer_erasures << " "
            << b.slip << " " << b.words_lost << " " << b.words_inserted << "\n";
    }
    for (int32_t p = 0; p < r.problem_count; ++p)
        out << static_cast<int>(r.problems[p].severity) << " " << r.problems[p].word_offset << " " << r.problems[p].text
            << "\n";
    out << r.problems_dropped << "\n";
    return out.str();
}

std::unique_ptr<reader_result> read(const std::vector<uint8_t> &stream, int32_t jobs, int64_t slip_budget)
{
    auto res = std::make_unique<reader_result>();
    reader_options options{};
    options.salvage = true;
    options.jobs = jobs;
    options.always_read_ahead = jobs > 1;
    options.slip_budget = slip_budget;
    read_stream(res.get(), stream.data(), stream.size(), &options);
    return res;
}

void expect_same_on_threads(const std::vector<uint8_t> &stream, int64_t slip_budget, const char *what)
{
    const auto one = read(stream, 1, slip_budget);
    const std::string expected = describe(*one);
    for (const int32_t jobs : {2, 5}) {
        const auto many = read(stream, jobs, slip_budget);
        EXPECT_EQ(describe(*many), expected) << what << ", " << jobs << " threads";
        EXPECT_EQ(memcmp(many->data, one->data, sizeof one->data), 0) << what << ", " << jobs << " threads";
        EXPECT_EQ(memcmp(many->lost, one->lost, sizeof one->lost), 0) << what << ", " << jobs << " threads";
    }
}

} // namespace

TEST(ReadAhead, DigitDamageUpToTheListDecoder)
{
    // Level 70 at 30 % (the soft decision's retries) and 42 % (the list
    // decoder, and blocks lost); level 10 at 14 %, past its reach.
    const struct {
        int32_t level;
        double rate;
    } cases[] = {{3, 0.30}, {3, 0.42}, {0, 0.14}};
    for (const auto &c : cases) {
        const std::vector<uint8_t> data = random_bytes(c.level == 3 ? 4000 : 12000, 11);
        std::vector<uint8_t> stream = encode_stream(c.level, "ahead.bin", data);
        std::mt19937 gen(static_cast<uint32_t>(100 * c.rate));
        // The header block spared, so that the file's blocks are reached.
        damage_digits(stream, FIRST_BLOCK + SLOT_STRIDE, stream.size() / 4, c.rate, gen);
        expect_same_on_threads(stream, 0, "digit damage");
    }
}

TEST(ReadAhead, SlipRepairAndItsBudget)
{
    // A word lost in every block after the first, and light digit damage:
    // every block goes to slip repair. With the usual budget each is
    // repaired; with one that pays for a few blocks, the rest are reported
    // unsearched, at the same block whichever thread read it first.
    const std::vector<uint8_t> data = random_bytes(20000, 12);
    std::vector<uint8_t> stream = encode_stream(0, "slips.bin", data);
    std::mt19937 gen(3);
    const size_t blocks = (stream.size() / 4 - FIRST_BLOCK) / SLOT_STRIDE;
    for (size_t k = blocks - 1; k >= 1; --k) {
        const size_t at = FIRST_BLOCK + SLOT_STRIDE * k + 20 + gen() % 260;
        stream.erase(stream.begin() + static_cast<std::ptrdiff_t>(4 * at),
                     stream.begin() + static_cast<std::ptrdiff_t>(4 * at + 4));
    }
    damage_digits(stream, FIRST_BLOCK + SLOT_STRIDE, stream.size() / 4, 0.01, gen);
    expect_same_on_threads(stream, 0, "usual budget");
    const auto whole = read(stream, 1, 0);
    ASSERT_GT(whole->slips_repaired, 20);
    for (const int64_t budget : {int64_t{10000}, int64_t{30000}}) {
        const auto cut = read(stream, 1, budget);
        EXPECT_LT(cut->slips_repaired, whole->slips_repaired) << budget;
        EXPECT_GT(cut->slips_repaired, 0) << budget;
        expect_same_on_threads(stream, budget, "small budget");
    }
}
