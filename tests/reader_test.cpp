// The stream reader on streams from the encoder, clean and damaged.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "gf9/inner_code.h"
#include "reader/reader.h"
#include "stream/stream.h"
#include "test_support.h"

using namespace vantor;
using vantor_test::encode_stream;
using vantor_test::random_bytes;

namespace {

std::unique_ptr<reader_result> decode(const std::vector<uint8_t> &stream, bool salvage = false)
{
    auto res = std::make_unique<reader_result>();
    reader_options opt{};
    opt.salvage = salvage;
    read_stream(res.get(), stream.data(), stream.size(), &opt);
    return res;
}

// Decoded with a check that accepts `expected` alone.
std::unique_ptr<reader_result> decode_checked(const std::vector<uint8_t> &stream, const std::vector<uint8_t> &expected)
{
    auto res = std::make_unique<reader_result>();
    reader_options opt{};
    opt.check = vantor_test::same_bytes;
    opt.check_context = const_cast<std::vector<uint8_t> *>(&expected);
    read_stream(res.get(), stream.data(), stream.size(), &opt);
    return res;
}

uint32_t get_word(const std::vector<uint8_t> &s, size_t i)
{
    return static_cast<uint32_t>(s[4 * i]) | static_cast<uint32_t>(s[4 * i + 1]) << 8 |
           static_cast<uint32_t>(s[4 * i + 2]) << 16 | static_cast<uint32_t>(s[4 * i + 3]) << 24;
}

void set_word(std::vector<uint8_t> &s, size_t i, uint32_t w)
{
    for (int b = 0; b < 4; ++b)
        s[4 * i + static_cast<size_t>(b)] = static_cast<uint8_t>(w >> (8 * b));
}

// Seeded damage: digits changed to one of the 8 others, words made unreadable,
// runs of random words.
struct damage {
    std::mt19937 gen;
    explicit damage(uint32_t seed) : gen(seed) {}

    uint32_t random_word() { return static_cast<uint32_t>(gen() % (CHANNEL_WORD_MAX + 1)); }

    void digits(std::vector<uint8_t> &s, double rate)
    {
        std::bernoulli_distribution hit(rate);
        for (size_t i = 0; i < s.size() / 4; ++i) {
            uint32_t w = get_word(s, i);
            if (w > CHANNEL_WORD_MAX)
                continue;
            int32_t d[8];
            unpack_word(d, w);
            bool changed = false;
            for (int32_t &digit : d)
                if (hit(gen)) {
                    digit = (digit + 1 + static_cast<int32_t>(gen() % 8)) % 9;
                    changed = true;
                }
            if (changed)
                set_word(s, i, pack_word(d, d + 4));
        }
    }
    void erase(std::vector<uint8_t> &s, double rate)
    {
        std::bernoulli_distribution hit(rate);
        for (size_t i = 0; i < s.size() / 4; ++i)
            if (hit(gen))
                set_word(s, i, 0xFFFFFFFFu);
    }
    void randomize(std::vector<uint8_t> &s, size_t first, size_t count)
    {
        for (size_t i = first; i < first + count; ++i)
            set_word(s, i, random_word());
    }
};

bool has_problem(const reader_result &res, const std::string &fragment)
{
    for (int32_t i = 0; i < res.problem_count; ++i)
        if (std::string(res.problems[i].text).find(fragment) != std::string::npos)
            return true;
    return false;
}

std::string problems_text(const reader_result &res)
{
    std::string text;
    for (int32_t i = 0; i < res.problem_count; ++i)
        text += std::to_string(res.problems[i].word_offset) + ": " + res.problems[i].text + "\n";
    return text;
}

void expect_exact(const reader_result &res, const std::string &name, const std::vector<uint8_t> &data)
{
    ASSERT_EQ(res.status, decode_status::ok) << problems_text(res);
    EXPECT_TRUE(res.data_usable);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(res.name)), name);
    ASSERT_EQ(res.file_size, data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), res.data));
    EXPECT_EQ(res.lost_count, 0);
}

constexpr size_t FIRST_BLOCK = 84;
size_t block_start(size_t k) { return FIRST_BLOCK + 310 * k; }

} // namespace

