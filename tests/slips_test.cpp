// Words lost or inserted inside blocks: where the reader repairs them, and
// that it never passes off a shifted or rotated block as the file.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gf307/outer_code.h"
#include "gf9/inner_code.h"
#include "reader/reader.h"
#include "sweep/campaign.h"
#include "sweep/report.h"
#include "test_support.h"

using namespace vantor;
using vantor_test::encode_stream;
using vantor_test::random_bytes;

namespace {

constexpr size_t FIRST_BLOCK = 84; // leader, header words, frame sequence
size_t block_start(size_t k) { return FIRST_BLOCK + 310 * k; }

enum outcome { EXACT, REFUSED, WRONG };

// With `checked`, the reader may put candidate files to a check that
// accepts the data alone.
outcome read_back(const std::vector<uint8_t> &stream, const std::vector<uint8_t> &data, bool strict = false,
                  reader_result *keep = nullptr, bool checked = false)
{
    auto res = std::make_unique<reader_result>();
    reader_options options{};
    options.strict_inner = strict;
    if (checked) {
        options.check = vantor_test::same_bytes;
        options.check_context = const_cast<std::vector<uint8_t> *>(&data);
    }
    read_stream(res.get(), stream.data(), stream.size(), &options);
    if (keep != nullptr)
        memcpy(static_cast<void *>(keep), res.get(), sizeof *keep);
    if (res->status != decode_status::ok)
        return REFUSED;
    const bool same = res->file_size == data.size() && std::equal(data.begin(), data.end(), res->data);
    return same ? EXACT : WRONG;
}

std::string describe(outcome o) { return o == EXACT ? "exact" : o == REFUSED ? "refused" : "WRONG"; }

void lose(std::vector<uint8_t> &s, size_t word)
{
    s.erase(s.begin() + static_cast<std::ptrdiff_t>(4 * word), s.begin() + static_cast<std::ptrdiff_t>(4 * word + 4));
}

void insert(std::vector<uint8_t> &s, size_t word, uint32_t value)
{
    const uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    s.insert(s.begin() + static_cast<std::ptrdiff_t>(4 * word), b, b + 4);
}

// Each digit changed with probability `rate` to one of the other eight.
void damage_digits(std::vector<uint8_t> &s, double rate, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::bernoulli_distribution hit(rate);
    for (size_t i = 0; i < s.size() / 4; ++i) {
        uint32_t w = static_cast<uint32_t>(s[4 * i]) | static_cast<uint32_t>(s[4 * i + 1]) << 8 |
                     static_cast<uint32_t>(s[4 * i + 2]) << 16 | static_cast<uint32_t>(s[4 * i + 3]) << 24;
        int32_t d[8];
        unpack_word(d, w);
        for (int32_t &digit : d)
            if (hit(gen))
                digit = (digit + 1 + static_cast<int32_t>(gen() % 8)) % 9;
        w = pack_word(d, d + 4);
        for (size_t b = 0; b < 4; ++b)
            s[4 * i + b] = static_cast<uint8_t>(w >> (8 * b));
    }
}

// A file of two and a half blocks at a level: the first block with the file
// header, a middle block of bytes only, a last block that ends in fill.
std::vector<uint8_t> three_block_file(int32_t level, uint32_t seed)
{
    const size_t per_block = static_cast<size_t>(306 - LEVEL_PARITY[level]);
    return random_bytes(2 * per_block + per_block / 2, seed);
}

} // namespace

// One word lost or inserted at every position of the first, a middle and the
// last block, at every level, the strict and the soft decision: the file
// comes back exactly. A lost first or last word leaves a block exactly its
// own rotation with one word missing; only the file's layout (the header of
// the first block, the fill of the last, bytes where bytes belong) can tell
// them apart, and where it cannot, the block is refused.
TEST(Slips, OneWordLostOrInsertedAnywhere)
{
    for (int32_t level = 0; level < 4; ++level) {
        const auto data = three_block_file(level, 70 + static_cast<uint32_t>(level));
        const auto clean = encode_stream(level, "slip.bin", data);
        for (size_t k = 0; k < 3; ++k)
            for (size_t at = 0; at <= 306; ++at) {
                const bool end_word = at == 0 || at == 305;
                for (bool strict : {false, true}) {
                    SCOPED_TRACE("level " + std::to_string(level) + " block " + std::to_string(k + 1) + " word " +
                                 std::to_string(at) + (strict ? " strict" : " soft"));
                    if (at < 306) {
                        auto lost = clean;
                        lose(lost, block_start(k) + at);
                        const outcome o = read_back(lost, data, strict);
                        if (end_word && k > 0)
                            EXPECT_NE(o, WRONG);
                        else
                            EXPECT_EQ(o, EXACT) << "lost: " << describe(o);
                    }
                    auto inserted = clean;
                    insert(inserted, block_start(k) + at, symbol_word_table[(at * 37 + 11) % 307]);
                    const outcome o = read_back(inserted, data, strict);
                    EXPECT_EQ(o, EXACT) << "inserted: " << describe(o);
                }
            }
    }
}

