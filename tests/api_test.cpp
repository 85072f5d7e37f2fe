// The public interface as another program uses it: levels, sizes, encoding
// into a buffer or a vector, decoding with its reports; its streams are
// held against the encoder that the vantor program runs.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <vantor/vantor.h>

#include "driver/driver.h"
#include "test_support.h"

namespace {

std::vector<uint8_t> bytes(size_t n, uint32_t seed) { return vantor_test::random_bytes(n, seed); }

} // namespace

TEST(Api, LevelsFromTheirArguments)
{
    // The two arrays run in step, in the order of level::all(), so i is also the index each level
    // must report. Data and parity share the 306 symbols of a block: argument 10 has 32 parity
    // symbols and leaves 306 - 32 = 274 for data.
    const int arguments[] = {10, 20, 40, 70};
    const int parity[] = {32, 64, 128, 214};
    for (int i = 0; i < 4; ++i) {
        const auto lvl = vantor::level::from_argument(arguments[i]);
        ASSERT_TRUE(lvl.has_value());
        EXPECT_EQ(lvl->argument(), arguments[i]);
        EXPECT_EQ(lvl->parity_symbols(), parity[i]);
        EXPECT_EQ(lvl->data_symbols(), 306 - parity[i]);
        EXPECT_EQ(lvl->index(), i);
        EXPECT_EQ(vantor::level::all()[static_cast<size_t>(i)], *lvl);
    }
    for (const int other : {0, 15, -10, 100})
        EXPECT_FALSE(vantor::level::from_argument(other).has_value()) << other;
}

TEST(Api, EncodesAsTheProgramDoesAndDecodesBack)
{
    // The sizes and names include the edges: a file of no bytes, one of 65535, and an empty name,
    // which must come back as an empty string.
    struct {
        size_t size;
        const char *name;
        int argument;
    } const cases[] = {
        {0, "empty", 10}, {3, "a.txt", 10}, {5000, "photo.jpg", 20}, {65535, "largest.bin", 70}, {1000, "", 40},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto lvl = *vantor::level::from_argument(c.argument);
        const auto file = bytes(c.size, 7);
        const std::vector<uint8_t> stream = vantor::encode(file, c.name, lvl);
        EXPECT_EQ(stream.size(), vantor::stream_size(c.size, std::string(c.name).size(), lvl));
        // The 16 spare bytes leave room for a stream longer than the public one, so that a
        // difference in length shows up in the comparison instead of as a buffer too small.
        std::vector<uint8_t> internal(stream.size() + 16);
        size_t length = 0;
        // The level's index picks the entry in redundancy_levels, so this also holds that table to
        // the order of the public levels.
        ASSERT_EQ(vantor::encode_to_memory(&vantor::redundancy_levels[lvl.index()], c.name, file.data(),
                                           static_cast<uint32_t>(file.size()), internal.data(), internal.size(),
                                           &length),
                  vantor::STATUS_OK);
        internal.resize(length);
        EXPECT_EQ(stream, internal) << "the stream of the encoder that vantor runs";

        const vantor::decode_result r = vantor::decode(stream);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.data, file);
        EXPECT_EQ(r.name, std::string(c.name));
        EXPECT_EQ(r.level, lvl);
        // Blocks are numbered from 1, and with no damage anywhere the first one is named the
        // worst.
        EXPECT_EQ(r.worst_block, 1);
        EXPECT_EQ(r.blocks.size(), static_cast<size_t>(*r.blocks_expected));
        EXPECT_TRUE(r.problems.empty());
    }
}

TEST(Api, EncodingIntoABufferNeverWritesPastIt)
{
    const auto lvl = *vantor::level::from_argument(20);
    const auto file = bytes(2000, 8);
    // The 5 is the length of "x.bin"; the size asked for must count the name that is encoded
    // below.
    const size_t size = vantor::stream_size(file.size(), 5, lvl);
    // The 8 bytes past the stream keep the value 0xAA, and the encoder is given a span that ends
    // before them, so a write past its end changes out[size].
    std::vector<uint8_t> out(size + 8, 0xAA);
    vantor::encode_result r = vantor::encode(file, "x.bin", lvl, std::span(out).first(size));
    EXPECT_EQ(r.status, vantor::encode_status::ok);
    EXPECT_EQ(r.size, size);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + static_cast<long>(size)),
              vantor::encode(file, "x.bin", lvl));
    EXPECT_EQ(out[size], 0xAA);

    std::fill(out.begin(), out.end(), 0xAA);
    r = vantor::encode(file, "x.bin", lvl, std::span(out).first(100));
    EXPECT_EQ(r.status, vantor::encode_status::buffer_too_small);
    // A buffer too small is still filled: the size reported is the 100 bytes it holds, not the
    // size needed.
    EXPECT_EQ(r.size, 100u);
    EXPECT_EQ(out[100], 0xAA);

    const std::vector<uint8_t> too_large(vantor::max_file_size + 1);
    // This buffer is too small for such a file as well, but the file's size is what gets reported.
    // The overload that returns a vector has no status to give and throws instead.
    EXPECT_EQ(vantor::encode(too_large, "big", lvl, out).status, vantor::encode_status::file_too_large);
    EXPECT_THROW((void)vantor::encode(too_large, "big", lvl), std::length_error);
}

TEST(Api, NamesAreStoredAsTheProgramStoresThem)
{
    const auto lvl = *vantor::level::from_argument(10);
    const std::string long_name(100, 'n');
    const vantor::decode_result r = vantor::decode(vantor::encode(bytes(10, 9), long_name, lvl));
    ASSERT_TRUE(r.ok());
    // A name over 80 bytes is cut to its first 80 without an error, and the stream still decodes
    // as ok.
    EXPECT_EQ(r.name, std::string(80, 'n'));
}

