// The stream built in memory: fixed words, the worked example, block
// contents and stream lengths at every level.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "gf307/gf307.h"
#include "gf307/outer_code.h"
#include "gf9/inner_code.h"
#include "stream/stream.h"
#include "test_support.h"

using namespace vantor;
using vantor_test::crc32_ieee;
using vantor_test::encode_stream;
using vantor_test::random_bytes;
using vantor_test::words_of;

namespace {

// Channel word -> symbol, for the 307 symbol words.
const std::map<uint32_t, int32_t> &symbol_of_word()
{
    // Built once, on the first call, and then shared by the later lookups.
    static const std::map<uint32_t, int32_t> table = [] {
        std::map<uint32_t, int32_t> t;
        for (int32_t s = 0; s < SYMBOL_COUNT; ++s) {
            int32_t info[4];
            int32_t check[4];
            copy_digit_row(info, s);
            inner_encode(check, info);
            // The check digits go in ahead of the information digits. With the two swapped, the
            // keys would no longer match the words of a stream.
            t[pack_word(check, info)] = s;
        }
        return t;
    }();
    return table;
}

// Block k (0-based) of a stream as symbols, block[305] first as stored.
std::vector<int32_t> block_symbols(const std::vector<uint32_t> &words, size_t k)
{
    std::vector<int32_t> block(BLOCK_SYMBOLS);
    for (int32_t i = 0; i < BLOCK_SYMBOLS; ++i) {
        // 84 words come before the first block: 74 leader, 6 header and 4 frame words. Each block
        // then takes 306 words and its 4 frame words, hence the step of 310. Block 1 starts at
        // word 394.
        const auto it = symbol_of_word().find(words[84 + 310 * k + static_cast<size_t>(i)]);
        EXPECT_NE(it, symbol_of_word().end()) << "block " << k << " word " << i;
        // An unknown word is recorded as a failure and stored as -1, which is no symbol, so the
        // rest of the block can still be compared.
        block[BLOCK_SYMBOLS - 1 - i] = it == symbol_of_word().end() ? -1 : it->second;
    }
    return block;
}

// Takes block[k] as the coefficient of x^k and evaluates the polynomial by Horner's rule at
// gf307_exp[1] to gf307_exp[r]. A codeword gives zero at all r points, so the first non-zero value
// settles it.
bool is_codeword(const std::vector<int32_t> &block, int32_t r)
{
    for (int32_t m = 1; m <= r; ++m) {
        int64_t acc = 0;
        for (int32_t k = BLOCK_SYMBOLS - 1; k >= 0; --k)
            acc = (acc * gf307_exp[m] + block[k]) % GF307_P;
        if (acc != 0)
            return false;
    }
    return true;
}

// The blocks of a stream must carry the file header, the input in order
// and fill symbols, each block a codeword, each followed by a frame sequence.
void check_stream(int32_t level, const std::string &name, const std::vector<uint8_t> &data)
{
    const int32_t r = LEVEL_PARITY[level];
    const auto words = words_of(encode_stream(level, name, data));
    const size_t length = name.size() > 80 ? 80 : name.size();
    // The first block also carries five symbols besides the name: start, name length, two size
    // bytes and name end. That leaves 306 - r - 5 - length for data, which is 264 at level 0 with
    // a name of five bytes.
    const size_t first = 301 - static_cast<size_t>(r) - length;
    const size_t later = 306 - static_cast<size_t>(r);
    // Rounds up what the first block cannot hold. With first = 264 and later = 274, 264 bytes take
    // one block, 265 take two and 539 take three.
    const size_t blocks = data.size() <= first ? 1 : 1 + (data.size() - first + later - 1) / later;
    // The 127 words outside the blocks are the 84 in front and 43 behind: 6 header and 37 leader
    // words.
    ASSERT_EQ(words.size(), 127 + 310 * blocks) << "level " << level << " size " << data.size();

    std::vector<int32_t> expected_data = {SYM_START, static_cast<int32_t>(length),
                                          static_cast<int32_t>(data.size() & 0xFF),
                                          static_cast<int32_t>(data.size() >> 8)};
    // Stops at the capped length, so a longer name is expected cut to its first 80 bytes. The cast
    // keeps bytes above 127 from turning negative.
    for (size_t i = 0; i < length; ++i)
        expected_data.push_back(static_cast<uint8_t>(name[i]));
    expected_data.push_back(SYM_NAME_END);
    expected_data.insert(expected_data.end(), data.begin(), data.end());
    // Only ever lengthens the list, since the block count was chosen to hold header, name and data
    // together.
    expected_data.resize(blocks * later, SYM_FILL);

    for (size_t k = 0; k < blocks; ++k) {
        const auto block = block_symbols(words, k);
        // Data runs down from block[305] to block[r]; the r parity symbols below are covered by
        // the codeword check.
        for (size_t i = 0; i < later; ++i)
            ASSERT_EQ(block[305 - i], expected_data[k * later + i]) << "block " << k << " data " << i;
        EXPECT_TRUE(is_codeword(block, r)) << "block " << k;
        const size_t frame = 84 + 310 * k + 306;
        EXPECT_EQ(words[frame], FRAME_WORD_4S);
        EXPECT_EQ(words[frame + 1], FRAME_WORD_7S);
        EXPECT_EQ(words[frame + 2], FRAME_WORD_7S);
        EXPECT_EQ(words[frame + 3], FRAME_WORD_4S);
    }
}

// Indexed by level; the six header words alternate between the two tables. One word alone does not
// name a level: 4729181 is the second word at level 0 and the first at level 1.
const uint32_t header_a[] = {525850, 4729181, 4305952, 42520870};
const uint32_t header_b[] = {4729181, 38740768, 38317539, 4305952};

} // namespace

