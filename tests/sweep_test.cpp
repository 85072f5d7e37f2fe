// The reliability sweep: the theory against independent computations, the
// judgement of a trial and of its blocks, the burst search, and a small run
// of vantor-sweep.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "channel/channel.h"
#include "driver/driver.h"
#include "driver/run_state.h"
#include "gf9/inner_code.h"
#include "reader/reader.h"
#include "stream/stream.h"
#include "sweep/report.h"
#include "sweep/sweep.h"
#include "sweep/theory.h"
#include "sweep/trial_steps.h"
#include "test_support.h"

using namespace vantor;
using namespace vantor_test;

namespace {

// P(X > k) for X ~ Binomial(n, q), term by term in logs.
double binomial_tail(int32_t n, double q, int32_t k)
{
    double tail = 0.0;
    for (int32_t i = k + 1; i <= n; ++i)
        tail += std::exp(std::lgamma(n + 1.0) - std::lgamma(i + 1.0) - std::lgamma(n - i + 1.0) + i * std::log(q) +
                         (n - i) * std::log1p(-q));
    return tail;
}

const inner_pattern_table &pattern_table()
{
    static const auto table = [] {
        auto t = std::make_unique<inner_pattern_table>();
        build_inner_pattern_table(t.get());
        return t;
    }();
    return *table;
}

using csv_rows = std::vector<std::map<std::string, std::string>>;

csv_rows parse_csv(const std::string &text)
{
    std::istringstream in(text);
    std::string line;
    std::vector<std::string> header;
    csv_rows rows;
    auto split = [](const std::string &l) {
        std::vector<std::string> cells;
        std::stringstream ss(l);
        std::string cell;
        while (std::getline(ss, cell, ','))
            cells.push_back(cell);
        return cells;
    };
    if (std::getline(in, line))
        header = split(line);
    while (std::getline(in, line)) {
        const auto cells = split(line);
        EXPECT_EQ(cells.size(), header.size()) << line;
        std::map<std::string, std::string> row;
        for (size_t i = 0; i < header.size() && i < cells.size(); ++i)
            row[header[i]] = cells[i];
        rows.push_back(row);
    }
    return rows;
}

std::string text_of(const std::string &path)
{
    const auto bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

run_result sweep_cli(const temp_dir &dir, std::vector<std::string> args)
{
    args.insert(args.begin(), VANTOR_SWEEP_BINARY);
    return run_program(args, dir.path());
}

std::vector<uint8_t> encoded(int32_t level, const std::vector<uint8_t> &data)
{
    std::vector<uint8_t> out(4 * stream_word_count(MAX_BLOCKS));
    size_t length = 0;
    EXPECT_EQ(encode_to_memory(&redundancy_levels[level], SWEEP_FILE_NAME, data.data(),
                               static_cast<uint32_t>(data.size()), out.data(), out.size(), &length),
              STATUS_OK);
    out.resize(length);
    return out;
}

// Byte offset of block k's words in a stream file without damage.
size_t block_start(int32_t k) { return 4 * (84 + 310 * static_cast<size_t>(k)); }

// One decoder's lines of a points file.
csv_rows decoder_rows(const csv_rows &rows, const std::string &decoder)
{
    csv_rows out;
    for (const auto &row : rows)
        if (row.at("decoder") == decoder)
            out.push_back(row);
    return out;
}

} // namespace

// The table counts every received word near a codeword once; sampling error
// patterns at random and decoding them must give the same shares.
TEST(SweepTheory, InnerPatternSharesAgreeWithSampledDecoding)
{
    const inner_pattern_table &t = pattern_table();
    for (const inner_pattern_shares *s : {&t.bytes, &t.symbols})
        for (int32_t w = 0; w <= 8; ++w) {
            SCOPED_TRACE(w);
            EXPECT_EQ(s->correct[w], w <= 2 ? 1.0 : 0.0); // bounded-distance decoding, radius 2
            EXPECT_NEAR(s->correct[w] + s->wrong[w] + s->erased[w], 1.0, 1e-12);
            EXPECT_LT(s->wrong[w], 0.05);
            if (w >= 3) {
                EXPECT_GT(s->wrong[w], 0.001);
            }
        }

    channel_rng rng;
    rng_seed(&rng, 11);
    const int32_t samples = 60000;
    for (const int32_t w : {3, 4, 8}) {
        SCOPED_TRACE(w);
        int32_t wrong = 0;
        for (int32_t n = 0; n < samples; ++n) {
            const int32_t sent = static_cast<int32_t>(rng_next(&rng) % 256);
            int32_t d[8];
            unpack_word(d, symbol_word_table[static_cast<size_t>(sent)]);
            int32_t places[8] = {0, 1, 2, 3, 4, 5, 6, 7};
            for (int32_t k = 0; k < w; ++k) {
                const int32_t j = k + static_cast<int32_t>(rng_next(&rng) % static_cast<uint64_t>(8 - k));
                std::swap(places[k], places[j]);
                d[places[k]] = (d[places[k]] + 1 + static_cast<int32_t>(rng_next(&rng) % 8)) % 9;
            }
            int32_t digits = 0;
            const int32_t read = word_symbol(pack_word(d, d + 4), &digits);
            ASSERT_NE(read, sent);
            wrong += read >= 0;
        }
        const double p = t.bytes.wrong[w];
        EXPECT_NEAR(static_cast<double>(wrong) / samples, p, 5 * std::sqrt(p * (1 - p) / samples));
    }
}

TEST(SweepTheory, BlockFailureIsTheBinomialTail)
{
    for (const int32_t r : {32, 64, 128, 214})
        for (const double q : {0.01, 0.1, 0.3, 0.6}) {
            SCOPED_TRACE(std::to_string(r) + " " + std::to_string(q));
            // Erasures only: more than r of 306.
            const word_outcome erased{1.0 - q, 0.0, q};
            const double expected = binomial_tail(306, q, r);
            EXPECT_NEAR(block_failure(r, r, erased, erased), expected, 1e-9 * expected + 1e-300);
            // Errors only: more than r / 2 of 306.
            const word_outcome wrong{1.0 - q, q, 0.0};
            const double errors = binomial_tail(306, q, r / 2);
            EXPECT_NEAR(block_failure(r, r, wrong, wrong), errors, 1e-9 * errors + 1e-300);
            // Erasures at the data positions only: more than r of 306 - r.
            const word_outcome clean{1.0, 0.0, 0.0};
            const double data = binomial_tail(306 - r, q, r);
            EXPECT_NEAR(block_failure(r, r, erased, clean), data, 1e-9 * data + 1e-300);
        }
    // A file of N blocks comes back when each does.
    EXPECT_NEAR(file_success(0.01, 100), std::pow(0.99, 100), 1e-12);
    EXPECT_EQ(file_success(1.0, 3), 0.0);
    EXPECT_EQ(file_success(0.0, 714), 1.0);
}

TEST(SweepTrials, ClassifiesWhatTheReaderReturns)
{
    const auto data = random_bytes(500, 12);
    auto res = std::make_unique<reader_result>();
    auto set_ok = [&] {
        res->status = decode_status::ok;
        res->file_size = 500;
        res->name_length = static_cast<int32_t>(strlen(SWEEP_FILE_NAME));
        memcpy(res->name, SWEEP_FILE_NAME, strlen(SWEEP_FILE_NAME) + 1);
        memcpy(res->data, data.data(), data.size());
    };
    struct Case {
        const char *label;
        void (*spoil)(reader_result &);
        int32_t expected;
    };
    const Case cases[] = {
        {"exact", [](reader_result &) {}, TRIAL_EXACT},
        {"refused", [](reader_result &r) { r.status = decode_status::damaged; }, TRIAL_REFUSED},
        {"no stream", [](reader_result &r) { r.status = decode_status::no_stream; }, TRIAL_NO_STREAM},
        {"last byte", [](reader_result &r) { r.data[499] ^= 1; }, TRIAL_WRONG},
        {"first byte", [](reader_result &r) { r.data[0] ^= 0x80; }, TRIAL_WRONG},
        {"size", [](reader_result &r) { r.file_size = 499; }, TRIAL_WRONG},
        {"name", [](reader_result &r) { r.name[0] = 'S'; }, TRIAL_WRONG},
        {"name length", [](reader_result &r) { r.name_length -= 1; }, TRIAL_WRONG},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        set_ok();
        c.spoil(*res);
        EXPECT_EQ(classify_trial(res.get(), data.data(), 500), c.expected);
    }
}

// Block k's bytes, for every level and a few sizes: the blocks in order
// cover the file once, and the block count is where they run out.
TEST(SweepTrials, BlockBytesTileTheFile)
{
    const int32_t name = static_cast<int32_t>(strlen(SWEEP_FILE_NAME));
    byte_range range{};
    ASSERT_TRUE(block_bytes(0, name, 65535, 32, &range)); // 274 data symbols, 14 of them the header
    EXPECT_EQ(range.first, 0u);
    EXPECT_EQ(range.last, 259u);
    ASSERT_TRUE(block_bytes(1, name, 65535, 32, &range));
    EXPECT_EQ(range.first, 260u);
    EXPECT_EQ(range.last, 533u);
    EXPECT_FALSE(block_bytes(0, name, 0, 32, &range));
    ASSERT_TRUE(block_bytes(0, 80, 65535, 214, &range)); // the longest name at the highest level
    EXPECT_EQ(range.last, 6u);

    for (int32_t level = 0; level < REDUNDANCY_LEVEL_COUNT; ++level)
        for (const uint32_t size : {1u, 77u, 78u, 79u, 2000u, 65535u}) {
            SCOPED_TRACE(std::to_string(level) + " " + std::to_string(size));
            const int32_t r = redundancy_levels[level].parity_count;
            const int32_t blocks = stream_block_count(size, name, r);
            uint32_t next = 0;
            for (int32_t k = 0; k < blocks; ++k) {
                ASSERT_TRUE(block_bytes(k, name, size, r, &range)) << k;
                EXPECT_EQ(range.first, next) << k;
                EXPECT_LE(range.last - range.first + 1, static_cast<uint32_t>(BLOCK_SYMBOLS - r)) << k;
                next = range.last + 1;
            }
            EXPECT_EQ(next, size);
            EXPECT_FALSE(block_bytes(blocks, name, size, r, &range));
        }
}

namespace {

// A reader's result for the file data[0..size) at a level with every block
// decoded, each from where its words stand in a stream without damage.
void set_recovered(reader_result *res, const std::vector<uint8_t> &data, int32_t level)
{
    const uint32_t size = static_cast<uint32_t>(data.size());
    res->status = decode_status::ok;
    res->header_valid = true;
    res->file_size = size;
    res->name_length = static_cast<int32_t>(strlen(SWEEP_FILE_NAME));
    memcpy(res->name, SWEEP_FILE_NAME, strlen(SWEEP_FILE_NAME) + 1);
    memcpy(res->data, data.data(), size);
    for (int32_t k = 0; k < sweep_blocks(level, size); ++k) {
        res->blocks[k].outcome = k % 2 ? block_outcome::clean : block_outcome::corrected;
        res->blocks[k].word_offset = 84 + 310 * k;
        res->blocks[k].words = 306;
    }
}

// The blocks of set_recovered where the words of a stream of 9 blocks went
// when 200 words were inserted before block 3's words and block 5's word 100
// was lost.
void moved_blocks(reader_result &r)
{
    for (int32_t k = 3; k < 9; ++k)
        r.blocks[k].word_offset += 200 - (k > 5);
    r.blocks[5].words = 305;
}

} // namespace

TEST(SweepTrials, JudgesTheBlocksOfAResult)
{
    // Level 20, 2000 bytes: 9 blocks, block 3 carries bytes 712..953.
    const int32_t level = 1;
    const uint32_t size = 2000;
    const int32_t blocks = sweep_blocks(level, size);
    ASSERT_EQ(blocks, 9);
    const auto data = random_bytes(size, 5);
    auto res = std::make_unique<reader_result>();
    struct Case {
        const char *label;
        void (*spoil)(reader_result &);
        block_tally expected;
    };
    const Case cases[] = {
        {"all right", [](reader_result &) {}, {9, 0, 0}},
        {"a byte of block 3", [](reader_result &r) { r.data[800] ^= 4; }, {9, 1, 0}},
        {"first and last byte", [](reader_result &r) { r.data[0] ^= 1, r.data[1999] ^= 1; }, {9, 2, 0}},
        {"block 3 lost",
         [](reader_result &r) { r.data[800] ^= 4, r.blocks[3].outcome = block_outcome::uncorrectable; },
         {8, 0, 0}},
        {"block 8 missing", [](reader_result &r) { r.blocks[8].outcome = block_outcome::missing; }, {8, 0, 0}},
        {"block 5 not reported, read from no words", [](reader_result &r) { r.blocks[5] = block_record{}; }, {8, 0, 0}},
        {"block 2 read from block 3's words", [](reader_result &r) { r.blocks[2].word_offset += 310; }, {9, 0, 1}},
        {"size in the header", [](reader_result &r) { r.file_size = 1999; }, {9, 1, 0}},
        {"name in the header", [](reader_result &r) { r.name[8] = 'x'; }, {9, 1, 0}},
        {"no header", [](reader_result &r) { r.header_valid = false; }, {9, 1, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        set_recovered(res.get(), data, level);
        c.spoil(*res);
        const block_tally t = judge_blocks(res.get(), data.data(), size, level);
        EXPECT_EQ(t.decoded, c.expected.decoded);
        EXPECT_EQ(t.wrong, c.expected.wrong);
        EXPECT_EQ(t.misplaced, c.expected.misplaced);
    }
}

// Streams with one block taken from another file's stream, a codeword that
// the outer code accepts as it is: with other bytes the wrong file comes
// back as recovered, the block counted wrong; from a shorter file with the
// same bytes before its end, fill symbols stand where bytes belong, the
// reader does not take that codeword for the block, and the file is
// refused.
TEST(SweepTrials, ReadTrialFindsABlockOfAnotherFile)
{
    const int32_t level = 1;
    const uint32_t size = 2000;
    const auto data = random_bytes(size, 8);
    const auto stream = encoded(level, data);
    auto other = data;
    other[1000] ^= 0x55;                                                  // block 4 (bytes 954..1195)
    const std::vector<uint8_t> shorter(data.begin(), data.begin() + 700); // its block 2 ends in fill at byte 700

    struct Case {
        const char *label;
        std::vector<uint8_t> from;
        int32_t block;
        int32_t result;
        int32_t decoded;
        int32_t wrong;
    };
    const Case cases[] = {
        {"same size, other bytes", encoded(level, other), 4, TRIAL_WRONG, 9, 1},
        {"shorter file", encoded(level, shorter), 2, TRIAL_REFUSED, 8, 0},
    };
    sweep_workspace ws;
    sweep_workspace_init(&ws);
    memcpy(ws.data.data(), data.data(), size);
    for (const Case &c : cases)
        for (int32_t decoder = 0; decoder < SWEEP_DECODERS; ++decoder) {
            SCOPED_TRACE(std::string(c.label) + " " + decoder_name(decoder));
            memcpy(ws.damaged.data(), stream.data(), stream.size());
            trial_outcome t = read_trial(&ws, stream.size(), decoder, level, size);
            EXPECT_EQ(t.result, TRIAL_EXACT);
            EXPECT_EQ(t.blocks.decoded, 9);
            EXPECT_EQ(t.blocks.wrong, 0);

            memcpy(ws.damaged.data() + block_start(c.block), c.from.data() + block_start(c.block), 4 * 306);
            t = read_trial(&ws, stream.size(), decoder, level, size);
            EXPECT_EQ(t.result, c.result);
            EXPECT_EQ(t.blocks.decoded, c.decoded);
            EXPECT_EQ(t.blocks.wrong, c.wrong);
            EXPECT_EQ(t.blocks.misplaced, 0);
        }
}

TEST(SweepTrials, TrialsDependOnTheirNumberOnly)
{
    sweep_workspace ws;
    sweep_workspace_init(&ws);
    for (int32_t decoder = 0; decoder < SWEEP_DECODERS; ++decoder) {
        SCOPED_TRACE(decoder_name(decoder));
        const trial_outcome clean = run_trial(&ws, SWEEP_DIGIT_ERRORS, 0, 0.0, 1000, 1, 0, decoder);
        EXPECT_EQ(clean.result, TRIAL_EXACT);
        EXPECT_EQ(clean.blocks.decoded, sweep_blocks(0, 1000));
        EXPECT_EQ(run_trial(&ws, SWEEP_WORD_ERASURES, 3, 0.01, 1000, 1, 0, decoder).result, TRIAL_EXACT);
        EXPECT_NE(run_trial(&ws, SWEEP_DIGIT_ERRORS, 0, 0.5, 1000, 1, 0, decoder).result, TRIAL_EXACT);
    }

    // The same points on 1 and 4 threads, in one call or in two, and the
    // strict decoder's counts the same whether the soft one reads the same
    // copies or not.
    auto points_at = [](std::vector<double> rates) {
        std::vector<sweep_point> points;
        for (const double rate : rates)
            points.push_back(sweep_point{SWEEP_DIGIT_ERRORS, 0, rate, 0, {}});
        return points;
    };
    auto one = points_at({0.11, 0.12, 0.13});
    auto four = one;
    const std::vector<int64_t> eight(3, 8);
    const std::vector<int64_t> mixed = {3, 8, 5};
    const std::vector<int32_t> both = {DECODER_STRICT, DECODER_SOFT};
    extend_points(one.data(), eight.data(), 3, 5000, 7, 1, {DECODER_STRICT});
    extend_points(four.data(), mixed.data(), 3, 5000, 7, 4, both);
    extend_points(four.data(), eight.data(), 3, 5000, 7, 4, both);
    const int64_t blocks = sweep_blocks(0, 5000);
    int64_t exact = 0;
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(four[i].trials, 8);
        EXPECT_EQ(one[i].trials, 8);
        const decoder_counts &a = one[i].by[DECODER_STRICT];
        const decoder_counts &b = four[i].by[DECODER_STRICT];
        for (int32_t k = 0; k < TRIAL_RESULTS; ++k)
            EXPECT_EQ(b.results[k], a.results[k]) << k;
        EXPECT_EQ(b.blocks_decoded, a.blocks_decoded);
        EXPECT_EQ(b.blocks_wrong, a.blocks_wrong);
        EXPECT_EQ(one[i].by[DECODER_SOFT].blocks_decoded, 0); // not run
        for (const decoder_counts *c : {&four[i].by[DECODER_STRICT], &four[i].by[DECODER_SOFT]}) {
            EXPECT_EQ(c->results[TRIAL_WRONG], 0);
            EXPECT_EQ(c->blocks_wrong_in_recovered, 0);
            EXPECT_EQ(c->results[TRIAL_EXACT] + c->results[TRIAL_REFUSED] + c->results[TRIAL_NO_STREAM], 8);
            EXPECT_GE(c->blocks_decoded, c->results[TRIAL_EXACT] * blocks);
            EXPECT_LE(c->blocks_decoded, 8 * blocks);
        }
        exact += a.results[TRIAL_EXACT];
    }
    EXPECT_GT(exact, 0);  // the rates lie on the cliff of level 10:
    EXPECT_LT(exact, 24); // some files come back, not all
}

TEST(SweepTrials, LongestUnreadableBurstIsTheParityCountLessTheMargin)
{
    sweep_workspace ws;
    sweep_workspace_init(&ws);
    for (int32_t level = 0; level < REDUNDANCY_LEVEL_COUNT; ++level)
        for (int32_t decoder = 0; decoder < SWEEP_DECODERS; ++decoder) {
            SCOPED_TRACE(std::to_string(level) + " " + decoder_name(decoder));
            EXPECT_EQ(longest_erased_burst(&ws, level, 3000, 1, decoder),
                      redundancy_levels[level].parity_count - READER_DECODE_MARGIN);
        }
}

// Each word draws the same number at every rate, so the words lost, or the
// words inserted with their places and values, at one rate are among those
// at a higher one; the words that pass keep their order and say where they
// came from. Slips among unreadable words lose half their slips' words and
// insert a word before the other half.
TEST(SweepSlips, DamageAtAHigherRateIsASuperset)
{
    const std::vector<uint8_t> in = random_bytes(4 * 20000, 3);
    const size_t words = in.size() / 4;
    std::vector<uint8_t> out(2 * in.size());
    std::vector<int32_t> origin(2 * words);
    struct Case {
        int32_t kind;
        double lost;     // of the rate
        double inserted; // of the rate
    };
    for (const Case c : {Case{SWEEP_LOST_WORDS, 1.0, 0.0}, Case{SWEEP_INSERTED_WORDS, 0.0, 1.0},
                         Case{SWEEP_SLIPS_ERASURES, 0.5, 0.5}}) {
        const int32_t kind = c.kind;
        SCOPED_TRACE(kind);
        std::set<size_t> before_lost;
        std::set<std::pair<size_t, uint32_t>> before_inserted; // (the sent word it stands before, value)
        for (const double rate : {0.0, 0.001, 0.01, 0.05}) {
            SCOPED_TRACE(rate);
            const size_t length = send_slips(out.data(), origin.data(), in.data(), in.size(), kind, rate, 77);
            ASSERT_EQ(length % 4, 0u);
            const auto got = words_of(std::vector<uint8_t>(out.begin(), out.begin() + static_cast<long>(length)));
            const auto sent = words_of(in);
            std::set<size_t> lost;
            std::set<std::pair<size_t, uint32_t>> inserted;
            size_t next = 0; // the sent word expected next
            for (size_t j = 0; j < got.size(); ++j) {
                if (origin[j] < 0) {
                    // A word goes in before a sent word that passes, the next one.
                    EXPECT_LE(got[j], CHANNEL_WORD_MAX);
                    ASSERT_LT(j + 1, got.size());
                    EXPECT_GE(origin[j + 1], 0);
                    inserted.insert({static_cast<size_t>(origin[j + 1]), got[j]});
                    continue;
                }
                const size_t i = static_cast<size_t>(origin[j]);
                ASSERT_GE(i, next) << j;
                for (; next < i; ++next)
                    lost.insert(next);
                EXPECT_EQ(got[j], sent[i]) << j;
                next = i + 1;
            }
            for (; next < words; ++next)
                lost.insert(next);
            const double n = static_cast<double>(words);
            EXPECT_NEAR(static_cast<double>(lost.size()), c.lost * rate * n, 5 * std::sqrt(c.lost * rate * n) + 1e-9);
            EXPECT_NEAR(static_cast<double>(inserted.size()), c.inserted * rate * n,
                        5 * std::sqrt(c.inserted * rate * n) + 1e-9);
            EXPECT_TRUE(std::includes(lost.begin(), lost.end(), before_lost.begin(), before_lost.end()));
            EXPECT_TRUE(
                std::includes(inserted.begin(), inserted.end(), before_inserted.begin(), before_inserted.end()));
            before_lost = lost;
            before_inserted = inserted;
        }
    }
}

// Words lost or inserted move the blocks in the damaged stream: a block read
// from its own words wherever they went is judged by its bytes, a block read
// from another block's words, or from words inserted, is misplaced.
TEST(SweepSlips, JudgesBlocksWhereSlipsMovedThem)
{
    // Level 20, 2000 bytes: 9 blocks; the sent stream has 127 + 310 * 9 words.
    const int32_t level = 1;
    const uint32_t size = 2000;
    const auto data = random_bytes(size, 5);
    const int32_t sent_words = 127 + 310 * 9;
    // 200 words inserted before block 3's words, and block 5's word 100 lost.
    std::vector<int32_t> sent;
    for (int32_t i = 0; i < sent_words; ++i) {
        if (i == 84 + 310 * 3)
            sent.insert(sent.end(), 200, -1);
        if (i != 84 + 310 * 5 + 100)
            sent.push_back(i);
    }
    const word_origin origin{sent.data(), static_cast<int64_t>(sent.size())};
    auto res = std::make_unique<reader_result>();
    struct Case {
        const char *label;
        void (*spoil)(reader_result &);
        block_tally expected;
    };
    const Case cases[] = {
        {"every block from its words", [](reader_result &r) { moved_blocks(r); }, {9, 0, 0}},
        {"block 5 one word early", [](reader_result &r) { moved_blocks(r), r.blocks[5].word_offset -= 1; }, {9, 0, 0}},
        {"a byte of block 6", [](reader_result &r) { moved_blocks(r), r.data[1500] ^= 1; }, {9, 1, 0}},
        {"block 4 from block 5's words",
         [](reader_result &r) { moved_blocks(r), r.blocks[4].word_offset = r.blocks[5].word_offset; },
         {9, 0, 1}},
        {"block 3 from the inserted words",
         [](reader_result &r) { moved_blocks(r), r.blocks[3].word_offset -= 200; },
         {9, 0, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        set_recovered(res.get(), data, level);
        c.spoil(*res);
        const block_tally t = judge_blocks(res.get(), data.data(), size, level, &origin);
        EXPECT_EQ(t.decoded, c.expected.decoded);
        EXPECT_EQ(t.wrong, c.expected.wrong);
        EXPECT_EQ(t.misplaced, c.expected.misplaced);
    }
    // Taken for words in their places, the blocks after the inserted words
    // would lie mostly elsewhere.
    set_recovered(res.get(), data, level);
    moved_blocks(*res);
    EXPECT_EQ(judge_blocks(res.get(), data.data(), size, level).misplaced, 6);
}

// Words inserted before the leader move every block; the reader skips them,
// and with the words' origins the sweep still finds each block read from its
// own words.
TEST(SweepSlips, ReadTrialFollowsTheWordsOfAShiftedStream)
{
    const int32_t level = 1;
    const uint32_t size = 2000;
    const auto data = random_bytes(size, 8);
    const auto stream = encoded(level, data);
    const size_t words = stream.size() / 4;
    sweep_workspace ws;
    sweep_workspace_init(&ws);
    memcpy(ws.data.data(), data.data(), size);
    const auto garbage = random_bytes(4 * 200, 9);
    for (size_t j = 0; j < 200; ++j) {
        const uint32_t w = (garbage[4 * j] | garbage[4 * j + 1] << 8 | garbage[4 * j + 2] << 16 |
                            static_cast<uint32_t>(garbage[4 * j + 3]) << 24) %
                           (CHANNEL_WORD_MAX + 1);
        memcpy(ws.damaged.data() + 4 * j, &w, 4); // little-endian, as the stream's words
        ws.origin[j] = -1;
    }
    memcpy(ws.damaged.data() + 4 * 200, stream.data(), stream.size());
    for (size_t i = 0; i < words; ++i)
        ws.origin[200 + i] = static_cast<int32_t>(i);
    const size_t length = stream.size() + 4 * 200;
    for (int32_t decoder = 0; decoder < SWEEP_DECODERS; ++decoder) {
        SCOPED_TRACE(decoder_name(decoder));
        trial_outcome t = read_trial(&ws, length, decoder, level, size, true);
        EXPECT_EQ(t.result, TRIAL_EXACT);
        EXPECT_EQ(t.blocks.decoded, 9);
        EXPECT_EQ(t.blocks.wrong, 0);
        EXPECT_EQ(t.blocks.misplaced, 0);
        t = read_trial(&ws, length, decoder, level, size, false); // taken for words in their places
        EXPECT_EQ(t.result, TRIAL_EXACT);
        EXPECT_EQ(t.blocks.misplaced, 9);
    }
}

// Trials of the kinds that shift words are fixed by their number too: the
// same counts on 1 and 4 threads, in one call or two, with one decoder or
// both, both kinds in one call.
TEST(SweepSlips, TrialsDependOnTheirNumberOnly)
{
    std::vector<sweep_point> one;
    for (const int32_t kind : {SWEEP_LOST_WORDS, SWEEP_INSERTED_WORDS})
        for (const double rate : {1e-4, 1e-3, 3e-3})
            one.push_back(sweep_point{kind, 0, rate, 0, {}});
    auto four = one;
    const size_t count = one.size();
    const std::vector<int64_t> six(count, 6);
    const std::vector<int64_t> mixed = {2, 6, 0, 4, 1, 6};
    extend_points(one.data(), six.data(), count, 2000, 7, 1, {DECODER_STRICT});
    extend_points(four.data(), mixed.data(), count, 2000, 7, 4, {DECODER_STRICT, DECODER_SOFT});
    extend_points(four.data(), six.data(), count, 2000, 7, 4, {DECODER_STRICT, DECODER_SOFT});
    const int64_t blocks = sweep_blocks(0, 2000);
    int64_t exact[2] = {0, 0};
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(std::to_string(one[i].kind) + " " + std::to_string(one[i].rate));
        EXPECT_EQ(one[i].trials, 6);
        EXPECT_EQ(four[i].trials, 6);
        const decoder_counts &a = one[i].by[DECODER_STRICT];
        const decoder_counts &b = four[i].by[DECODER_STRICT];
        for (int32_t k = 0; k < TRIAL_RESULTS; ++k)
            EXPECT_EQ(b.results[k], a.results[k]) << k;
        EXPECT_EQ(b.blocks_decoded, a.blocks_decoded);
        EXPECT_EQ(b.blocks_wrong, a.blocks_wrong);
        EXPECT_EQ(b.blocks_misplaced, a.blocks_misplaced);
        for (const decoder_counts *c : {&four[i].by[DECODER_STRICT], &four[i].by[DECODER_SOFT]}) {
            EXPECT_EQ(c->results[TRIAL_WRONG], 0);
            EXPECT_EQ(c->blocks_wrong_in_recovered, 0);
            EXPECT_EQ(c->results[TRIAL_EXACT] + c->results[TRIAL_REFUSED] + c->results[TRIAL_NO_STREAM], 6);
            EXPECT_GE(c->blocks_decoded, c->results[TRIAL_EXACT] * blocks);
        }
        exact[i / 3] += a.results[TRIAL_EXACT];
    }
    // 2607 words a stream: from a slip in four files to eight in each.
    for (const int64_t e : exact) {
        EXPECT_GT(e, 0);
        EXPECT_LT(e, 18);
    }
}

TEST(SweepSlips, SummaryOfALevel)
{
    // The share exact falls from 1 through 0.9 to 0.3 at rates doubling from
    // 1e-5: half come back two thirds of the way (on a log scale) from 2e-5
    // to 4e-5.
    auto points_with = [](std::vector<int64_t> exact) {
        std::vector<sweep_point> points;
        double rate = 1e-5;
        for (const int64_t e : exact) {
            sweep_point p{SWEEP_LOST_WORDS, 2, rate, 10, {}};
            p.by[DECODER_SOFT].results[TRIAL_EXACT] = e;
            p.by[DECODER_SOFT].results[TRIAL_REFUSED] = 10 - e;
            points.push_back(p);
            rate *= 2;
        }
        return points;
    };
    const level_summary s =
        summarize_level(points_with({10, 9, 3, 0}), SWEEP_LOST_WORDS, 2, DECODER_SOFT, 2000, &pattern_table());
    EXPECT_EQ(s.exact_up_to, 1e-5);
    EXPECT_EQ(s.exact_trials, 10);
    EXPECT_NEAR(s.half_rate, 2e-5 * std::pow(2.0, 2.0 / 3.0), 1e-15);
    EXPECT_FALSE(s.half_at_lowest);
    EXPECT_EQ(s.trials, 40);
    EXPECT_EQ(s.results[TRIAL_EXACT], 22);
    EXPECT_EQ(s.results[TRIAL_REFUSED], 18);
    EXPECT_TRUE(std::isnan(s.theory_99));
    EXPECT_NEAR(no_slip_share(2, 2000, s.no_slip_99), 0.99, 1e-9);
    EXPECT_NEAR(no_slip_share(2, 2000, 1e-4), std::pow(1 - 1e-4, 127 + 310 * sweep_blocks(2, 2000)), 1e-12);

    const level_summary never =
        summarize_level(points_with({10, 10, 9, 6}), SWEEP_LOST_WORDS, 2, DECODER_SOFT, 2000, &pattern_table());
    EXPECT_EQ(never.half_rate, 0.0);
    EXPECT_FALSE(never.half_at_lowest);
    EXPECT_EQ(never.exact_up_to, 2e-5);
    const level_summary lowest =
        summarize_level(points_with({5, 3, 0, 0}), SWEEP_LOST_WORDS, 2, DECODER_SOFT, 2000, &pattern_table());
    EXPECT_TRUE(lowest.half_at_lowest);
    EXPECT_EQ(lowest.exact_up_to, 0.0);
}

namespace {

// What a damaged copy in ws did to the stream sent, ws->stream[0..sent),
// read through the damaged words' origins.
struct word_damage {
    std::set<int64_t> lost; // sent words
    // (the first sent word after it that passed, or the sent words' count;
    // value), in the damaged copy's order
    std::vector<std::pair<int64_t, uint32_t>> inserted;
    std::set<int64_t> erased; // sent words that came through unreadable
    int64_t changed;          // sent words that came through otherwise changed
};

word_damage damage_of(const sweep_workspace &ws, size_t sent, size_t damaged)
{
    word_damage d{};
    const int64_t sent_words = static_cast<int64_t>(sent / 4);
    int64_t next = 0; // the sent word expected next
    std::vector<uint32_t> pending;
    for (size_t j = 0; j < damaged / 4; ++j) {
        const uint32_t word = load_word(ws.damaged.data() + 4 * j);
        const int64_t i = ws.origin[j];
        if (i < 0) {
            pending.push_back(word);
            continue;
        }
        for (const uint32_t value : pending)
            d.inserted.emplace_back(i, value);
        pending.clear();
        EXPECT_GE(i, next) << j;
        for (; next < i; ++next)
            d.lost.insert(next);
        next = i + 1;
        if (word == UNREADABLE_WORD)
            d.erased.insert(i);
        else if (word != load_word(ws.stream.data() + 4 * i))
            ++d.changed;
    }
    for (const uint32_t value : pending)
        d.inserted.emplace_back(sent_words, value);
    for (; next < sent_words; ++next)
        d.lost.insert(next);
    return d;
}

} // namespace

// Slips among unreadable words: the words a share of the level's erasure
// limit makes unreadable where they were sent, nothing else changed, then
// the same slips at every share, lost words and random words inserted at
// SWEEP_SHARE_SLIP_RATE, and a higher share erasing a superset of the words.
TEST(SweepSlipsErasures, DamageIsAShareOfTheErasureLimitThenSlips)
{
    sweep_workspace ws;
    sweep_workspace_init(&ws);
    double words = 0.0;
    size_t lost = 0;
    size_t inserted = 0;
    for (int32_t level = 0; level < LEVEL_COUNT; ++level)
        for (const uint64_t s : {11u, 12u, 13u}) {
            SCOPED_TRACE(std::to_string(level) + " " + std::to_string(s));
            const size_t length = encode_trial(&ws, level, 65535, s);
            const double n = static_cast<double>(length / 4);
            std::vector<word_damage> by_share;
            for (const double share : {0.2, 0.8}) {
                const word_damage d =
                    damage_of(ws, length, send_trial(&ws, length, SWEEP_SLIPS_ERASURES, level, share, s));
                const double erased = share * SWEEP_ERASURE_LIMIT[level] * n;
                EXPECT_NEAR(static_cast<double>(d.erased.size()), erased, 5 * std::sqrt(erased)) << share;
                EXPECT_EQ(d.changed, 0);
                for (const auto &[before, value] : d.inserted)
                    EXPECT_LE(value, CHANNEL_WORD_MAX) << before;
                by_share.push_back(d);
            }
            EXPECT_EQ(by_share[1].lost, by_share[0].lost);
            EXPECT_EQ(by_share[1].inserted, by_share[0].inserted);
            EXPECT_TRUE(std::includes(by_share[1].erased.begin(), by_share[1].erased.end(), by_share[0].erased.begin(),
                                      by_share[0].erased.end()));
            words += n;
            lost += by_share[0].lost.size();
            inserted += by_share[0].inserted.size();
        }
    // About 30 slips in the twelve streams, half of each kind.
    const double half = SWEEP_SHARE_SLIP_RATE / 2 * words;
    EXPECT_NEAR(static_cast<double>(lost), half, 5 * std::sqrt(half));
    EXPECT_NEAR(static_cast<double>(inserted), half, 5 * std::sqrt(half));
    EXPECT_GT(lost + inserted, 0u);
}

// A decoder's blocks past another's cliff: from the other's first rate with
// a failure on, even where the other comes back whole again above it; its
// own cliff gives the summary's past_cliff; a decoder that never failed has
// no cliff to be past. Points of other levels and kinds in between count
// for nothing.
TEST(SweepSummary, BlocksPastAnotherDecodersCliff)
{
    // Level 20, 2000 bytes: 9 blocks a file, 10 trials a rate. Through soft
    // every file comes back up to the third rate, through soft-no-list up
    // to the first, and again at the third.
    std::vector<sweep_point> points;
    const int64_t soft_exact[4] = {10, 10, 10, 4};
    const int64_t no_list_exact[4] = {10, 7, 10, 0};
    for (int32_t i = 0; i < 4; ++i) {
        sweep_point p{SWEEP_DIGIT_ERRORS, 1, 0.1 + 0.01 * i, 10, {}};
        p.by[DECODER_SOFT].results[TRIAL_EXACT] = soft_exact[i];
        p.by[DECODER_SOFT].results[TRIAL_REFUSED] = 10 - soft_exact[i];
        p.by[DECODER_SOFT].blocks_decoded = 90 - i;
        p.by[DECODER_SOFT].blocks_wrong = i;
        p.by[DECODER_NO_LIST].results[TRIAL_EXACT] = no_list_exact[i];
        p.by[DECODER_NO_LIST].results[TRIAL_REFUSED] = 10 - no_list_exact[i];
        p.by[DECODER_NO_LIST].blocks_decoded = 80 - i;
        points.push_back(p);
        sweep_point other = p; // another level, then another kind, at the same rate: no failures
        other.level = 0;
        other.by[DECODER_NO_LIST] = other.by[DECODER_SOFT] = decoder_counts{{10, 0, 0, 0}, 1000, 0, 0, 0};
        points.push_back(other);
        other.level = 1;
        other.kind = SWEEP_WORD_ERASURES;
        points.push_back(other);
    }
    ASSERT_EQ(sweep_blocks(1, 2000), 9);
    struct Case {
        const char *label;
        int32_t decoder;
        int32_t cliff_decoder;
        block_totals expected;
    };
    const Case cases[] = {
        {"soft past soft-no-list's cliff", DECODER_SOFT, DECODER_NO_LIST, {270, 89 + 88 + 87, 1 + 2 + 3, 0, 0}},
        {"soft past its own", DECODER_SOFT, DECODER_SOFT, {90, 87, 3, 0, 0}},
        {"soft-no-list past its own", DECODER_NO_LIST, DECODER_NO_LIST, {270, 79 + 78 + 77, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const block_totals b = blocks_past_cliff(points, SWEEP_DIGIT_ERRORS, 1, c.decoder, c.cliff_decoder, 2000);
        EXPECT_EQ(b.sent, c.expected.sent);
        EXPECT_EQ(b.decoded, c.expected.decoded);
        EXPECT_EQ(b.wrong, c.expected.wrong);
        if (c.decoder == c.cliff_decoder) {
            const level_summary s = summarize_level(points, SWEEP_DIGIT_ERRORS, 1, c.decoder, 2000, &pattern_table());
            EXPECT_EQ(s.past_cliff.sent, b.sent);
            EXPECT_EQ(s.past_cliff.decoded, b.decoded);
            EXPECT_EQ(s.past_cliff.wrong, b.wrong);
        }
    }
    EXPECT_EQ(blocks_past_cliff(points, SWEEP_DIGIT_ERRORS, 0, DECODER_SOFT, DECODER_NO_LIST, 2000).sent, 0);
}

namespace {

bool same_plan(const campaign_trial &a, const campaign_trial &b)
{
    bool same = a.campaign == b.campaign && a.trial == b.trial && a.seed == b.seed && a.level == b.level &&
                a.size == b.size && a.blocks == b.blocks && a.words == b.words && a.erasure_rate == b.erasure_rate &&
                a.digit_rate == b.digit_rate && a.block == b.block && a.variant == b.variant &&
                a.slip_count == b.slip_count;
    for (int32_t i = 0; same && i < a.slip_count; ++i)
        same = a.slips[i].word == b.slips[i].word && a.slips[i].lost == b.slips[i].lost &&
               a.slips[i].value == b.slips[i].value;
    return same;
}

} // namespace

// A campaign trial is fixed by (seed, campaign, number), and puts its slips
// where its campaign says: slip-mixed one anywhere in the stream, under
// rates within their bounds; three-slips three in one block after the
// first, no word lost twice; end-pair the pair of its variant at the ends
// of one block after the first. Every level and variant turns up.
TEST(SweepCampaign, TrialsArePlannedAsTheirCampaignSays)
{
    for (int32_t c = 0; c < CAMPAIGNS; ++c) {
        SCOPED_TRACE(campaign_name(c));
        EXPECT_EQ(campaign_of_name(campaign_name(c)), c);
        std::set<int32_t> levels;
        std::set<int32_t> variants;
        double erasure_shares[2] = {1.0, 0.0}; // lowest and highest of CAMPAIGN_ERASURE_SHARE
        int32_t other_seed = 0;                // trials whose plan under another seed has another size
        for (int64_t n = 0; n < 300; ++n) {
            SCOPED_TRACE(n);
            const campaign_trial t = plan_campaign_trial(c, 5, n);
            ASSERT_TRUE(same_plan(t, plan_campaign_trial(c, 5, n)));
            other_seed += plan_campaign_trial(c, 6, n).size != t.size;
            EXPECT_EQ(t.campaign, c);
            EXPECT_EQ(t.trial, n);
            ASSERT_GE(t.level, 0);
            ASSERT_LT(t.level, LEVEL_COUNT);
            EXPECT_GE(t.size, CAMPAIGN_MIN_SIZE);
            EXPECT_LE(t.size, MAX_INPUT_SIZE);
            EXPECT_EQ(t.blocks, sweep_blocks(t.level, t.size));
            EXPECT_EQ(t.words, static_cast<int64_t>(stream_word_count(t.blocks)));
            ASSERT_GE(t.variant, 0);
            ASSERT_LT(t.variant, campaign_variants(c));
            levels.insert(t.level);
            variants.insert(t.variant);
            const int64_t first = 84 + 310 * static_cast<int64_t>(t.block);
            if (c == CAMPAIGN_SLIP_MIXED) {
                EXPECT_EQ(t.block, -1);
                ASSERT_EQ(t.slip_count, 1);
                const double share = t.erasure_rate / SWEEP_ERASURE_LIMIT[t.level] / CAMPAIGN_ERASURE_SHARE;
                EXPECT_GE(share, 0.0);
                EXPECT_LT(share, 1.0);
                erasure_shares[0] = std::min(erasure_shares[0], share);
                erasure_shares[1] = std::max(erasure_shares[1], share);
                EXPECT_GE(t.digit_rate, 0.0);
                EXPECT_LT(t.digit_rate, CAMPAIGN_DIGIT_RATE);
                EXPECT_EQ(t.variant, t.slips[0].lost ? 0 : 1);
                EXPECT_GE(t.slips[0].word, 0);
                EXPECT_LE(t.slips[0].word, t.words - (t.slips[0].lost ? 1 : 0));
                continue;
            }
            EXPECT_EQ(t.erasure_rate, 0.0);
            EXPECT_EQ(t.digit_rate, 0.0);
            EXPECT_GE(t.block, 1);
            EXPECT_LT(t.block, t.blocks);
            if (c == CAMPAIGN_THREE_SLIPS) {
                ASSERT_EQ(t.slip_count, 3);
                std::set<int64_t> lost;
                int32_t inserted = 0;
                for (int32_t i = 0; i < 3; ++i) {
                    const campaign_slip &slip = t.slips[i];
                    EXPECT_GE(slip.word, first);
                    EXPECT_LE(slip.word, first + 306 - (slip.lost ? 1 : 0));
                    EXPECT_TRUE(slip.lost ? lost.insert(slip.word).second : slip.value <= CHANNEL_WORD_MAX);
                    inserted += !slip.lost;
                }
                EXPECT_EQ(t.variant, inserted);
                continue;
            }
            ASSERT_EQ(t.slip_count, 2);
            const int64_t offset = t.variant % 3;
            const bool mirrored = t.variant >= 3;
            const campaign_slip &lost = t.slips[mirrored ? 1 : 0];
            const campaign_slip &inserted = t.slips[mirrored ? 0 : 1];
            EXPECT_TRUE(lost.lost);
            EXPECT_FALSE(inserted.lost);
            EXPECT_EQ(lost.word, mirrored ? first + 305 - offset : first + offset);
            EXPECT_EQ(inserted.word, mirrored ? first + offset : first + 306 - offset);
        }
        EXPECT_EQ(levels.size(), 4u);
        EXPECT_EQ(static_cast<int32_t>(variants.size()), campaign_variants(c));
        EXPECT_GT(other_seed, 250);
        if (c == CAMPAIGN_SLIP_MIXED) {
            EXPECT_LT(erasure_shares[0], 0.05);
            EXPECT_GT(erasure_shares[1], 0.95);
        }
    }
    EXPECT_EQ(campaign_of_name("three-slip"), -1);
}

// Slips go in in the order of the stream: before the word they name, at one
// word in the order given, after the last word at the stream's word count.
TEST(SweepCampaign, SlipsApplyInTheOrderOfTheStream)
{
    const std::vector<uint32_t> sent = {10, 11, 12, 13, 14};
    std::vector<uint8_t> in(4 * sent.size());
    for (size_t i = 0; i < sent.size(); ++i)
        store_word(in.data() + 4 * i, sent[i]);
    struct Case {
        const char *label;
        std::vector<campaign_slip> slips;
        std::vector<uint32_t> words;
        std::vector<int32_t> origin;
    };
    const Case cases[] = {
        {"none", {}, {10, 11, 12, 13, 14}, {0, 1, 2, 3, 4}},
        {"the first lost, one inserted at the end",
         {{0, true, 0}, {5, false, 99}},
         {11, 12, 13, 14, 99},
         {1, 2, 3, 4, -1}},
        {"two inserted before one word",
         {{2, false, 7}, {2, false, 8}},
         {10, 11, 7, 8, 12, 13, 14},
         {0, 1, -1, -1, 2, 3, 4}},
        {"one inserted before a word lost", {{3, true, 0}, {3, false, 5}}, {10, 11, 12, 5, 14}, {0, 1, 2, -1, 4}},
        {"out of the stream's order", {{4, true, 0}, {0, false, 1}, {2, true, 0}}, {1, 10, 11, 13}, {-1, 0, 1, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<uint8_t> out(in.size() + 4 * CAMPAIGN_MAX_SLIPS);
        std::vector<int32_t> origin(sent.size() + CAMPAIGN_MAX_SLIPS);
        const size_t length = apply_slips(out.data(), origin.data(), in.data(), in.size(), c.slips.data(),
                                          static_cast<int32_t>(c.slips.size()));
        out.resize(length);
        origin.resize(length / 4);
        EXPECT_EQ(words_of(out), c.words);
        EXPECT_EQ(origin, c.origin);
    }
}

// A campaign trial's damaged copy is its plan: the words its slips lose
// gone, the words they insert before the words they name, every other word
// in its place, unchanged in the clean campaigns; in slip-mixed, the words
// unreadable and otherwise changed as often as its two rates say.
TEST(SweepCampaign, DamageIsThePlan)
{
    sweep_workspace ws;
    sweep_workspace_init(&ws);
    for (int32_t c = 0; c < CAMPAIGNS; ++c)
        for (int64_t n = 0; n < 20; ++n) {
            const campaign_trial t = plan_campaign_trial(c, 9, n);
            SCOPED_TRACE(campaign_trial_text(t));
            const word_damage d = damage_of(ws, static_cast<size_t>(4 * t.words), send_campaign_trial(&ws, t));
            std::set<int64_t> lost;
            std::vector<campaign_slip> slips(t.slips, t.slips + t.slip_count);
            std::stable_sort(slips.begin(), slips.end(),
                             [](const campaign_slip &a, const campaign_slip &b) { return a.word < b.word; });
            for (const campaign_slip &slip : slips)
                if (slip.lost)
                    lost.insert(slip.word);
            // An inserted word stands before the first word at or after its
            // place that was not lost.
            std::vector<std::pair<int64_t, uint32_t>> inserted;
            for (const campaign_slip &slip : slips) {
                int64_t before = slip.word;
                while (!slip.lost && lost.count(before) > 0)
                    ++before;
                if (!slip.lost)
                    inserted.emplace_back(before, slip.value);
            }
            EXPECT_EQ(d.lost, lost);
            EXPECT_EQ(d.inserted, inserted);
            if (c != CAMPAIGN_SLIP_MIXED) {
                EXPECT_TRUE(d.erased.empty());
                EXPECT_EQ(d.changed, 0);
                continue;
            }
            // Digits wrong first, then words unreadable.
            const double words = static_cast<double>(t.words);
            const double erased = t.erasure_rate * words;
            const double changed = (1 - std::pow(1 - t.digit_rate, 8)) * (1 - t.erasure_rate) * words;
            EXPECT_NEAR(static_cast<double>(d.erased.size()), erased, 5 * std::sqrt(erased) + 2);
            EXPECT_NEAR(static_cast<double>(d.changed), changed, 5 * std::sqrt(changed) + 2);
        }
}

// A campaign's results depend on its trials' numbers only: the same on one
// thread and on three, each trial counted once by level and by variant, the
// reader's setup called once a trial with the trial's file, and a trial
// counted wrong comes back wrong again when run alone.
TEST(SweepCampaign, ResultsDependOnTheTrialsOnly)
{
    const int64_t trials = 9;
    sweep_workspace ws;
    sweep_workspace_init(&ws);
    for (int32_t c = 0; c < CAMPAIGNS; ++c) {
        SCOPED_TRACE(campaign_name(c));
        std::multiset<std::pair<uint32_t, uint64_t>> files; // (size, first 8 bytes) of each trial's file
        int64_t by_level[LEVEL_COUNT] = {};
        for (int64_t n = 0; n < trials; ++n) {
            const campaign_trial t = plan_campaign_trial(c, 4, n);
            encode_trial(&ws, t.level, t.size, t.seed);
            uint64_t head = 0;
            memcpy(&head, ws.data.data(), sizeof head);
            files.insert({t.size, head});
            ++by_level[t.level];
        }
        std::mutex m;
        std::multiset<std::pair<uint32_t, uint64_t>> seen;
        const campaign_reader_setup setup = [&](reader_options *options, const uint8_t *data, uint32_t size) {
            EXPECT_FALSE(options->strict_inner || options->no_list); // the decoder's defaults
            uint64_t head = 0;
            memcpy(&head, data, sizeof head);
            const std::lock_guard<std::mutex> lock(m);
            seen.insert({size, head});
        };
        const campaign_results one = run_campaign(campaign_config{c, trials, 4, 1, nullptr});
        const campaign_results three = run_campaign(campaign_config{c, trials, 4, 3, setup});
        EXPECT_EQ(seen, files);
        EXPECT_EQ(one.trials, trials);
        int64_t counted = 0;
        for (int32_t level = 0; level < LEVEL_COUNT; ++level) {
            int64_t at_level = 0;
            for (int32_t k = 0; k < TRIAL_RESULTS; ++k) {
                EXPECT_EQ(three.levels[level].results[k], one.levels[level].results[k]) << level << " " << k;
                at_level += one.levels[level].results[k];
            }
            EXPECT_EQ(at_level, by_level[level]) << level;
            counted += at_level;
        }
        EXPECT_EQ(counted, trials);
        ASSERT_EQ(one.variants.size(), static_cast<size_t>(campaign_variants(c)));
        ASSERT_EQ(three.variants.size(), one.variants.size());
        int64_t in_variants = 0;
        for (size_t v = 0; v < one.variants.size(); ++v)
            for (int32_t k = 0; k < TRIAL_RESULTS; ++k) {
                EXPECT_EQ(three.variants[v].results[k], one.variants[v].results[k]) << v << " " << k;
                in_variants += one.variants[v].results[k];
            }
        EXPECT_EQ(in_variants, trials);
        EXPECT_EQ(three.wrong_trials, one.wrong_trials);
        EXPECT_TRUE(std::is_sorted(one.wrong_trials.begin(), one.wrong_trials.end()));
        for (const int64_t n : one.wrong_trials)
            EXPECT_EQ(run_campaign_trial(&ws, plan_campaign_trial(c, 4, n), nullptr).result, TRIAL_WRONG) << n;
    }
}

namespace {

// Level 10 (files of 65,535 bytes, 240 blocks) with digit errors swept
// through every decoder: every file exact up to 10 % through strict, 15 %
// through soft and 12 % through soft-no-list, the theory's 99 % at 11 %,
// bursts of 30 words; the blocks past the cliffs.
level_row report_row()
{
    level_row row = empty_row(0);
    row.has[SWEEP_DIGIT_ERRORS] = true;
    const double exact[SWEEP_DECODERS] = {0.1, 0.15, 0.12};
    for (int32_t d = 0; d < SWEEP_DECODERS; ++d) {
        level_summary &s = row.summary[SWEEP_DIGIT_ERRORS][d];
        s.level = 0;
        s.decoder = d;
        s.exact_up_to = exact[d];
        s.exact_trials = 1000;
        s.theory_99 = 0.11;
        s.trials = 5000;
        s.blocks = block_totals{1000000, 900000, 3, 0, 0};
        s.past_cliff = block_totals{500000 - 100000 * d, 1000, 2, 0, 0};
        row.burst[d] = 30;
    }
    row.soft_past_no_list[SWEEP_DIGIT_ERRORS] = block_totals{123456, 7890, 1, 0, 0};
    return row;
}

// The line of a table that begins with `start`, without its newline; empty
// when there is none.
std::string line_starting(const std::string &text, const std::string &start)
{
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(start, 0) == 0)
            return line;
    return "";
}

bool ends_with(const std::string &text, const std::string &end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Every line of each table has as many cells as its header.
void expect_aligned(const std::string &md)
{
    std::istringstream in(md);
    std::string line;
    long header = -1;
    while (std::getline(in, line)) {
        const long cells = std::count(line.begin(), line.end(), '|');
        if (line.empty())
            header = -1;
        else if (header < 0)
            header = cells;
        else
            EXPECT_EQ(cells, header) << line;
    }
}

} // namespace

// Any set of decoders: the limits keep the strict, soft and soft / strict
// columns, soft-no-list has its column where it ran and soft / soft-no-list
// where soft ran too; the blocks past the soft-no-list decoder's cliff are
// the soft decoder's, shown where both ran.
TEST(SweepReport, TablesOfEverySetOfDecoders)
{
    const std::vector<level_row> rows = {report_row()};
    struct Case {
        std::vector<int32_t> decoders;
        const char *columns; // of digit errors in the limits' header
        const char *limits;  // the level's line
        bool past_no_list;
    };
    const Case cases[] = {
        {{DECODER_STRICT, DECODER_SOFT},
         "| Digit errors: all exact up to, strict | soft | soft / strict | Theory (strict): 99 % up to | Word",
         "| 10 | 32 | 240 | 10 % (1000 trials) | 15 % (1000 trials) | 1.50 | 11 % | – | – | – | – | 30 words | "
         "30 words | strict 0, soft 0 of 5,000 (digit errors) |",
         false},
        {{DECODER_STRICT, DECODER_SOFT, DECODER_NO_LIST},
         "| Digit errors: all exact up to, strict | soft | soft / strict | soft-no-list | soft / soft-no-list | "
         "Theory (strict): 99 % up to | Word",
         "| 10 | 32 | 240 | 10 % (1000 trials) | 15 % (1000 trials) | 1.50 | 12 % (1000 trials) | 1.25 | 11 % | – | "
         "– | – | – | – | – | 30 words | 30 words | 30 words | strict 0, soft 0, soft-no-list 0 of 5,000 (digit "
         "errors) |",
         true},
        {{DECODER_STRICT, DECODER_NO_LIST},
         "| Digit errors: all exact up to, strict | soft | soft / strict | soft-no-list | Theory (strict): 99 % up "
         "to | Word",
         "| 10 | 32 | 240 | 10 % (1000 trials) | – | – | 12 % (1000 trials) | 11 % | – | – | – | – | – | 30 words | "
         "– | 30 words | strict 0, soft-no-list 0 of 5,000 (digit errors) |",
         false},
        {{DECODER_SOFT, DECODER_NO_LIST},
         "| Digit errors: all exact up to, strict | soft | soft / strict | soft-no-list | soft / soft-no-list | "
         "Theory (strict): 99 % up to | Word",
         "| 10 | 32 | 240 | – | 15 % (1000 trials) | – | 12 % (1000 trials) | 1.25 | 11 % | – | – | – | – | – | – "
         "| – | 30 words | 30 words | soft 0, soft-no-list 0 of 5,000 (digit errors) |",
         true},
    };
    for (const Case &c : cases) {
        std::string label;
        for (const int32_t d : c.decoders)
            label += std::string(decoder_name(d)) + " ";
        SCOPED_TRACE(label);
        const std::string md = table_markdown(rows, c.decoders, 65535);
        expect_aligned(md);
        EXPECT_TRUE(contains(md, c.columns)) << md;
        EXPECT_EQ(line_starting(md, "| 10 |"), c.limits) << md;
        const std::string soft_blocks = line_starting(md, "| digit errors | soft | 10 |");
        const std::string summary = blocks_summary(rows, c.decoders);
        const char *const soft_past_no_list =
            "digit errors, soft decoder, past the soft-no-list decoder's cliffs: "
            "123,456 blocks sent, 7,890 decoded, 1 wrong, 0 from another block's "
            "words; 0 wrong in files reported as recovered\n";
        EXPECT_EQ(contains(md, "| Past the soft-no-list cliff: sent | decoded | wrong | wrong / decoded |"),
                  c.past_no_list)
            << md;
        EXPECT_EQ(contains(summary, soft_past_no_list), c.past_no_list) << summary;
        if (c.past_no_list) {
            EXPECT_EQ(soft_blocks,
                      "| digit errors | soft | 10 | 1,000,000 | 900,000 | 3 | 0 | 0 | 400,000 | 1,000 | "
                      "2 | 0.002 | 123,456 | 7,890 | 1 | 0.000127 |");
            EXPECT_TRUE(contains(md,
                                 "| digit errors | soft-no-list | 10 | 1,000,000 | 900,000 | 3 | 0 | 0 | "
                                 "300,000 | 1,000 | 2 | 0.002 | – | – | – | – |\n"))
                << md;
        }
        for (const int32_t d : c.decoders)
            EXPECT_TRUE(contains(summary, std::string("digit errors, ") + decoder_name(d) +
                                              " decoder, past the cliffs: " +
                                              (d == DECODER_STRICT ? "500,000"
                                               : d == DECODER_SOFT ? "400,000"
                                                                   : "300,000") +
                                              " blocks sent"))
                << summary;
    }
    // Strict and soft alone: the tables as they were before soft-no-list.
    EXPECT_FALSE(contains(table_markdown(rows, {DECODER_STRICT, DECODER_SOFT}, 65535), "soft-no-list"));
}

TEST(SweepCli, SmallSweepWritesItsNumbers)
{
    temp_dir both;
    temp_dir strict;
    const std::vector<std::string> args = {"--levels",
                                           "40,10",
                                           "--digit-rates",
                                           "0.3,0.005",
                                           "--erasure-rates",
                                           "0.005,0.5",
                                           "--trials",
                                           "4",
                                           "--cliff-trials",
                                           "8",
                                           "--refine",
                                           "2",
                                           "--resolution",
                                           "0",
                                           "--size",
                                           "2000",
                                           "-q",
                                           "-o",
                                           "."};
    auto with = args;
    with.insert(with.end(), {"--threads", "1"});
    const run_result rb = sweep_cli(both, with);
    ASSERT_EQ(rb.status, 0) << rb.err;
    EXPECT_TRUE(rb.err.empty()) << rb.err;
    EXPECT_EQ(rb.out, text_of(both.file("table.md")));
    with.back() = "3";
    with.insert(with.end(), {"--inner", "strict"});
    const run_result rs = sweep_cli(strict, with);
    ASSERT_EQ(rs.status, 0) << rs.err;

    for (const char *name : {"digit-errors.csv", "word-erasures.csv"}) {
        SCOPED_TRACE(name);
        const csv_rows all = parse_csv(text_of(both.file(name)));
        ASSERT_EQ(all.size(), 16u);
        // Per level and decoder: the two rates and the two added between
        // them, in order; the cliff's rates, its ends included, have 8
        // trials. The strict decoder's lines are the same on 3 threads
        // without the soft decoder.
        const csv_rows strict_rows = decoder_rows(all, "strict");
        EXPECT_EQ(parse_csv(text_of(strict.file(name))), strict_rows);
        for (const char *decoder : {"strict", "soft"}) {
            SCOPED_TRACE(decoder);
            const csv_rows rows = decoder_rows(all, decoder);
            ASSERT_EQ(rows.size(), 8u);
            EXPECT_EQ(all[0].at("decoder"), "strict");
            EXPECT_EQ(all[4].at("decoder"), "soft"); // level 10's lines for each decoder, then level 40's
            for (size_t i = 0; i < rows.size(); ++i) {
                const auto &row = rows[i];
                SCOPED_TRACE(row.at("level") + " " + row.at("rate"));
                EXPECT_EQ(row.at("level"), i < 4 ? "10" : "40");
                EXPECT_EQ(row.at("parity"), i < 4 ? "32" : "128");
                EXPECT_EQ(row.at("rate"), strict_rows[i].at("rate"));
                EXPECT_EQ(row.at("trials"), "8");
                EXPECT_EQ(row.at("wrong"), "0");
                EXPECT_EQ(row.at("blocks_wrong_in_recovered"), "0");
                const int trials = std::stoi(row.at("trials"));
                EXPECT_EQ(std::stoi(row.at("exact")) + std::stoi(row.at("refused")) + std::stoi(row.at("no_stream")),
                          trials);
                const int decoded = std::stoi(row.at("blocks_decoded"));
                EXPECT_GE(decoded, std::stoi(row.at("exact")) * std::stoi(row.at("blocks")));
                EXPECT_LE(decoded, trials * std::stoi(row.at("blocks")));
                EXPECT_LE(std::stoi(row.at("blocks_wrong")) + std::stoi(row.at("blocks_misplaced")), decoded);
                if (i % 4 > 0) {
                    EXPECT_GT(std::stod(row.at("rate")), std::stod(rows[i - 1].at("rate")));
                }
            }
            for (const size_t i : {0u, 4u}) {
                EXPECT_EQ(rows[i].at("exact"), "8");
                EXPECT_EQ(rows[i].at("theory_exact"), "1");
                EXPECT_EQ(rows[i].at("exact_share"), "1");
                EXPECT_EQ(rows[i].at("blocks_wrong"), "0");
            }
            EXPECT_EQ(rows[3].at("exact"), "0"); // level 10 at the highest rate
            EXPECT_LT(std::stod(rows[3].at("theory_exact")), 1e-6);
        }
    }
    EXPECT_EQ(parse_csv(text_of(both.file("digit-errors-theory.csv"))).size(), 2 * 401u);
    EXPECT_EQ(text_of(both.file("digit-errors-theory.csv")), text_of(strict.file("digit-errors-theory.csv")));
    const csv_rows bursts = parse_csv(text_of(both.file("bursts.csv")));
    ASSERT_EQ(bursts.size(), 4u);
    const std::string burst_10 = std::to_string(32 - READER_DECODE_MARGIN);
    const std::string burst_40 = std::to_string(128 - READER_DECODE_MARGIN);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(bursts[i].at("decoder"), i % 2 ? "soft" : "strict");
        EXPECT_EQ(bursts[i].at("longest_unreadable_burst"), i < 2 ? burst_10 : burst_40);
    }
    EXPECT_EQ(parse_csv(text_of(strict.file("bursts.csv"))).size(), 2u);

    const std::string table = text_of(both.file("table.md"));
    EXPECT_TRUE(contains(table, "\n| 10 | 32 | 8 | ")) << table;
    EXPECT_TRUE(contains(table, " (8 trials) | ")) << table;
    EXPECT_TRUE(contains(table, " | " + burst_10 + " words | " + burst_10 +
                                    " words | strict 0, soft 0 of 32 (digit errors); strict 0, soft 0 of 32 "
                                    "(erasures) |\n| 40 | 128 | 12 | "))
        << table;
    EXPECT_TRUE(contains(table, "| erasures | soft | all | 640 | ")) << table; // 4 rates x 8 trials x (8 + 12) blocks
    EXPECT_TRUE(contains(table, "| digit errors | strict | 10 | 256 | ")) << table;
    const std::string strict_table = text_of(strict.file("table.md"));
    EXPECT_TRUE(contains(strict_table,
                         " | " + burst_10 + " words | – | strict 0 of 32 (digit errors); strict 0 of 32 (erasures) |"))
        << strict_table;
    EXPECT_FALSE(contains(strict_table, "| erasures | soft |")) << strict_table;
}

// Lost and inserted words: their own files with the same columns, the
// theory's fields empty and no_slip last, the same on 1 and 3 threads, and
// the slips' table.
TEST(SweepCli, SlipSweepWritesItsNumbers)
{
    temp_dir one;
    temp_dir three;
    std::vector<std::string> args = {
        "--sweep",  "slips", "--levels",       "10", "--lost-rates", "0.01,1e-6", "--inserted-rates", "1e-6,0.01",
        "--trials", "4",     "--cliff-trials", "8",  "--refine",     "1",         "--resolution",     "0",
        "--size",   "2000",  "--no-bursts",    "-q", "-o",           ".",         "--threads",        "1"};
    const run_result r1 = sweep_cli(one, args);
    ASSERT_EQ(r1.status, 0) << r1.err;
    args.back() = "3";
    const run_result r3 = sweep_cli(three, args);
    ASSERT_EQ(r3.status, 0) << r3.err;
    EXPECT_EQ(r1.out, r3.out);
    EXPECT_EQ(r1.out, text_of(one.file("table.md")));
    EXPECT_EQ(dir_entries(one.path()), (std::set<std::string>{"inserted-words.csv", "lost-words.csv", "table.md"}));

    for (const char *name : {"lost-words.csv", "inserted-words.csv"}) {
        SCOPED_TRACE(name);
        const std::string text = text_of(one.file(name));
        EXPECT_EQ(text, text_of(three.file(name)));
        EXPECT_EQ(text.substr(0, text.find('\n')),
                  "level,decoder,parity,blocks,size,rate,trials,exact,refused,no_stream,wrong,exact_share,"
                  "blocks_decoded,blocks_wrong,blocks_misplaced,blocks_wrong_in_recovered,theory_exact,"
                  "theory_block_failure,theory_word_erased,theory_word_wrong,no_slip");
        const csv_rows rows = parse_csv(text);
        // Each decoder: the two rates and the one added between them, all
        // with the cliff's trials (nothing comes back with three slips a
        // block).
        ASSERT_EQ(rows.size(), 6u);
        const double rates[3] = {1e-6, 1e-4, 1e-2};
        for (size_t i = 0; i < rows.size(); ++i) {
            const auto &row = rows[i];
            SCOPED_TRACE(row.at("decoder") + " " + row.at("rate"));
            EXPECT_EQ(row.at("decoder"), i < 3 ? "strict" : "soft");
            EXPECT_NEAR(std::stod(row.at("rate")), rates[i % 3], 1e-12);
            EXPECT_EQ(row.at("trials"), "8");
            EXPECT_EQ(row.at("wrong"), "0");
            EXPECT_EQ(row.at("blocks_wrong_in_recovered"), "0");
            EXPECT_EQ(std::stoi(row.at("exact")) + std::stoi(row.at("refused")) + std::stoi(row.at("no_stream")), 8);
            for (const char *theory :
                 {"theory_exact", "theory_block_failure", "theory_word_erased", "theory_word_wrong"})
                EXPECT_EQ(row.at(theory), "");
            const double rate = std::stod(row.at("rate"));
            EXPECT_NEAR(std::stod(row.at("no_slip")), std::pow(1 - rate, 127 + 310 * 8), 1e-5);
        }
        EXPECT_EQ(rows[2].at("exact"), "0");
    }
    const std::string table = r1.out;
    EXPECT_FALSE(contains(table, "Digit errors")) << table; // neither digit errors, erasures nor bursts ran
    for (const char *line :
         {"| lost words | strict | 10 | 8 | 2,607 | ", "| lost words | soft | 10 | 8 | 2,607 | ",
          "| inserted words | strict | 10 | 8 | 2,607 | ", "| inserted words | soft | 10 | 8 | 2,607 | "})
        EXPECT_TRUE(contains(table, line)) << line << "\n" << table;
    EXPECT_TRUE(contains(table, " | 3.86e-06 | 24 | ")) << table; // no slip in 99 % of streams; 3 rates x 8 trials
    EXPECT_TRUE(contains(table, "| inserted words | soft | 10 | 192 | ")) << table; // 24 trials x 8 blocks
}

// With a resolution, rates are added until each decoder's last rate with
// every file exact and its first with a failure lie within it, the former
// with the cliff's trials; with three decoders each has its own edge
// pinned, to 1 % as well as to a coarser ratio.
TEST(SweepCli, ResolutionPinsTheLastExactRate)
{
    struct Case {
        const char *resolution;
        const char *inner;
        std::vector<std::string> decoders;
    };
    const Case cases[] = {
        {"1.5", "both", {"strict", "soft"}},
        {"1.01", "all", {"strict", "soft", "soft-no-list"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.resolution) + " " + c.inner);
        temp_dir dir;
        const run_result res = sweep_cli(dir, {"--levels",
                                               "10",
                                               "--sweep",
                                               "digit",
                                               "--digit-rates",
                                               "0.01,0.3",
                                               "--trials",
                                               "4",
                                               "--cliff-trials",
                                               "6",
                                               "--refine",
                                               "0",
                                               "--resolution",
                                               c.resolution,
                                               "--inner",
                                               c.inner,
                                               "--size",
                                               "2000",
                                               "--no-bursts",
                                               "-q",
                                               "-o",
                                               "."});
        ASSERT_EQ(res.status, 0) << res.err;
        const csv_rows all = parse_csv(text_of(dir.file("digit-errors.csv")));
        EXPECT_GT(all.size(), 2 * c.decoders.size()); // more than the two rates for each decoder
        const double ratio = std::stod(c.resolution);
        for (const std::string &decoder : c.decoders) {
            SCOPED_TRACE(decoder);
            const csv_rows rows = decoder_rows(all, decoder);
            size_t first_failed = 0;
            while (first_failed < rows.size() && rows[first_failed].at("exact") == rows[first_failed].at("trials"))
                ++first_failed;
            ASSERT_GT(first_failed, 0u);
            ASSERT_LT(first_failed, rows.size());
            const auto &last_exact = rows[first_failed - 1];
            EXPECT_EQ(last_exact.at("trials"), "6");
            // The rates are written to 6 digits.
            EXPECT_LE(std::stod(rows[first_failed].at("rate")), ratio * (1 + 1e-5) * std::stod(last_exact.at("rate")));
        }
    }
}

// Three decoders read every damaged copy: each decoder's lines are those it
// has in a run with fewer of them, in the order strict, soft, soft-no-list
// whatever the order of --inner, and --no-list runs soft-no-list alone; the
// list decoder, a last resort, never brings fewer files back; and the soft
// decoder's blocks past the soft-no-list decoder's cliff are those of its
// lines from that decoder's first rate with a failure on.
TEST(SweepCli, ThreeDecodersWriteTheirNumbers)
{
    temp_dir all;
    temp_dir two;
    temp_dir old;
    const std::vector<std::string> args = {
        "--levels", "10", "--sweep",      "digit", "--digit-rates", "0.005,0.3", "--trials", "4", "--cliff-trials", "8",
        "--refine", "2",  "--resolution", "0",     "--size",        "2000",      "-o",       "."};
    auto with = [&args](std::vector<std::string> more) {
        more.insert(more.begin(), args.begin(), args.end());
        return more;
    };
    const run_result ra = sweep_cli(all, with({"--inner", "all"})); // with the blocks summary on standard error
    ASSERT_EQ(ra.status, 0) << ra.err;
    const run_result rt = sweep_cli(two, with({"--inner", "soft,strict", "-q"}));
    ASSERT_EQ(rt.status, 0) << rt.err;
    const run_result ro = sweep_cli(old, with({"--inner", "soft", "--no-list", "-q"}));
    ASSERT_EQ(ro.status, 0) << ro.err;
    EXPECT_TRUE(contains(ra.err, ", strict, soft and soft-no-list decoders\n")) << ra.err;

    const csv_rows rows = parse_csv(text_of(all.file("digit-errors.csv")));
    ASSERT_EQ(rows.size(), 12u);
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].at("decoder"), decoder_name(static_cast<int32_t>(i / 4))) << i;
    const csv_rows soft = decoder_rows(rows, "soft");
    const csv_rows no_list = decoder_rows(rows, "soft-no-list");
    const csv_rows strict_and_soft(rows.begin(), rows.begin() + 8);
    EXPECT_EQ(parse_csv(text_of(two.file("digit-errors.csv"))), strict_and_soft);
    EXPECT_EQ(parse_csv(text_of(old.file("digit-errors.csv"))), no_list);

    int64_t sent = 0;
    int64_t decoded = 0;
    int64_t wrong = 0;
    bool failed = false;
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(soft[i].at("rate"));
        ASSERT_EQ(soft[i].at("rate"), no_list[i].at("rate"));
        EXPECT_GE(std::stoi(soft[i].at("exact")), std::stoi(no_list[i].at("exact")));
        failed = failed || no_list[i].at("exact") != no_list[i].at("trials");
        if (failed) {
            sent += std::stoll(soft[i].at("trials")) * std::stoll(soft[i].at("blocks"));
            decoded += std::stoll(soft[i].at("blocks_decoded"));
            wrong += std::stoll(soft[i].at("blocks_wrong"));
        }
    }
    ASSERT_TRUE(failed);   // nothing comes back at 30 %
    ASSERT_LT(sent, 1000); // no thousands separators below

    const csv_rows bursts = parse_csv(text_of(all.file("bursts.csv")));
    ASSERT_EQ(bursts.size(), 3u);
    // The soft decoder's burst is LongestUnreadableBurstIsTheParityCountLessTheMargin's; the two without the
    // list decoder keep the margin.
    for (size_t i = 0; i < bursts.size(); ++i) {
        EXPECT_EQ(bursts[i].at("decoder"), decoder_name(static_cast<int32_t>(i)));
        if (i != DECODER_SOFT) {
            EXPECT_EQ(bursts[i].at("longest_unreadable_burst"), std::to_string(32 - READER_DECODE_MARGIN));
        }
    }

    const std::string table = text_of(all.file("table.md"));
    EXPECT_TRUE(contains(table, " | soft-no-list | soft / soft-no-list | Theory (strict): 99 % up to | ")) << table;
    // The last four cells: sent, decoded, wrong, wrong / decoded.
    std::string share = "–";
    if (decoded > 0) {
        char text[32];
        snprintf(text, sizeof text, "%.3g", static_cast<double>(wrong) / static_cast<double>(decoded));
        share = text;
    }
    const std::string past = " " + std::to_string(sent) + " | " + std::to_string(decoded) + " | " +
                             std::to_string(wrong) + " | " + share + " |";
    EXPECT_TRUE(ends_with(line_starting(table, "| digit errors | soft | 10 | "), past)) << past << "\n" << table;
    EXPECT_TRUE(ends_with(line_starting(table, "| digit errors | strict | 10 | "), " | – | – | – | – |")) << table;
    EXPECT_TRUE(ends_with(line_starting(table, "| digit errors | soft-no-list | 10 | "), " | – | – | – | – |"))
        << table;
    EXPECT_TRUE(contains(ra.err, "vantor-sweep: digit errors, soft decoder, past the soft-no-list decoder's cliffs: " +
                                     std::to_string(sent) + " blocks sent, " + std::to_string(decoded) + " decoded, " +
                                     std::to_string(wrong) + " wrong, "))
        << ra.err;
    const std::string old_table = text_of(old.file("table.md"));
    EXPECT_FALSE(contains(old_table, "soft / soft-no-list")) << old_table;
    EXPECT_FALSE(contains(old_table, "| digit errors | soft |")) << old_table;
}

// Slips among unreadable words: its file a line a level, decoder and share,
// the erasure rate the share of the level's limit, the trials those of
// --share-trials (else --slip-trials), the same on one thread and three;
// its table a line a share and one over a level's shares; part of --sweep all.
TEST(SweepCli, SharesSweepWritesItsNumbers)
{
    temp_dir one;
    temp_dir three;
    temp_dir slip;
    std::vector<std::string> args = {"--sweep",
                                     "slips-erasures",
                                     "--levels",
                                     "40,10",
                                     "--shares",
                                     "0.5,0.25",
                                     "--share-trials",
                                     "3",
                                     "--slip-trials",
                                     "5",
                                     "--size",
                                     "2000",
                                     "--no-bursts",
                                     "-q",
                                     "-o",
                                     ".",
                                     "--threads",
                                     "1"};
    const run_result r1 = sweep_cli(one, args);
    ASSERT_EQ(r1.status, 0) << r1.err;
    args.back() = "3";
    const run_result r3 = sweep_cli(three, args);
    ASSERT_EQ(r3.status, 0) << r3.err;
    EXPECT_EQ(r1.out, r3.out);
    EXPECT_EQ(r1.out, text_of(one.file("table.md")));
    EXPECT_EQ(dir_entries(one.path()), (std::set<std::string>{"slips-erasures.csv", "table.md"}));
    const std::string text = text_of(one.file("slips-erasures.csv"));
    EXPECT_EQ(text, text_of(three.file("slips-erasures.csv")));
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "level,decoder,parity,blocks,size,share,erasure_rate,slip_rate,trials,exact,refused,no_stream,wrong,"
              "exact_share,blocks_decoded,blocks_wrong,blocks_misplaced,blocks_wrong_in_recovered,no_slip");
    const csv_rows rows = parse_csv(text);
    ASSERT_EQ(rows.size(), 8u);
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto &row = rows[i];
        SCOPED_TRACE(i);
        const bool level_10 = i < 4;
        const int32_t level = level_10 ? 0 : 2;
        const double share = i % 2 ? 0.5 : 0.25;
        EXPECT_EQ(row.at("level"), level_10 ? "10" : "40");
        EXPECT_EQ(row.at("decoder"), i % 4 < 2 ? "strict" : "soft");
        EXPECT_EQ(std::stod(row.at("share")), share);
        EXPECT_NEAR(std::stod(row.at("erasure_rate")), share * SWEEP_ERASURE_LIMIT[level], 1e-7);
        EXPECT_EQ(std::stod(row.at("slip_rate")), SWEEP_SHARE_SLIP_RATE);
        EXPECT_EQ(row.at("trials"), "3");
        EXPECT_EQ(std::stoi(row.at("exact")) + std::stoi(row.at("refused")) + std::stoi(row.at("no_stream")) +
                      std::stoi(row.at("wrong")),
                  3);
        const int blocks = std::stoi(row.at("blocks"));
        EXPECT_EQ(blocks, level_10 ? 8 : 12);
        EXPECT_NEAR(std::stod(row.at("no_slip")), std::pow(1 - SWEEP_SHARE_SLIP_RATE, 127 + 310 * blocks), 1e-5);
    }
    for (const char *line :
         {"| slips among unreadable words | strict | 10 | 8 | 3.68 % | 0.25 | 0.92 % | 2e-05 | 0.05 | 3 | ",
          "| slips among unreadable words | soft | 40 | 12 | 25.5 % | 0.5 | 12.8 % | 2e-05 | 0.08 | 3 | ",
          "| slips among unreadable words | soft | 40 | 12 | 25.5 % | all | – | 2e-05 | 0.08 | 6 | "})
        EXPECT_TRUE(contains(r1.out, line)) << line << "\n" << r1.out;
    EXPECT_TRUE(contains(r1.out, "| slips among unreadable words | strict | all | 120 | ")) << r1.out; // blocks sent

    // --sweep all runs it too, at --slip-trials where --share-trials is not given.
    const run_result rs = sweep_cli(
        slip,
        {"--sweep",        "all", "--levels",      "10", "--shares", "0.5",  "--points",    "1",  "--trials", "1",
         "--cliff-trials", "0",   "--slip-trials", "2",  "--size",   "2000", "--no-bursts", "-q", "-o",       "."});
    ASSERT_EQ(rs.status, 0) << rs.err;
    EXPECT_EQ(dir_entries(slip.path()),
              (std::set<std::string>{"digit-errors.csv", "digit-errors-theory.csv", "word-erasures.csv",
                                     "word-erasures-theory.csv", "lost-words.csv", "inserted-words.csv",
                                     "slips-erasures.csv", "table.md"}));
    const csv_rows slip_rows = parse_csv(text_of(slip.file("slips-erasures.csv")));
    EXPECT_EQ(slip_rows.size(), 2u);
    for (const auto &row : slip_rows)
        EXPECT_EQ(row.at("trials"), "2");
}

namespace {

// The cells of a Markdown table's line, trimmed.
std::vector<std::string> cells_of(const std::string &line)
{
    std::vector<std::string> cells;
    std::stringstream ss(line);
    std::string cell;
    std::getline(ss, cell, '|'); // before the first bar
    while (std::getline(ss, cell, '|')) {
        const size_t from = cell.find_first_not_of(' ');
        const size_t to = cell.find_last_not_of(' ');
        cells.push_back(from == std::string::npos ? "" : cell.substr(from, to - from + 1));
    }
    return cells;
}

} // namespace

// A campaign on the command line: its tables, the same on one thread and
// two, every trial counted by level and by variant, status 3 exactly when a
// file came back wrong, no file written; --trial says what one trial did.
TEST(SweepCli, CampaignPrintsItsCounts)
{
    temp_dir dir;
    std::vector<std::string> args = {"--campaign", "end-pair", "--trials", "12", "--seed", "3", "--threads", "1", "-q"};
    const run_result r1 = sweep_cli(dir, args);
    args.back() = "2";
    args.pop_back();
    const run_result r2 = sweep_cli(dir, args);
    EXPECT_EQ(r1.out, r2.out);
    EXPECT_EQ(r1.status, r2.status);
    EXPECT_TRUE(dir_entries(dir.path()).empty());
    EXPECT_TRUE(contains(r1.out, "Campaign end-pair, seed 3: 12 trials\n")) << r1.out;
    const std::vector<std::string> all = cells_of(line_starting(r1.out, "| all |"));
    ASSERT_EQ(all.size(), 7u) << r1.out; // all, trials, exact, refused, no stream, wrong, exact share
    EXPECT_EQ(all[1], "12");
    EXPECT_EQ(std::stoi(all[2]) + std::stoi(all[3]) + std::stoi(all[4]) + std::stoi(all[5]), 12);
    const int wrong = std::stoi(all[5]);
    EXPECT_EQ(r1.status, wrong > 0 ? 3 : 0) << r1.err;
    EXPECT_EQ(contains(r1.out, "Wrong files in trials "), wrong > 0) << r1.out;
    EXPECT_EQ(contains(r1.err, "reported as recovered"), wrong > 0) << r1.err;
    int variant_trials = 0;
    for (int32_t v = 0; v < campaign_variants(CAMPAIGN_END_PAIR); ++v) {
        const std::vector<std::string> cells =
            cells_of(line_starting(r1.out, std::string("| ") + campaign_variant_name(CAMPAIGN_END_PAIR, v) + " |"));
        ASSERT_EQ(cells.size(), 7u) << v << "\n" << r1.out;
        variant_trials += std::stoi(cells[1]);
    }
    EXPECT_EQ(variant_trials, 12);

    const run_result one = sweep_cli(dir, {"--campaign", "three-slips", "--trial", "7", "--seed", "3"});
    EXPECT_EQ(one.out.rfind("three-slips trial 7: level ", 0), 0u) << one.out;
    EXPECT_TRUE(contains(one.out, "; no damage but the slips; ")) << one.out;
    EXPECT_TRUE(contains(one.out, "\nresult: ")) << one.out;
    EXPECT_EQ(one.status, contains(one.out, "\nresult: wrong;") ? 3 : 0) << one.out;
    const campaign_trial t = plan_campaign_trial(CAMPAIGN_THREE_SLIPS, 3, 7);
    EXPECT_TRUE(contains(one.out, ": block " + std::to_string(t.block) + " word ")) << one.out;
}

TEST(SweepCli, Arguments)
{
    temp_dir dir;
    const std::vector<cli_case> cases = {
        {{"--help"}, 0, "inserted-words.csv", ""},
        {{"--levels", "15"}, 1, "", "--levels 15: expected redundancy arguments"},
        {{"--levels", "10,"}, 1, "", "--levels 10,: expected"},
        {{"--sweep", "bits"},
         1,
         "",
         "--sweep bits: expected digit, erasure, lost, inserted, slips-erasures, both, slips or all"},
        {{"--sweep", "slips-erasures,"}, 1, "", "--sweep slips-erasures,: expected"},
        {{"--shares", "0"}, 1, "", "--shares 0: expected shares above 0 and at most 1"},
        {{"--shares", "0.5,1.2"}, 1, "", "--shares 0.5,1.2: expected shares"},
        {{"--share-trials", "0"}, 1, "", "--share-trials 0: expected a number"},
        {{"--campaign", "four-slips"}, 1, "", "--campaign four-slips: expected slip-mixed, three-slips or end-pair"},
        {{"--campaign", "end-pair", "--levels", "10"}, 1, "", "--levels: an option of the sweep, not of a campaign"},
        {{"--inner", "strict", "--campaign", "slip-mixed"}, 1, "", "--inner: an option of the sweep"},
        {{"--campaign", "end-pair", "-o", "."}, 1, "", "--output: an option of the sweep"},
        {{"--trial", "3"}, 1, "", "--trial: only a campaign (--campaign) has numbered trials"},
        {{"--campaign", "end-pair", "--trial", "x"}, 1, "", "--trial x: expected a trial number"},
        {{"--campaign", "slip-mixed", "--trials", "5", "--trial", "1"}, 1, "", "--trial runs one trial alone"},
        {{"--campaign", "slip-mixed", "--trials", "0"}, 1, "", "--trials 0: expected a number"},
        {{"--sweep", "lost,"}, 1, "", "--sweep lost,: expected"},
        {{"--lost-rates", "1e-5,2"}, 1, "", "--lost-rates 1e-5,2: expected rates above 0"},
        {{"--inserted-rates", "x"}, 1, "", "--inserted-rates x: expected rates"},
        {{"--slip-trials", "0"}, 1, "", "--slip-trials 0: expected a number"},
        {{"--inner", "fuzzy"}, 1, "", "--inner fuzzy: expected strict, soft, soft-no-list, both or all, comma"},
        {{"--inner", "soft,"}, 1, "", "--inner soft,: expected"},
        {{"--inner", "strict,soft-nolist"}, 1, "", "--inner strict,soft-nolist: expected"},
        {{"--inner", "soft-no-list,all,strict", "--help"}, 0, "inserted-words.csv", ""},
        {{"--inner", "strict", "--no-list"}, 1, "", "--no-list: --inner strict has no soft decoder to replace"},
        {{"--no-list", "--inner", "soft-no-list"}, 1, "", "--no-list: --inner soft-no-list has no soft decoder"},
        {{"--inner", "all", "--no-list"}, 1, "", "--no-list: --inner all runs soft-no-list beside soft already"},
        {{"--inner", "soft,soft-no-list", "--no-list"}, 1, "", "--inner soft,soft-no-list runs soft-no-list beside"},
        {{"--digit-rates", "0"}, 1, "", "--digit-rates 0: expected rates above 0"},
        {{"--erasure-rates", "0.1,1.5"}, 1, "", "--erasure-rates 0.1,1.5: expected rates"},
        {{"--trials", "0"}, 1, "", "--trials 0: expected a number"},
        {{"--threads", "0"}, 1, "", "--threads 0: expected a number"},
        {{"--size", "65536"}, 1, "", "--size 65536: expected a number of bytes"},
        {{"--resolution", "1.0009"}, 1, "", "--resolution 1.0009: expected 0 or a ratio from 1.001 to 100"},
        {{"--resolution", "100.5"}, 1, "", "--resolution 100.5: expected 0 or a ratio"},
        {{"--resolution", "1.001", "--help"}, 0, "inserted-words.csv", ""},
        {{"--resolution", "2x"}, 1, "", "--resolution 2x: expected 0 or a ratio"},
        {{"extra"}, 1, "", "extra: no arguments are taken"},
        {{"--bogus"}, 1, "", "Usage: vantor-sweep"},
        {{"-o", "missing", "--trials", "1"}, 2, "", "missing: not a directory"},
    };
    check_cli_cases(VANTOR_SWEEP_BINARY, cases, dir.path());
}