TEST(Api, DamageIsReportedAndSalvaged)
{
    const auto lvl = *vantor::level::from_argument(10);
    const auto file = bytes(1000, 10);
    auto stream = vantor::encode(file, "lost.bin", lvl);
    // Words are 4 bytes; 84 of them come before block 1, and each block starts 310 words after the
    // one before. Block 2 therefore starts at byte 4 * 394 = 1576.
    for (size_t i = 0; i < 4 * 60; ++i) // block 2's words, far beyond its parity
        stream[4 * (84 + 310) + i] = 0;

    vantor::decode_result r = vantor::decode(stream);
    EXPECT_EQ(r.status, vantor::decode_status::damaged);
    EXPECT_TRUE(r.data.empty());
    EXPECT_FALSE(r.has_data);
    EXPECT_EQ(r.worst_block, 2);
    EXPECT_TRUE(r.worst_block_lost);
    // The reports are indexed from 0, so block 2 is at(1), while worst_block counts from 1.
    EXPECT_EQ(r.blocks.at(1).outcome, vantor::block_outcome::uncorrectable);
    ASSERT_FALSE(r.problems.empty());
    EXPECT_EQ(r.problems.back().severity, vantor::problem_severity::error);

    r = vantor::decode(stream, {.salvage = true, .inner = vantor::inner_decision::strict});
    EXPECT_EQ(r.status, vantor::decode_status::damaged);
    ASSERT_EQ(r.data.size(), file.size());
    ASSERT_EQ(r.lost.size(), 1u);
    // Both ends are inclusive: 534 - 261 + 1 = 274 bytes, the data symbols of one block at this
    // level.
    EXPECT_EQ(r.lost[0].first, 261u);
    EXPECT_EQ(r.lost[0].last, 534u);

    EXPECT_EQ(vantor::decode(bytes(5000, 11)).status, vantor::decode_status::no_stream);
}

// A block that lost its first word and gained one before the next frame
// sequence reads as its own turn: ambiguous, lost even to salvage, with its
// alternatives named, until a check of the file picks the one that is right.
TEST(Api, AmbiguousBlocksAreLostUntilACheckSettlesThem)
{
    const auto lvl = *vantor::level::from_argument(10);
    const auto file = bytes(2000, 12);
    auto stream = vantor::encode(file, "turn.bin", lvl);
    const auto at = stream.begin() + 4 * (84 + 310 * 3); // block 4's first word
    stream.erase(at, at + 4);
    const uint8_t extra[4] = {0x21, 0x43, 0x65, 0x00};
    // The position is counted afresh because the erase invalidated the iterator. Block 4 has 305
    // of its 306 words left, so the extra word goes in right after them and everything behind it
    // is back at its old offset.
    stream.insert(stream.begin() + 4 * (84 + 310 * 3 + 305), extra, extra + 4);

    vantor::decode_result r = vantor::decode(stream, {.salvage = true});
    EXPECT_EQ(r.status, vantor::decode_status::damaged);
    EXPECT_EQ(r.blocks_ambiguous, 1);
    const vantor::block_report b = r.blocks.at(3); // a copy: r is decoded into again below
    EXPECT_EQ(b.outcome, vantor::block_outcome::ambiguous);
    ASSERT_GE(b.alternatives.size(), 2u);
    // The ratios are relative to the first alternative, so it has exactly 1 and none may be lower;
    // value_or(0) makes a missing ratio fail.
    EXPECT_EQ(b.alternatives[0].likelihood_ratio, 1.0);
    std::set<int> turns;
    for (const auto &alt : b.alternatives) {
        EXPECT_TRUE(alt.turn >= -2 && alt.turn <= 2) << alt.turn;
        EXPECT_GE(alt.likelihood_ratio.value_or(0), 1.0);
        turns.insert(alt.turn);
    }
    // The set drops repeats, so equal sizes mean that no turn is offered twice.
    EXPECT_EQ(turns.size(), b.alternatives.size());
    ASSERT_EQ(r.lost.size(), 1u);
    ASSERT_EQ(r.data.size(), file.size());
    for (uint32_t i = r.lost[0].first; i <= r.lost[0].last; ++i)
        ASSERT_EQ(r.data[i], 0) << i;

    size_t asked = 0;
    // The four-iterator form of std::equal also compares lengths, so a candidate shorter or longer
    // than the file is refused.
    r = vantor::decode(stream, {.check = [&](std::span<const uint8_t> candidate) {
                           ++asked;
                           return std::equal(candidate.begin(), candidate.end(), file.begin(), file.end());
                       }});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.data, file);
    EXPECT_TRUE(r.settled_by_check);
    EXPECT_EQ(r.checks_made, asked);
    EXPECT_GE(asked, 1u);
    // Only one block is ambiguous, so there is at most one candidate file for each of its
    // alternatives.
    EXPECT_LE(asked, b.alternatives.size());

    // A check that accepts nothing leaves the file damaged.
    r = vantor::decode(stream, {.check = [](std::span<const uint8_t>) { return false; }});
    EXPECT_EQ(r.status, vantor::decode_status::damaged);
    EXPECT_FALSE(r.settled_by_check);
    // With every candidate refused, each alternative has been tried once before the decoder gives
    // up.
    EXPECT_EQ(r.checks_made, b.alternatives.size());
}
