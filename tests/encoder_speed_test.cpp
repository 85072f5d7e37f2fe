// The encoder's fast forms against their plain twins: every outer parity
// path against the reference form, the channel word table against the inner
// encoder, and the staged writer's failures against a stream written array
// by array.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "gf307/outer_code.h"
#include "gf9/inner_code.h"
#include "stream/stream.h"
#include "test_support.h"

using namespace vantor;
using vantor_test::read_file;
using vantor_test::run_program;
using vantor_test::temp_dir;
using vantor_test::write_file;

namespace {

using block_t = std::vector<int32_t>;

// Parity positions start as junk, so that a path that skips one shows.
block_t junk_block()
{
    block_t block(BLOCK_SYMBOLS);
    for (size_t k = 0; k < block.size(); ++k)
        block[k] = k % 2 ? -7 : 999;
    return block;
}

// Runs `path` and the reference on copies of `block`; both must agree on the
// result and on all 306 positions.
void expect_same_as_reference(int32_t path, int32_t level, const block_t &block)
{
    const int32_t r = LEVEL_PARITY[level];
    block_t fast = block;
    block_t plain = block;
    const int32_t got = outer_parity_on(path, fast.data(), fast.data() + r, level, r / 2);
    const int32_t want = outer_parity_plain(plain.data(), plain.data() + r, level, r / 2);
    ASSERT_EQ(got, want);
    ASSERT_EQ(fast, plain);
}

class OuterParityPath : public testing::TestWithParam<int32_t> {
protected:
    void SetUp() override
    {
        if (!outer_path_available(GetParam()))
            GTEST_SKIP() << outer_path_name(GetParam()) << " is not available on this processor";
    }
};

} // namespace

TEST_P(OuterParityPath, RandomBlocksMatchTheReference)
{
    std::mt19937 gen(20240);
    for (int32_t level = 0; level < LEVEL_COUNT; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        for (int32_t n = 0; n < 300; ++n) {
            block_t block = junk_block();
            // Half the blocks hold what block assembly places (0..258), half
            // any symbol, parity values included.
            const uint32_t span = n % 2 ? 259 : 307;
            for (auto it = block.begin() + LEVEL_PARITY[level]; it != block.end(); ++it)
                *it = static_cast<int32_t>(gen() % span);
            ASSERT_NO_FATAL_FAILURE(expect_same_as_reference(GetParam(), level, block));
        }
    }
}

// One data symbol of 306 at each position in turn reaches every table column
// and both halves of every pair; all 306 gives the largest sums.
TEST_P(OuterParityPath, EveryColumnAndTheLargestSums)
{
    for (int32_t level = 0; level < LEVEL_COUNT; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        const int32_t r = LEVEL_PARITY[level];
        for (int32_t j = r; j < BLOCK_SYMBOLS; ++j) {
            block_t block = junk_block();
            std::fill(block.begin() + r, block.end(), 0);
            block[static_cast<size_t>(j)] = 306;
            ASSERT_NO_FATAL_FAILURE(expect_same_as_reference(GetParam(), level, block));
        }
        for (int32_t value : {0, 306}) {
            block_t block = junk_block();
            std::fill(block.begin() + r, block.end(), value);
            ASSERT_NO_FATAL_FAILURE(expect_same_as_reference(GetParam(), level, block));
        }
    }
}

