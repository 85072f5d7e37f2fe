// The list decoder as the reader's last resort, on real streams of every
// level damaged past what the retries of erasures can decode.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "channel/channel.h"
#include "driver/driver.h"
#include "format/format.h"
#include "gf9/inner_code.h"
#include "reader/reader.h"
#include "test_support.h"

using namespace vantor;
using vantor_test::encode_stream;
using vantor_test::random_bytes;

namespace {

std::vector<uint8_t> with_digit_errors(const std::vector<uint8_t> &stream, double rate, uint64_t seed)
{
    channel_options opt{};
    channel_defaults(&opt);
    opt.seed = seed;
    opt.digit_error_rate = rate;
    std::vector<uint8_t> out(channel_output_capacity(stream.size(), &opt));
    channel_counts counts{};
    out.resize(channel_transmit(out.data(), stream.data(), stream.size(), &opt, &counts));
    return out;
}

std::unique_ptr<reader_result> read(const std::vector<uint8_t> &stream, bool no_list)
{
    auto res = std::make_unique<reader_result>();
    reader_options opt{};
    opt.no_list = no_list;
    read_stream(res.get(), stream.data(), stream.size(), &opt);
    return res;
}

void store_word(std::vector<uint8_t> &s, size_t i, uint32_t w)
{
    for (size_t b = 0; b < 4; ++b)
        s[4 * i + b] = static_cast<uint8_t>(w >> (8 * b));
}

// The symbol whose codeword word i of a clean stream is.
int32_t clean_symbol_of(const std::vector<uint8_t> &s, size_t i)
{
    const uint32_t w = load_word(s.data() + 4 * i);
    for (int32_t sym = 0; sym < SYMBOL_COUNT; ++sym)
        if (symbol_word_table[static_cast<size_t>(sym)] == w)
            return sym;
    return -1;
}

struct level_case {
    int32_t level;
    double rate; // digit errors past the point where the retries start to lose blocks
};

} // namespace

// At each level, damage at which the decoding without the list loses
// blocks: with the list every block it decoded is decoded the same, more
// blocks come back, and every file reported recovered is the file.
TEST(ListDecoding, RecoversBlocksTheRetriesLoseAtEveryLevel)
{
    const level_case cases[] = {{0, 0.170}, {1, 0.235}, {2, 0.330}, {3, 0.420}};
    const auto data = random_bytes(3000, 7);
    for (const level_case &c : cases) {
        SCOPED_TRACE(c.level);
        const auto stream = encode_stream(c.level, "list.bin", data);
        int64_t lost_before = 0;
        int64_t lost_after = 0;
        int32_t files_before = 0;
        int32_t files_after = 0;
        for (uint64_t seed = 1; seed <= 6; ++seed) {
            const auto damaged = with_digit_errors(stream, c.rate, seed);
            const auto before = read(damaged, true);
            const auto after = read(damaged, false);
            // Without the list the file header itself may be lost.
            if (before->blocks_expected >= 0) {
                ASSERT_EQ(before->blocks_expected, after->blocks_expected);
            }
            for (int32_t b = 0; b < before->blocks_expected; ++b) {
                const block_outcome was = before->blocks[b].outcome;
                if (was == block_outcome::corrected || was == block_outcome::clean) {
                    EXPECT_EQ(after->blocks[b].outcome, was) << "block " << b;
                }
            }
            lost_before += before->blocks_failed;
            lost_after += after->blocks_failed;
            for (const auto *res : {before.get(), after.get()})
                if (res->status == decode_status::ok) {
                    ASSERT_EQ(res->file_size, data.size());
                    EXPECT_EQ(memcmp(res->data, data.data(), data.size()), 0);
                }
            files_before += before->status == decode_status::ok;
            files_after += after->status == decode_status::ok;
        }
        EXPECT_GT(lost_before, 0) << "the damage should be past the retries";
        EXPECT_LT(lost_after, lost_before);
        EXPECT_GE(files_after, files_before);
    }
}

// A block whose parity words are all unreadable and one of whose bytes is
// another byte's codeword: the codeword through the words left (the wrong
// byte with the parity made anew) would agree with every one of them, and
// nothing would check it, so the block is refused rather than guessed.
TEST(ListDecoding, RefusesABlockWithNoAgreementToSpare)
{
    for (int32_t level = 0; level < 4; ++level) {
        SCOPED_TRACE(level);
        const int32_t r = redundancy_levels[level].parity_count;
        const std::string name = "spare.bin";
        // Bytes fill the block: no fill symbols to give the guess away.
        const auto data = random_bytes(static_cast<size_t>(BLOCK_SYMBOLS - r - 5) - name.size(), 9);
        auto stream = encode_stream(level, name, data);
        const size_t first = LEADER_WORDS + HEADER_WORDS + FRAME_WORDS; // block 1's first word
        for (int32_t i = BLOCK_SYMBOLS - r; i < BLOCK_SYMBOLS; ++i)
            store_word(stream, first + static_cast<size_t>(i), 0xFFFFFFFFu);
        const size_t wrong = first + 5 + name.size() + 7; // the file's eighth byte
        store_word(stream, wrong, symbol_word_table[static_cast<size_t>((clean_symbol_of(stream, wrong) + 1) % 256)]);
        const auto res = read(stream, false);
        EXPECT_EQ(res->status, decode_status::damaged);
        EXPECT_FALSE(res->header_valid); // the file's only block, refused
    }
}
