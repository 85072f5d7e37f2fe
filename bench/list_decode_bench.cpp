// The list decoder on one block of each level, damaged past what the
// retries of erasures decode: the cost of a block that reaches it.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "driver/driver.h"
#include "format/format.h"
#include "gf9/inner_code.h"
#include "reader/list_block.h"
#include "reader/symbols.h"
#include "stream/stream.h"

using namespace vantor;
using namespace vantor::reader_detail;

namespace {

// Digit errors at which a block of the level goes to the list decoder
// (past the retries' limit) and usually comes back.
constexpr double LIST_RATE[LEVEL_COUNT] = {0.17, 0.24, 0.33, 0.43};

struct damaged_block {
    std::vector<uint8_t> words; // the block's 306 words, 4 bytes each
    int32_t level;
};

// The soft decision's weight ratio for the block's words.
double lambda_of(const stream_view &v)
{
    int32_t clean = 0;
    for (int32_t i = 0; i < BLOCK_SYMBOLS; ++i)
        clean += clean_symbol(maps(), v.word(i)) >= 0;
    return block_lambda(clean, BLOCK_SYMBOLS);
}

// The first block of a one-block file whose damage the list decoder
// repairs, searched over seeds.
damaged_block list_block(int32_t level)
{
    const int32_t data_symbols = BLOCK_SYMBOLS - LEVEL_PARITY[level];
    std::vector<uint8_t> data(static_cast<size_t>(data_symbols - 10), 0x5A);
    std::vector<uint8_t> out(4 * stream_word_count(1));
    size_t length = 0;
    encode_to_memory(&redundancy_levels[level], "b", data.data(), static_cast<uint32_t>(data.size()), out.data(),
                     out.size(), &length);
    const size_t first = LEADER_WORDS + HEADER_WORDS + FRAME_WORDS; // the block's first word
    for (uint32_t seed = 1;; ++seed) {
        std::mt19937 gen(seed);
        std::bernoulli_distribution hit(LIST_RATE[level]);
        damaged_block b{std::vector<uint8_t>(out.begin() + static_cast<std::ptrdiff_t>(4 * first),
                                             out.begin() + static_cast<std::ptrdiff_t>(4 * (first + BLOCK_SYMBOLS))),
                        level};
        for (size_t i = 0; i < BLOCK_SYMBOLS; ++i) {
            uint32_t w = load_word(b.words.data() + 4 * i);
            int32_t d[8];
            unpack_word(d, w);
            for (int32_t &digit : d)
                if (hit(gen))
                    digit = (digit + 1 + static_cast<int32_t>(gen() % 8)) % 9;
            w = pack_word(d, d + 4);
            for (int k = 0; k < 4; ++k)
                b.words[4 * i + static_cast<size_t>(k)] = static_cast<uint8_t>(w >> (8 * k));
        }
        const stream_view v{b.words.data(), BLOCK_SYMBOLS};
        const slot s{0, BLOCK_SYMBOLS, true, -1, 0, 0, -1, 0, 0};
        int32_t block[BLOCK_SYMBOLS];
        const block_context ctx{0, level, nullptr};
        if (list_decode_block(block, v, s, lambda_of(v), ctx, nullptr))
            return b;
    }
}

void BM_ListDecodeBlock(benchmark::State &state)
{
    const auto level = static_cast<int32_t>(state.range(0));
    const damaged_block b = list_block(level);
    const stream_view v{b.words.data(), BLOCK_SYMBOLS};
    const slot s{0, BLOCK_SYMBOLS, true, -1, 0, 0, -1, 0, 0};
    const block_context ctx{0, level, nullptr};
    const double lambda = lambda_of(v);
    int32_t block[BLOCK_SYMBOLS];
    list_outcome o{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(list_decode_block(block, v, s, lambda, ctx, &o));
        benchmark::ClobberMemory();
    }
    state.SetLabel("level " + std::to_string(LEVEL_PARITY[level]) + " parity, " +
                   std::to_string(static_cast<int>(LIST_RATE[level] * 100)) + " % digits wrong, cost " +
                   std::to_string(o.cost) + (o.distance >= 0 ? ", decoded" : ", refused"));
}

} // namespace

BENCHMARK(BM_ListDecodeBlock)->DenseRange(0, LEVEL_COUNT - 1)->Unit(benchmark::kMillisecond);