// A lost word in a file of two bytes, whose one block is nearly all fill:
// every place the word could have been lost from gives the same block.
TEST(Slips, LostWordInASmallFile)
{
    const std::vector<uint8_t> data = {0x41, 0x42};
    const auto clean = encode_stream(3, "ab", data);
    for (size_t at = 0; at < 306; ++at) {
        auto lost = clean;
        lose(lost, block_start(0) + at);
        EXPECT_EQ(read_back(lost, data), EXACT) << "word " << at;
    }
}

// With 1 % of the digits wrong as well, a slip three or more words from
// either end of the block is still repaired.
TEST(Slips, RepairedAmidDigitErrors)
{
    for (int32_t level = 0; level < 4; ++level) {
        const auto data = three_block_file(level, 80 + static_cast<uint32_t>(level));
        const auto clean = encode_stream(level, "noisy.bin", data);
        for (size_t at : {size_t{3}, size_t{10}, size_t{60}, size_t{153}, size_t{250}, size_t{302}})
            for (size_t k = 0; k < 3; ++k) {
                SCOPED_TRACE("level " + std::to_string(level) + " block " + std::to_string(k + 1) + " word " +
                             std::to_string(at));
                const uint32_t seed = static_cast<uint32_t>(1000 * level + 10 * at + k);
                auto lost = clean;
                lose(lost, block_start(k) + at);
                damage_digits(lost, 0.01, seed);
                EXPECT_EQ(read_back(lost, data), EXACT) << "lost";
                auto inserted = clean;
                insert(inserted, block_start(k) + at, static_cast<uint32_t>(seed * 2654435761u % 43046721u));
                damage_digits(inserted, 0.01, seed + 1);
                EXPECT_EQ(read_back(inserted, data), EXACT) << "inserted";
            }
    }
}

// A word lost d words before a block's end and another inserted d words
// after its start keep the block at 306 words; laid as they stand, its
// words decode to its rotation with 2d + 1 corrections. Near the ends the
// words alone cannot tell the block from its rotation with a word or two
// wrong, and the block must be refused, never rotated; with a check of the
// file it comes back. From d = 5 on it is repaired; and the same the other
// way round (inserted near the end, lost near the start).
TEST(Slips, LostAndInsertedInOneBlock)
{
    for (int32_t level = 0; level < 4; ++level) {
        const auto data = three_block_file(level, 90 + static_cast<uint32_t>(level));
        const auto clean = encode_stream(level, "pair.bin", data);
        for (size_t d :
             {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{8}, size_t{20}, size_t{40}, size_t{100}})
            for (bool lost_first : {false, true}) {
                SCOPED_TRACE("level " + std::to_string(level) + " d " + std::to_string(d) +
                             (lost_first ? " lost near the start" : " inserted near the start"));
                auto stream = clean;
                const size_t k = 1;
                const uint32_t extra = symbol_word_table[(d * 53 + 7) % 307];
                if (lost_first) {
                    insert(stream, block_start(k) + 305 - d, extra); // before the last d words
                    lose(stream, block_start(k) + d);
                } else {
                    lose(stream, block_start(k) + 305 - d);
                    insert(stream, block_start(k) + d, extra);
                }
                const outcome o = read_back(stream, data);
                if (d >= 5) {
                    EXPECT_EQ(o, EXACT) << describe(o);
                } else {
                    EXPECT_NE(o, WRONG);
                    const outcome checked = read_back(stream, data, false, nullptr, true);
                    EXPECT_EQ(checked, EXACT) << describe(checked);
                }
            }
    }
}

