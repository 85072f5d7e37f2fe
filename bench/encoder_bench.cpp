// Encoder benchmarks: outer parity per block (the plain form, each path, and
// the selected one), the emission of one block and a whole run in memory.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "driver/driver.h"
#include "gf307/outer_code.h"
#include "stream/stream.h"

using namespace vantor;

static void fill_random_data(int32_t *block, int32_t r, uint32_t seed)
{
    std::mt19937 gen(seed);
    for (int32_t k = r; k < BLOCK_SYMBOLS; ++k)
        block[k] = static_cast<int32_t>(gen() % 259);
}

// The plain form: each product reduced before it is added.
static void BM_OuterParityReference(benchmark::State &state)
{
    const int32_t level = static_cast<int32_t>(state.range(0));
    const int32_t r = LEVEL_PARITY[level];
    int32_t block[BLOCK_SYMBOLS];
    fill_random_data(block, r, 7);
    for (auto _ : state) {
        outer_parity_plain(block, block + r, level, r / 2);
        benchmark::DoNotOptimize(block);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("blocks");
}
BENCHMARK(BM_OuterParityReference)->DenseRange(0, 3);

// Each evaluation path by itself: arguments (path, level).
static void BM_OuterParityPath(benchmark::State &state)
{
    const int32_t path = static_cast<int32_t>(state.range(0));
    const int32_t level = static_cast<int32_t>(state.range(1));
    if (!outer_path_available(path)) {
        state.SkipWithError("path not available on this processor");
        return;
    }
    const int32_t r = LEVEL_PARITY[level];
    int32_t block[BLOCK_SYMBOLS];
    fill_random_data(block, r, 7);
    for (auto _ : state) {
        outer_parity_on(path, block, block + r, level, r / 2);
        benchmark::DoNotOptimize(block);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(outer_path_name(path));
}
BENCHMARK(BM_OuterParityPath)->ArgsProduct({{OUTER_PATH_PORTABLE, OUTER_PATH_AVX2, OUTER_PATH_AVX512}, {0, 1, 2, 3}});

// outer_parity as the encoder calls it: the widest available path.
static void BM_OuterParity(benchmark::State &state)
{
    const int32_t level = static_cast<int32_t>(state.range(0));
    const int32_t r = LEVEL_PARITY[level];
    int32_t block[BLOCK_SYMBOLS];
    fill_random_data(block, r, 7);
    for (auto _ : state) {
        outer_parity(block, block + r, level, r / 2);
        benchmark::DoNotOptimize(block);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(outer_path_name(outer_path_selected()));
}
BENCHMARK(BM_OuterParity)->DenseRange(0, 3);

// One block through emit_block into memory: parity, 306 words, staged and
// flushed.
static void BM_EmitBlock(benchmark::State &state)
{
    const redundancy_level_row &row = redundancy_levels[state.range(0)];
    static uint8_t sink[BLOCK_SYMBOLS * 4];
    run_state run;
    run_init(&run);
    select_level(&run, &row);
    stream_state &rs = run.stream;
    build_fixed_words(&rs);
    fill_random_data(rs.block, row.parity_count, 9);
    rs.output.mem = sink;
    rs.output.mem_capacity = sizeof sink;
    for (auto _ : state) {
        rs.output.mem_length = 0;
        emit_block(&rs);
        flush_output(&rs);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EmitBlock)->DenseRange(0, 3);

// The largest input (65,535 bytes, an 80-character name) encoded into memory
// at argument 10 and 70: the whole run without starting a process or writing
// a file.
static void BM_EncodeLargest(benchmark::State &state)
{
    const redundancy_level_row &row = redundancy_levels[state.range(0)];
    static uint8_t input[MAX_INPUT_SIZE];
    static uint8_t output[4 * stream_word_count(720)];
    std::mt19937 gen(5);
    for (uint8_t &b : input)
        b = static_cast<uint8_t>(gen());
    const std::string name(MAX_NAME_LENGTH, 'n');
    size_t length = 0;
    for (auto _ : state) {
        encode_to_memory(&row, name.c_str(), input, MAX_INPUT_SIZE, output, sizeof output, &length);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(length));
}
BENCHMARK(BM_EncodeLargest)->Arg(0)->Arg(3)->Unit(benchmark::kMicrosecond);