TEST(ReaderRoundTrip, EveryLevelSizeAndName)
{
    std::mt19937 gen(5);
    for (int32_t level = 0; level < 4; ++level) {
        const int32_t r = redundancy_levels[level].parity_count;
        for (const std::string &name :
             {std::string(), std::string("a.txt"), std::string(80, 'n'), std::string(90, 'm')}) {
            const std::string stored = name.substr(0, 80);
            const int32_t d1 = 301 - r - static_cast<int32_t>(stored.size());
            for (int32_t size : {0, 1, d1, d1 + 1, static_cast<int32_t>(gen() % 65536), 65535}) {
                SCOPED_TRACE("level " + std::to_string(level) + " name " + std::to_string(name.size()) + " size " +
                             std::to_string(size));
                const auto data = random_bytes(static_cast<size_t>(size), gen());
                const auto res = decode(encode_stream(level, name, data));
                expect_exact(*res, stored, data);
                EXPECT_EQ(res->level, level);
                EXPECT_EQ(res->blocks_expected, res->blocks_found);
                EXPECT_TRUE(res->trailer_found);
                EXPECT_EQ(res->problem_count, 0);
                EXPECT_EQ(res->symbols_corrected + res->digits_corrected + res->words_erased, 0);
            }
        }
    }
}