// Two words lost, or two inserted, in one block, 100 or more words apart (a
// lost first word is the exception above: repaired or refused).
TEST(Slips, TwoOfAKindInOneBlock)
{
    for (int32_t level = 0; level < 4; ++level) {
        const auto data = three_block_file(level, 95 + static_cast<uint32_t>(level));
        const auto clean = encode_stream(level, "two.bin", data);
        for (const auto &[a, b] : {std::pair<size_t, size_t>{10, 110}, {50, 250}, {100, 300}, {1, 200}, {0, 200}}) {
            SCOPED_TRACE("level " + std::to_string(level) + " words " + std::to_string(a) + " and " +
                         std::to_string(b));
            auto lost = clean;
            lose(lost, block_start(1) + b);
            lose(lost, block_start(1) + a);
            if (a == 0) {
                EXPECT_NE(read_back(lost, data), WRONG) << "lost";
            } else {
                EXPECT_EQ(read_back(lost, data), EXACT) << "lost";
            }
            auto inserted = clean;
            insert(inserted, block_start(1) + b, symbol_word_table[17]);
            insert(inserted, block_start(1) + a, symbol_word_table[201]);
            EXPECT_EQ(read_back(inserted, data), EXACT) << "inserted";
        }
    }
}

// A word lost or inserted in the fixed words: a header word, any word of the
// first frame sequence or of one between blocks. The block before and the
// block after a frame sequence that lost or gained a word are both whole.
TEST(Slips, InTheFixedWords)
{
    for (int32_t level = 0; level < 4; ++level) {
        const auto data = three_block_file(level, 60 + static_cast<uint32_t>(level));
        const auto clean = encode_stream(level, "fixed.bin", data);
        std::vector<size_t> places;
        for (size_t i = 72; i < FIRST_BLOCK; ++i) // the last leader words, the header words, the first frame
            places.push_back(i);
        for (size_t k = 0; k < 2; ++k)
            for (size_t j = 306; j < 310; ++j)
                places.push_back(block_start(k) + j);
        for (size_t at : places) {
            SCOPED_TRACE("level " + std::to_string(level) + " word " + std::to_string(at));
            auto lost = clean;
            lose(lost, at);
            EXPECT_EQ(read_back(lost, data), EXACT) << "lost";
            auto inserted = clean;
            insert(inserted, at, static_cast<uint32_t>((at * 2654435761u) % 43046721u));
            EXPECT_EQ(read_back(inserted, data), EXACT) << "inserted";
        }
    }
}

// Random streams with one or two words lost or inserted anywhere (in a
// block, in the fixed words, two in one block), digit errors besides, read
// by both decisions: whatever is refused, no file comes back wrong.
TEST(Slips, RandomSlipsNeverGiveAWrongFile)
{
    int exact = 0;
    for (uint32_t t = 0; t < 1200; ++t) {
        std::mt19937 gen(t);
        const int32_t level = static_cast<int32_t>(gen() % 4);
        const auto data = random_bytes(1 + gen() % 1500, 500 + t);
        auto s = encode_stream(level, "random.bin", data);
        const size_t blocks = (s.size() / 4 - 127) / 310;
        const bool one_block = gen() % 2 == 0;
        const size_t block = block_start(gen() % blocks);
        const int slips = 1 + static_cast<int>(gen() % 2);
        std::string what;
        for (int j = 0; j < slips; ++j) {
            const size_t words = s.size() / 4;
            const size_t at = std::min(words - 1, one_block ? block + gen() % 312 : gen() % words);
            if (gen() % 2) {
                lose(s, at);
                what += " lost " + std::to_string(at);
            } else {
                insert(s, at, gen() % 2 ? symbol_word_table[gen() % 307] : gen() % 43046721);
                what += " inserted " + std::to_string(at);
            }
        }
        damage_digits(s, 0.01 * (gen() % 4), t);
        const bool strict = gen() % 4 == 0;
        const outcome o = read_back(s, data, strict);
        ASSERT_NE(o, WRONG) << "trial " << t << " level " << level << (strict ? " strict" : " soft") << ":" << what;
        exact += o == EXACT;
    }
    EXPECT_GT(exact, 1000);
}

// On a stream with many wrong words and no slip, a wrong word at either end
// of a block is one more wrong word, not the trace of a pair of slips: the
// file still comes back exactly.
TEST(Slips, AWrongWordAtABlockEndAmidDigitErrorsIsJustAnError)
{
    for (int32_t level : {0, 3})
        for (size_t position : {size_t{0}, size_t{1}, size_t{304}, size_t{305}}) {
            SCOPED_TRACE("level " + std::to_string(level) + " position " + std::to_string(position));
            const auto data = three_block_file(level, 120 + static_cast<uint32_t>(level));
            auto stream = encode_stream(level, "end.bin", data);
            damage_digits(stream, 0.004, 121 + static_cast<uint32_t>(position));
            lose(stream, block_start(1) + position);
            insert(stream, block_start(1) + position, symbol_word_table[(position * 31 + 5) % 307]);
            const outcome o = read_back(stream, data);
            EXPECT_EQ(o, EXACT) << describe(o);
        }
}