TEST_P(OuterParityPath, RefusesASymbolOutOfRangeWritingNothing)
{
    const int32_t bad_values[] = {-1, 307, 65536 + 5, INT32_MIN, INT32_MAX};
    for (int32_t level = 0; level < LEVEL_COUNT; ++level) {
        const int32_t r = LEVEL_PARITY[level];
        // First data symbol, the high half of the first pair, the middle, the last.
        for (int32_t position : {r, r + 1, (r + BLOCK_SYMBOLS) / 2, BLOCK_SYMBOLS - 1}) {
            for (int32_t bad : bad_values) {
                SCOPED_TRACE("level " + std::to_string(level) + " position " + std::to_string(position) + " value " +
                             std::to_string(bad));
                block_t block = junk_block();
                std::fill(block.begin() + r, block.end(), 5);
                block[static_cast<size_t>(position)] = bad;
                const block_t before = block;
                EXPECT_EQ(outer_parity_on(GetParam(), block.data(), block.data() + r, level, r / 2), -1);
                EXPECT_EQ(block, before);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllPaths, OuterParityPath,
                         testing::Values(OUTER_PATH_PORTABLE, OUTER_PATH_AVX2, OUTER_PATH_AVX512),
                         [](const testing::TestParamInfo<int32_t> &info) {
                             return std::string(outer_path_name(info.param));
                         });

TEST(OuterParitySelected, IsAvailableAndMatchesTheReference)
{
    ASSERT_TRUE(outer_path_available(outer_path_selected()));
    std::mt19937 gen(77);
    for (int32_t level = 0; level < LEVEL_COUNT; ++level) {
        const int32_t r = LEVEL_PARITY[level];
        block_t fast = junk_block();
        for (auto it = fast.begin() + r; it != fast.end(); ++it)
            *it = static_cast<int32_t>(gen() % 307);
        block_t plain = fast;
        ASSERT_EQ(outer_parity(fast.data(), fast.data() + r, level, r / 2), 0);
        ASSERT_EQ(outer_parity_plain(plain.data(), plain.data() + r, level, r / 2), 0);
        EXPECT_EQ(fast, plain) << "level " << level;
    }
}

TEST(SymbolWordTable, IsTheInnerEncoderOfEverySymbol)
{
    for (int32_t s = 0; s < SYMBOL_COUNT; ++s) {
        int32_t info[4];
        int32_t check[4];
        copy_digit_row(info, s);
        ASSERT_EQ(inner_encode(check, info), 0);
        EXPECT_EQ(symbol_word_table[static_cast<size_t>(s)], pack_word(check, info)) << "symbol " << s;
    }
}

namespace {

// A stream of 220 blocks at argument 70: long enough that its output is
// handed over in several large writes.
constexpr int32_t STAGED_LEVEL = 3;
const char *const STAGED_NAME = "in.dat";
constexpr size_t STAGED_BLOCKS = 220;
constexpr size_t STAGED_SIZE = (301 - 214 - 6) + (STAGED_BLOCKS - 1) * 92;

std::vector<uint8_t> staged_input() { return vantor_test::random_bytes(STAGED_SIZE, 11); }

// Encodes into `capacity` bytes of memory.
int32_t encode_into(const std::vector<uint8_t> &data, size_t capacity, std::vector<uint8_t> *out)
{
    out->assign(capacity, 0);
    size_t length = 0;
    const int32_t status = encode_to_memory(&redundancy_levels[STAGED_LEVEL], STAGED_NAME, data.data(),
                                            static_cast<uint32_t>(data.size()), out->data(), capacity, &length);
    out->resize(length);
    return status;
}

// The code of the array that holds byte `offset` of a stream of `blocks`
// blocks, were every array written by itself.
int32_t status_of_byte(size_t offset, size_t blocks)
{
    const size_t word = offset / 4;
    if (word < 80)
        return STATUS_WRITE_LEADER;
    if (word < 84)
        return STATUS_WRITE_FRAME;
    if (word < 84 + 310 * blocks)
        return (word - 84) % 310 < 306 ? STATUS_WRITE_BODY : STATUS_WRITE_FRAME;
    return STATUS_WRITE_LEADER;
}

// Byte offsets where one array ends and the next begins.
std::vector<size_t> array_edges(size_t blocks)
{
    std::vector<size_t> edges = {0, 4 * 74, 4 * 80};
    for (size_t k = 0; k < blocks; ++k) {
        edges.push_back(4 * (84 + 310 * k));
        edges.push_back(4 * (84 + 310 * k + 306));
    }
    edges.push_back(4 * (84 + 310 * blocks));
    edges.push_back(4 * (84 + 310 * blocks + 6));
    edges.push_back(4 * stream_word_count(static_cast<int32_t>(blocks)));
    return edges;
}

} // namespace

// Capacity at, one before and one after every array edge: the run ends with
// the code of the array that did not fit and keeps exactly the bytes that did.
TEST(StagedWrites, MemoryCutAtEveryArrayEdge)
{
    const auto data = staged_input();
    std::vector<uint8_t> full;
    ASSERT_EQ(encode_into(data, 4 * stream_word_count(STAGED_BLOCKS), &full), STATUS_OK);
    ASSERT_EQ(full.size(), 4 * stream_word_count(STAGED_BLOCKS));
    std::vector<uint8_t> got;
    for (size_t edge : array_edges(STAGED_BLOCKS)) {
        for (size_t capacity : {edge - 1, edge, edge + 1}) {
            if (capacity > full.size()) // edge - 1 wraps below 0 as well
                continue;
            SCOPED_TRACE("capacity " + std::to_string(capacity));
            const int32_t status = encode_into(data, capacity, &got);
            EXPECT_EQ(status, capacity == full.size() ? STATUS_OK : status_of_byte(capacity, STAGED_BLOCKS));
            ASSERT_EQ(got.size(), capacity);
            ASSERT_TRUE(std::equal(got.begin(), got.end(), full.begin()));
        }
    }
}

// The program under a file-size limit: inside every kind of array, at the
// start of every block and one byte into it, wherever the large writes fall.
TEST(StagedWrites, FileSizeLimitCutsLikeArrayWrites)
{
    temp_dir dir;
    const auto data = staged_input();
    write_file(dir.file(STAGED_NAME), data);
    std::vector<uint8_t> full;
    ASSERT_EQ(encode_into(data, 4 * stream_word_count(STAGED_BLOCKS), &full), STATUS_OK);
    const std::vector<std::string> argv = {VANTOR_BINARY, STAGED_NAME, "70"};
    ASSERT_EQ(run_program(argv, dir.path()).status, STATUS_OK);
    ASSERT_EQ(read_file(dir.file("vtr_out.sym")), full);

    const size_t trailer = 4 * (84 + 310 * STAGED_BLOCKS);
    std::vector<size_t> limits = {1, 4 * 74 + 2, 4 * 80, 4 * 82 + 3, trailer, trailer + 4 * 6 + 1, full.size() - 1};
    for (size_t k = 0; k < STAGED_BLOCKS; ++k) {
        const size_t block = 4 * (84 + 310 * k);
        limits.push_back(block);
        limits.push_back(block + 1);
        if (k % 16 == 5) {
            limits.push_back(block + 4 * 306 - 1); // the block's last byte
            limits.push_back(block + 4 * 306 + 7); // its frame sequence
        }
    }
    for (size_t limit : limits) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        const auto r = run_program(argv, dir.path(), static_cast<long long>(limit));
        const int32_t status = status_of_byte(limit, STAGED_BLOCKS);
        EXPECT_EQ(r.status, status);
        EXPECT_EQ(r.err, status_messages[status]);
        const auto got = read_file(dir.file("vtr_out.sym"));
        ASSERT_EQ(got.size(), limit);
        ASSERT_TRUE(std::equal(got.begin(), got.end(), full.begin()));
    }
}