TEST(ReaderDamage, RepairableDamageGivesTheFileBack)
{
    const auto data = random_bytes(3000, 77);
    const auto clean = encode_stream(1, "report.pdf", data);
    const size_t words = clean.size() / 4;
    const size_t blocks = (words - 127) / 310;
    struct Case {
        const char *label;
        std::function<void(std::vector<uint8_t> &, damage &)> apply;
        const char *expected_problem; // nullptr: none required
    };
    const Case cases[] = {
        {"digit errors", [](auto &s, damage &d) { d.digits(s, 0.01); }, nullptr},
        {"unreadable words", [](auto &s, damage &d) { d.erase(s, 0.04); }, nullptr},
        {"destroyed leader", [](auto &s, damage &d) { d.randomize(s, 0, 74); }, "no leader"},
        {"destroyed header words", [](auto &s, damage &d) { d.randomize(s, 74, 6); }, "trailer's header"},
        {"both header word sets destroyed",
         [words](auto &s, damage &d) {
             d.randomize(s, 74, 6);
             d.randomize(s, words - 43, 6);
         },
         "decoding the first block"},
        {"destroyed frame sequence", [](auto &s, damage &d) { d.randomize(s, block_start(2) - 4, 4); }, nullptr},
        {"garbage before the leader",
         [](auto &s, damage &d) {
             std::vector<uint8_t> junk(4 * 1000 + 3);
             for (uint8_t &b : junk)
                 b = static_cast<uint8_t>(d.gen());
             s.insert(s.begin(), junk.begin(), junk.end());
         },
         "skipped"},
        {"trailer missing", [words](auto &s, damage &) { s.resize(4 * (words - 43)); }, "trailer"},
        {"trailer cut", [words](auto &s, damage &) { s.resize(4 * (words - 20)); }, "trailer"},
        {"a burst within a block", [](auto &s, damage &d) { d.randomize(s, block_start(1) + 100, 32); }, nullptr},
        {"the parity of the last block cut away",
         [blocks](auto &s, damage &) { s.resize(4 * (block_start(blocks - 1) + 306 - 40)); }, "trailer"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        auto stream = clean;
        damage d(static_cast<uint32_t>(std::hash<std::string>()(c.label)));
        c.apply(stream, d);
        const auto res = decode(stream);
        expect_exact(*res, "report.pdf", data);
        if (c.expected_problem) {
            EXPECT_TRUE(has_problem(*res, c.expected_problem)) << problems_text(*res);
        }
    }
}

TEST(ReaderDamage, SlipsAreRepaired)
{
    const auto data = random_bytes(2000, 8);
    for (int32_t level : {0, 3}) {
        const auto clean = encode_stream(level, "slip.bin", data);
        for (size_t offset : {size_t{120}, size_t{150}, size_t{190}}) {
            SCOPED_TRACE("level " + std::to_string(level) + " offset " + std::to_string(offset));
            auto lost = clean;
            const size_t at = 4 * (block_start(1) + offset);
            lost.erase(lost.begin() + static_cast<long>(at), lost.begin() + static_cast<long>(at) + 4);
            auto res = decode(lost);
            expect_exact(*res, "slip.bin", data);
            EXPECT_EQ(res->slips_repaired, 1);
            EXPECT_EQ(res->blocks[1].slip, -1);

            auto inserted = clean;
            const uint8_t extra[4] = {0x12, 0x34, 0x56, 0x00};
            inserted.insert(inserted.begin() + static_cast<long>(at), extra, extra + 4);
            res = decode(inserted);
            expect_exact(*res, "slip.bin", data);
            EXPECT_EQ(res->slips_repaired, 1);
            EXPECT_EQ(res->blocks[1].slip, 1);
        }
    }
}

// The outer code is cyclic: a block that lost its first word reads just as
// well as its rotation that lost its last one. Near the ends of a block the
// repairs disagree, and the block is ambiguous rather than guessed; a check
// of the file then picks the reading.
TEST(ReaderDamage, AmbiguousSlipIsRefusedAndACheckSettlesIt)
{
    const auto data = random_bytes(2000, 8);
    for (size_t offset : {size_t{0}, size_t{305}}) {
        SCOPED_TRACE("offset " + std::to_string(offset));
        auto lost = encode_stream(0, "slip.bin", data);
        const size_t at = 4 * (block_start(1) + offset);
        lost.erase(lost.begin() + static_cast<long>(at), lost.begin() + static_cast<long>(at) + 4);
        auto res = decode(lost);
        EXPECT_EQ(res->status, decode_status::damaged);
        EXPECT_EQ(res->blocks[1].outcome, block_outcome::ambiguous);
        EXPECT_EQ(res->blocks_failed, 1);
        EXPECT_EQ(res->blocks_ambiguous, 1);

        res = decode_checked(lost, data);
        expect_exact(*res, "slip.bin", data);
        EXPECT_TRUE(res->settled_by_check);
    }
}

TEST(ReaderDamage, BeyondRepairIsReportedAndSalvaged)
{
    const int32_t level = 0;
    const auto data = random_bytes(1000, 9); // blocks: 264 + 274 + 274 + 188 bytes
    auto stream = encode_stream(level, "a.txt", data);
    damage d(3);
    d.randomize(stream, block_start(2), 40); // 40 wrong symbols > t = 16
    auto res = decode(stream);
    EXPECT_EQ(res->status, decode_status::damaged);
    EXPECT_FALSE(res->data_usable);
    EXPECT_EQ(res->blocks_failed, 1);
    EXPECT_EQ(res->blocks[2].outcome, block_outcome::uncorrectable);
    EXPECT_TRUE(has_problem(*res, "block 3 cannot be corrected"));

    res = decode(stream, true);
    EXPECT_EQ(res->status, decode_status::damaged);
    ASSERT_TRUE(res->data_usable);
    ASSERT_EQ(res->lost_count, 1);
    EXPECT_EQ(res->lost[0].first, 264u + 274u);
    EXPECT_EQ(res->lost[0].last, 264u + 2 * 274u - 1);
    for (uint32_t i = 0; i < 1000; ++i) {
        const bool lost = i >= res->lost[0].first && i <= res->lost[0].last;
        ASSERT_EQ(res->data[i], lost ? 0 : data[i]) << i;
    }

    // A stream cut inside the file: the blocks that are gone are missing.
    auto cut = encode_stream(level, "a.txt", data);
    cut.resize(4 * block_start(2));
    res = decode(cut, true);
    EXPECT_EQ(res->status, decode_status::damaged);
    EXPECT_EQ(res->blocks[2].outcome, block_outcome::missing);
    EXPECT_EQ(res->blocks[3].outcome, block_outcome::missing);
    ASSERT_EQ(res->lost_count, 1);
    EXPECT_EQ(res->lost[0].first, 264u + 274u);
    EXPECT_EQ(res->lost[0].last, 999u);

    // A destroyed first block takes the file header with it.
    auto headless = encode_stream(level, "a.txt", data);
    d.randomize(headless, block_start(0), 306);
    res = decode(headless, true);
    EXPECT_EQ(res->status, decode_status::damaged);
    EXPECT_FALSE(res->header_valid);
    EXPECT_FALSE(res->data_usable);
}

// A file header that disagrees with the blocks never yields a file.
TEST(ReaderDamage, HeaderThatDisagreesWithTheBlocks)
{
    const auto long_stream = encode_stream(0, "x", random_bytes(600, 1)); // 3 blocks
    const auto short_stream = encode_stream(0, "x", random_bytes(10, 2)); // 1 block
    auto spliced = long_stream;
    std::copy(short_stream.begin() + 4 * FIRST_BLOCK, short_stream.begin() + 4 * (FIRST_BLOCK + 306),
              spliced.begin() + 4 * FIRST_BLOCK);
    auto res = decode(spliced, true);
    EXPECT_EQ(res->status, decode_status::damaged);
    EXPECT_TRUE(has_problem(*res, "more blocks"));

    spliced = short_stream;
    std::copy(long_stream.begin() + 4 * FIRST_BLOCK, long_stream.begin() + 4 * (FIRST_BLOCK + 306),
              spliced.begin() + 4 * FIRST_BLOCK);
    res = decode(spliced);
    EXPECT_EQ(res->status, decode_status::damaged);
    EXPECT_EQ(res->blocks_expected, 3);
    EXPECT_EQ(res->blocks_found, 1);
}

TEST(ReaderDamage, NoStream)
{
    EXPECT_EQ(decode(std::vector<uint8_t>{})->status, decode_status::no_stream);
    EXPECT_EQ(decode(random_bytes(40000, 4))->status, decode_status::no_stream);
    auto leader_only = encode_stream(0, "a", {1});
    leader_only.resize(4 * 74);
    EXPECT_EQ(decode(leader_only)->status, decode_status::no_stream);
}

TEST(ReaderWords, SymbolOfWord)
{
    for (int32_t s = 0; s < SYMBOL_COUNT; ++s) {
        int32_t info[4];
        int32_t check[4];
        copy_digit_row(info, s);
        inner_encode(check, info);
        int32_t digits = -1;
        ASSERT_EQ(word_symbol(pack_word(check, info), &digits), s);
        ASSERT_EQ(digits, 0);
        // Two wrong digits are corrected, three are not trusted.
        int32_t d[8];
        unpack_word(d, pack_word(check, info));
        d[1] = (d[1] + 1) % 9;
        d[6] = (d[6] + 4) % 9;
        ASSERT_EQ(word_symbol(pack_word(d, d + 4), &digits), s);
        ASSERT_EQ(digits, 2);
    }
    int32_t digits = -1;
    EXPECT_EQ(word_symbol(0xFFFFFFFFu, &digits), -1);
    EXPECT_EQ(word_symbol(FRAME_WORD_4S, &digits), -1); // a codeword that carries no symbol
    EXPECT_EQ(word_symbol(LEADER_WORD, &digits), 286);  // two digits from the codeword of symbol 286
    EXPECT_EQ(digits, 2);
}

// Frame sequences too damaged to see: the first one, and several in a row.
TEST(ReaderDamage, LostFrameSequences)
{
    const auto data = random_bytes(3000, 12);
    const auto clean = encode_stream(0, "frames.bin", data);
    struct Case {
        const char *label;
        std::vector<size_t> erased; // words made unreadable
    };
    std::vector<size_t> four_in_a_row;
    for (size_t k = 2; k < 6; ++k)
        for (size_t i = 0; i < 4; ++i)
            four_in_a_row.push_back(block_start(k) - 4 + i);
    const Case cases[] = {
        {"the first frame sequence", {81, 82}},
        {"the first frame sequence and the leader's last words",
         {60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 80, 81, 82, 83}},
        {"four frame sequences in a row", four_in_a_row},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        auto stream = clean;
        for (size_t i : c.erased)
            set_word(stream, i, 0xFFFFFFFFu);
        expect_exact(*decode(stream), "frames.bin", data);
    }
}

// A decoding must leave two parity symbols unused to count: with no parity
// to spare, nothing would catch a wrong symbol hidden among the erasures.
TEST(ReaderDamage, DecodingKeepsTwoParitySymbolsSpare)
{
    const auto data = random_bytes(3000, 13);
    for (int32_t level : {0, 2}) {
        const int32_t r = redundancy_levels[level].parity_count;
        const auto clean = encode_stream(level, "spare.bin", data);
        for (int32_t burst : {r - 2, r - 1, r}) { // r: only the list decoder could take it, and must not
            SCOPED_TRACE("level " + std::to_string(level) + " burst " + std::to_string(burst));
            auto stream = clean;
            for (int32_t i = 0; i < burst; ++i)
                set_word(stream, block_start(1) + 10 + static_cast<size_t>(i), 0xFFFFFFFFu);
            const auto res = decode(stream);
            if (burst == r - 2) {
                expect_exact(*res, "spare.bin", data);
                EXPECT_EQ(res->blocks[1].outer_erasures, r - 2);
            } else {
                EXPECT_EQ(res->status, decode_status::damaged);
                EXPECT_EQ(res->blocks[1].outcome, block_outcome::uncorrectable);
            }
        }
    }
}

// Words three digits from their codeword are beyond the inner code: the
// strict decision erases them, the nearest-symbol decision mostly gets them
// right, so a block with more of them than parity symbols still comes back.
TEST(ReaderSoftDecision, NearestSymbolRecoversWhatErasuresCannot)
{
    const auto data = random_bytes(3000, 14);
    auto stream = encode_stream(0, "soft.bin", data);
    std::mt19937 gen(15);
    for (size_t i = 0; i < 40; ++i) {
        const size_t at = block_start(1) + 7 * i;
        int32_t d[8];
        unpack_word(d, get_word(stream, at));
        for (int32_t place : {1, 4, 6})
            d[place] = (d[place] + 1 + static_cast<int32_t>(gen() % 8)) % 9;
        set_word(stream, at, pack_word(d, d + 4));
    }
    const auto soft = decode(stream);
    expect_exact(*soft, "soft.bin", data);
    EXPECT_GT(soft->blocks[1].outer_errors + soft->blocks[1].outer_erasures, 0);
    // Every word is there, so each erasure filled is a word erased, and the
    // digits counted are those of the words kept.
    EXPECT_EQ(soft->blocks[1].words_erased, soft->blocks[1].outer_erasures);
    EXPECT_LE(soft->blocks[1].digits_corrected, 4 * (306 - soft->blocks[1].words_erased));

    auto res = std::make_unique<reader_result>();
    reader_options strict{};
    strict.strict_inner = true;
    read_stream(res.get(), stream.data(), stream.size(), &strict);
    EXPECT_EQ(res->status, decode_status::damaged);
    EXPECT_EQ(res->blocks[1].outcome, block_outcome::uncorrectable);
}

namespace {

// Changes `count` distinct digits of word i, each to another digit.
void change_digits(std::vector<uint8_t> &s, size_t i, int32_t count, std::mt19937 &gen)
{
    int32_t d[8];
    unpack_word(d, get_word(s, i));
    bool done[8] = {};
    for (int32_t changed = 0; changed < count;) {
        const uint32_t place = gen() % 8;
        if (done[place])
            continue;
        done[place] = true;
        d[place] = (d[place] + 1 + static_cast<int32_t>(gen() % 8)) % 9;
        ++changed;
    }
    set_word(s, i, pack_word(d, d + 4));
}

} // namespace

// Heavy digit damage at the start of the stream: the first frame word one
// digit from the leader word (so the leader seems a word longer), the frame
// sequence 13 digits off, and every header word, after the leader and
// before the trailer, three digits off (beyond the inner code). The first
// block must still be found where it is and the level read from the header.
TEST(ReaderSync, HeavilyDamagedStartOfStream)
{
    const auto data = random_bytes(3000, 31);
    auto stream = encode_stream(1, "start.bin", data);
    const size_t words = stream.size() / 4;
    int32_t frame[8];
    int32_t leader[8];
    unpack_word(frame, get_word(stream, 80));
    unpack_word(leader, LEADER_WORD);
    for (int32_t k = 0; k < 8; ++k)
        if (frame[k] != leader[k]) {
            frame[k] = leader[k];
            break;
        }
    set_word(stream, 80, pack_word(frame, frame + 4));
    std::mt19937 gen(32);
    for (size_t i = 81; i < 84; ++i)
        change_digits(stream, i, 4, gen);
    for (size_t k = 0; k < 6; ++k) {
        change_digits(stream, 74 + k, 3, gen);
        change_digits(stream, words - 43 + k, 3, gen);
    }
    const auto res = decode(stream);
    expect_exact(*res, "start.bin", data);
    EXPECT_EQ(res->level, 1);
    EXPECT_EQ(res->blocks[0].word_offset, 84);
    EXPECT_FALSE(has_problem(*res, "level")) << problems_text(*res);
}

// Random words fit the digit error model badly: many lie within three or
// four digits of some symbol and pass for one. A burst of them that the
// strict decision handles as erasures must not defeat the soft one. (About
// 1 % of random words are within two digits of a symbol, so the burst is
// kept a little shorter than the parity allows.)
TEST(ReaderSoftDecision, BurstOfRandomWordsAsLongAsTheStrictDecoderTakes)
{
    for (int32_t level : {0, 3}) {
        const int32_t r = redundancy_levels[level].parity_count;
        const auto data = random_bytes(2000, 40 + static_cast<uint32_t>(level));
        auto stream = encode_stream(level, "burst.bin", data);
        damage d(41);
        d.randomize(stream, block_start(1) + 20, static_cast<size_t>((r - READER_DECODE_MARGIN) * 9 / 10));
        for (const bool strict : {true, false}) {
            SCOPED_TRACE("level " + std::to_string(level) + (strict ? " strict" : " soft"));
            auto res = std::make_unique<reader_result>();
            reader_options opt{};
            opt.strict_inner = strict;
            read_stream(res.get(), stream.data(), stream.size(), &opt);
            expect_exact(*res, "burst.bin", data);
        }
    }
}

// A damaged frame sequence beside words that match one a word later a
// little better: three damaged words, or a word lost before the frame and
// one gained after it. On a stream with no other damage the two are close,
// so the blocks beside it are not guessed; a check of the file settles it. Word p (44444444) is destroyed, five digits of p+3
// (44444444) become 7s, and the block word after it reads 44444444: at p
// the frame is 13 digits off, at p+1 only 11.
TEST(ReaderSync, DamagedFrameSequenceBesideALikelierShiftedOne)
{
    const auto data = random_bytes(3000, 33);
    auto stream = encode_stream(0, "frame.bin", data);
    const size_t p = block_start(2) - 4;
    int32_t d[8];
    unpack_word(d, get_word(stream, p));
    for (int32_t &digit : d)
        digit = 0;
    set_word(stream, p, pack_word(d, d + 4));
    unpack_word(d, get_word(stream, p + 3));
    for (int32_t k = 0; k < 5; ++k)
        d[k] = 7;
    set_word(stream, p + 3, pack_word(d, d + 4));
    set_word(stream, p + 4, FRAME_WORD_4S);
    auto res = decode(stream);
    EXPECT_EQ(res->status, decode_status::damaged);
    EXPECT_EQ(res->blocks_ambiguous, res->blocks_failed);
    EXPECT_GE(res->blocks_ambiguous, 1);

    res = decode_checked(stream, data);
    expect_exact(*res, "frame.bin", data);
    EXPECT_EQ(res->blocks[1].words, 306);
    EXPECT_EQ(res->blocks[2].words, 306);
    EXPECT_TRUE(res->settled_by_check);
}

// The format numbers no blocks: a block written twice reads as well as the
// file. Neighbouring blocks of the same words, and blocks that hold the same
// data, are pointed out without refusing the file, which may repeat itself.
TEST(ReaderOrder, RepeatedBlocksArePointedOut)
{
    const auto data = random_bytes(274 * 4, 12);
    const auto clean = encode_stream(0, "order.bin", data);
    auto res = decode(clean);
    expect_exact(*res, "order.bin", data);
    EXPECT_FALSE(has_problem(*res, "same")) << problems_text(*res);

    auto doubled = clean;
    std::copy_n(clean.begin() + static_cast<long>(4 * block_start(1)), 4 * 306,
                doubled.begin() + static_cast<long>(4 * block_start(2)));
    res = decode(doubled);
    EXPECT_EQ(res->status, decode_status::ok);
    EXPECT_TRUE(has_problem(*res, "blocks 2 and 3 are the same words")) << problems_text(*res);

    auto swapped = clean;
    std::copy_n(clean.begin() + static_cast<long>(4 * block_start(1)), 4 * 306,
                swapped.begin() + static_cast<long>(4 * block_start(3)));
    res = decode(swapped);
    EXPECT_TRUE(has_problem(*res, "block 4 holds the same data as block 2")) << problems_text(*res);

    const std::vector<uint8_t> zeros(274 * 4, 0);
    res = decode(encode_stream(0, "zeros.bin", zeros));
    expect_exact(*res, "zeros.bin", zeros);
    EXPECT_TRUE(has_problem(*res, "are the same words")) << problems_text(*res);
}

// read_stream sets the whole of its result: what the caller left in it
// beforehand never shows through.
TEST(ReaderContract, TheWholeResultIsSetByTheCall)
{
    auto stream = encode_stream(1, "contract.bin", random_bytes(3000, 31));
    for (size_t i = 0; i < 4 * 400; i += 7)
        stream[4 * 84 + i] ^= 0x11; // damage the first blocks a little
    const reader_options options{true, false, false, 1, false, 0};
    auto zeroed = std::make_unique<reader_result>();
    auto dirty = std::make_unique<reader_result>();
    memset(zeroed.get(), 0, sizeof *zeroed);
    memset(dirty.get(), 0xAB, sizeof *dirty);
    read_stream(zeroed.get(), stream.data(), stream.size(), &options);
    read_stream(dirty.get(), stream.data(), stream.size(), &options);
    EXPECT_EQ(memcmp(zeroed.get(), dirty.get(), sizeof *zeroed), 0);
}