TEST(FixedWords, EveryLevel)
{
    for (int32_t level = 0; level < REDUNDANCY_LEVEL_COUNT; ++level) {
        run_state run;
        run_init(&run);
        // The level has to be selected before the fixed words are built, because the header words
        // depend on it.
        select_level(&run, &redundancy_levels[level]);
        stream_state &rs = run.stream;
        ASSERT_EQ(build_fixed_words(&rs), 0);
        for (uint32_t w : rs.leader_words)
            ASSERT_EQ(w, LEADER_WORD);
        // In base 9 these are eight digits 4 and eight digits 7: 4 * 5380840 = 21523360 and 7 *
        // 5380840 = 37665880.
        EXPECT_EQ(rs.frame_words[0], 21523360u);
        EXPECT_EQ(rs.frame_words[1], 37665880u);
        EXPECT_EQ(rs.frame_words[2], 37665880u);
        EXPECT_EQ(rs.frame_words[3], 21523360u);
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(rs.header_words[k], k % 2 ? header_b[level] : header_a[level]) << level << "/" << k;
    }
}

TEST(RedundancyLevels, Rows)
{
    const int32_t arguments[] = {10, 20, 40, 70};
    const int32_t parity[] = {32, 64, 128, 214};
    for (int32_t level = 0; level < REDUNDANCY_LEVEL_COUNT; ++level) {
        const redundancy_level_row &row = redundancy_levels[level];
        EXPECT_EQ(row.argument, arguments[level]);
        EXPECT_EQ(row.level, level);
        EXPECT_EQ(row.parity_count, parity[level]);
        EXPECT_EQ(row.t * 2, row.parity_count);
        EXPECT_EQ(row.data_per_block, 306 - row.parity_count);
        EXPECT_EQ(row.header_row_a, 316 + 2 * level);
        EXPECT_EQ(row.header_row_b, 317 + 2 * level);
    }
}

TEST(Stream, WorkedExample)
{
    const auto bytes = encode_stream(0, "a.txt", {'a', 'b', 'c'});
    ASSERT_EQ(bytes.size(), 1748u);
    EXPECT_EQ(crc32_ieee(bytes), 0x254DA186u);
    // The first leader word, 21652960 or 0x014A65E0, stored low byte first.
    const std::vector<uint8_t> first = {0xE0, 0x65, 0x4A, 0x01};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4), first);

    const auto w = words_of(bytes);
    for (int i = 0; i < 74; ++i)
        ASSERT_EQ(w[i], 21652960u) << i;
    const std::vector<uint32_t> header = {525850, 4729181, 525850, 4729181, 525850, 4729181};
    const std::vector<uint32_t> frame = {21523360, 37665880, 37665880, 21523360};
    EXPECT_EQ(std::vector<uint32_t>(w.begin() + 74, w.begin() + 80), header);
    EXPECT_EQ(std::vector<uint32_t>(w.begin() + 80, w.begin() + 84), frame);
    // Words 84 to 87 are start, name length 5, and size 3 as low and high byte. The name begins at
    // 88, its end mark is 93, and the data is 94 to 96; words 88 and 94 agree because both hold
    // the letter a. Parity runs from 358 to 389.
    const std::map<size_t, uint32_t> listed = {{84, 29892214}, {85, 38740768}, {86, 42520870}, {87, 0},
                                               {88, 33309831}, {93, 12889246}, {94, 33309831}, {95, 11103277},
                                               {96, 30233271}, {358, 3466365}, {389, 30050254}};
    for (const auto &[index, value] : listed)
        EXPECT_EQ(w[index], value) << "word " << index;
    // Fill takes the 261 data places left of 274 after 5 header symbols, 5 name bytes and 3 data
    // bytes.
    for (size_t i = 97; i <= 357; ++i)
        ASSERT_EQ(w[i], 32021427u) << i;
    EXPECT_EQ(std::vector<uint32_t>(w.begin() + 390, w.begin() + 394), frame);
    EXPECT_EQ(std::vector<uint32_t>(w.begin() + 394, w.begin() + 400), header);
    for (size_t i = 400; i < 437; ++i)
        ASSERT_EQ(w[i], 21652960u) << i;

    // Listed in stream order: 303 is block[31] at word 358, and 250 is block[0] at word 389.
    const std::vector<int32_t> parity = {303, 288, 216, 60,  219, 147, 256, 178, 22,  132, 35,  70,  289, 272, 55, 271,
                                         164, 200, 32,  109, 160, 15,  261, 93,  272, 275, 145, 293, 143, 3,   38, 250};
    const auto block = block_symbols(w, 0);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(block[31 - i], parity[i]) << "parity " << i;
}