// A word lost in a block followed by a frame sequence with two of its words
// unreadable, among unreadable words everywhere: the frame sequence is too
// far from what it should be to be found, and a walk that assumes it where
// a whole block would end lays the next block one word late. Read as it then
// stands, that block is its own turn with its last word unreadable. Neither
// block may come back wrong, and the frame sequence is found where it is.
TEST(Slips, LostWordBeforeAFrameSequenceWithUnreadableWords)
{
    int exact = 0;
    const int trials = 24;
    for (int t = 0; t < trials; ++t) {
        SCOPED_TRACE("trial " + std::to_string(t));
        const int32_t level = t % 2 == 0 ? 3 : 2;
        const auto data = random_bytes(6000 + 97 * static_cast<size_t>(t), 130 + static_cast<uint32_t>(t));
        auto stream = encode_stream(level, "frame.bin", data);
        std::mt19937 gen(140 + static_cast<uint32_t>(t));
        std::bernoulli_distribution unreadable(level == 3 ? 0.2 : 0.1);
        for (size_t i = 0; i < stream.size() / 4; ++i)
            if (unreadable(gen))
                std::fill_n(stream.begin() + static_cast<std::ptrdiff_t>(4 * i), 4, uint8_t{0xFF});
        const size_t k = 4 + static_cast<size_t>(t) % 6;
        const size_t frame = block_start(k) + 306;
        for (size_t j = 0; j < 4; ++j) // F0 and F3 as sent, F1 and F2 unreadable
            if (j == 1 || j == 2)
                std::fill_n(stream.begin() + static_cast<std::ptrdiff_t>(4 * (frame + j)), 4, uint8_t{0xFF});
        lose(stream, block_start(k) + 100 + static_cast<size_t>(t) * 7);
        const outcome o = read_back(stream, data);
        ASSERT_NE(o, WRONG);
        exact += o == EXACT;
    }
    EXPECT_EQ(exact, trials);
}

// Trials of the campaigns that once came back wrong: a word lost among
// unreadable words (in a block, or beside frame sequences of unreadable
// words that the walk then laid a word off, or beside a frame sequence that
// lost a word among unreadable ones, where a block laid a word early reads
// as well as the block as sent), three slips in one block, and the pair at
// a block's ends. None may come back wrong; the pair, and the block that
// either placement explains, come back exactly when the reader may check
// the file.
TEST(Slips, CampaignTrialsThatOnceCameBackWrong)
{
    struct Case {
        int32_t campaign;
        int64_t trial;
        uint64_t seed = 1;
    };
    const Case cases[] = {
        {CAMPAIGN_SLIP_MIXED, 809},     {CAMPAIGN_SLIP_MIXED, 997},    {CAMPAIGN_SLIP_MIXED, 1084},
        {CAMPAIGN_SLIP_MIXED, 1280},    {CAMPAIGN_SLIP_MIXED, 16621},  {CAMPAIGN_THREE_SLIPS, 3006},
        {CAMPAIGN_THREE_SLIPS, 9381},   {CAMPAIGN_THREE_SLIPS, 10615}, {CAMPAIGN_THREE_SLIPS, 10755},
        {CAMPAIGN_END_PAIR, 3},         {CAMPAIGN_END_PAIR, 4},        {CAMPAIGN_END_PAIR, 7},
        {CAMPAIGN_SLIP_MIXED, 4583, 7},
    };
    sweep_workspace ws;
    sweep_workspace_init(&ws);
    std::vector<uint8_t> file;
    const campaign_reader_setup checked = [&](reader_options *options, const uint8_t *data, uint32_t size) {
        file.assign(data, data + size);
        options->check = vantor_test::same_bytes;
        options->check_context = &file;
    };
    for (const Case &c : cases) {
        const campaign_trial t = plan_campaign_trial(c.campaign, c.seed, c.trial);
        SCOPED_TRACE(campaign_trial_text(t));
        EXPECT_NE(run_campaign_trial(&ws, t, nullptr).result, TRIAL_WRONG);
        if (c.campaign == CAMPAIGN_END_PAIR || c.seed != 1) {
            EXPECT_EQ(run_campaign_trial(&ws, t, checked).result, TRIAL_EXACT);
        }
    }
}