TEST(Stream, BlocksCarryHeaderDataAndFill)
{
    for (int32_t level = 0; level < REDUNDANCY_LEVEL_COUNT; ++level) {
        const int32_t r = LEVEL_PARITY[level];
        for (const std::string &name : {std::string(), std::string("a.txt"), std::string(80, 'n')}) {
            const int32_t d1 = 301 - r - static_cast<int32_t>(name.size());
            const int32_t d = 306 - r;
            // Sizes on both sides of each block boundary: d1 just fills the first block and d1 + d
            // the second, and one byte more opens another.
            for (int32_t size : {0, 1, d1 - 1, d1, d1 + 1, d1 + d, d1 + d + 1})
                check_stream(level, name, random_bytes(static_cast<size_t>(size), static_cast<uint32_t>(size)));
        }
    }
}

TEST(Stream, LengthsAtLargestInputs)
{
    // 65535 is the largest size the two size symbols can express.
    const auto data = random_bytes(65535, 1);
    for (int32_t level = 0; level < REDUNDANCY_LEVEL_COUNT; ++level)
        for (const std::string &name : {std::string(), std::string(80, 'x'), std::string(81, 'y')})
            check_stream(level, name, data);
    // 80 name bytes at level 3 leave 7 data bytes in the first block; the other 65528 need 713
    // blocks of 92, so 127 + 310 * 714 = 221467 words.
    EXPECT_EQ(encode_stream(3, std::string(80, 'x'), data).size(), 221467u * 4);
    EXPECT_EQ(encode_stream(0, "12345678", random_bytes(1000, 2)).size(), 5468u);
}

TEST(Stream, EmptyInputHoldsTheName)
{
    for (int32_t level = 0; level < REDUNDANCY_LEVEL_COUNT; ++level) {
        EXPECT_EQ(encode_stream(level, "a.txt", {}).size(), 437u * 4);
        check_stream(level, "a.txt", {});
    }
}

TEST(Stream, StreamsOfDifferentLevelsShareTheirFrame)
{
    const auto a = words_of(encode_stream(0, "f", {1, 2, 3}));
    const auto b = words_of(encode_stream(3, "f", {1, 2, 3}));
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        // The header words stand at 74 to 79 and again 43 words before the end, ahead of the 37
        // closing leader words. Both streams have one block, so the same positions serve for both.
        const bool level_word = (i >= 74 && i < 80) || (i >= a.size() - 43 && i < a.size() - 37);
        const bool block_word = i >= 84 && i < 390;
        if (!level_word && !block_word) {
            EXPECT_EQ(a[i], b[i]) << i;
        }
    }
}

TEST(Stream, MemoryOutputStopsAtCapacity)
{
    std::vector<uint8_t> out(100);
    size_t length = 0;
    const uint8_t data[3] = {'a', 'b', 'c'};
    // 100 bytes hold 25 of the 74 leader words, so the output runs out while the leader is being
    // written, and the length reports the bytes that did fit.
    EXPECT_EQ(encode_to_memory(&redundancy_levels[0], "a.txt", data, 3, out.data(), out.size(), &length),
              STATUS_WRITE_LEADER);
    EXPECT_EQ(length, 100u);
}
