// Encoder benchmarks: outer parity per block and the emission of one block.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "driver/driver.h"
#include "gf307/outer_code.h"
#include "stream/stream.h"

using namespace vantor;

static void fill_random_data(int32_t *block, int32_t r, uint32_t seed)
{
    std::mt19937 gen(seed);
    for (int32_t k = r; k < OUTER_N; ++k)
        block[k] = static_cast<int32_t>(gen() % 259);
}

static void BM_OuterParity(benchmark::State &state)
{
    const int32_t level = static_cast<int32_t>(state.range(0));
    const int32_t r = outer_parity_count[level];
    int32_t block[OUTER_N];
    fill_random_data(block, r, 7);
    for (auto _ : state) {
        outer_parity(block, block + r, level, r / 2);
        benchmark::DoNotOptimize(block);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("blocks");
}
BENCHMARK(BM_OuterParity)->DenseRange(0, 3);

// One block through emit_block into memory: parity, 306 words, one write.
static void BM_EmitBlock(benchmark::State &state)
{
    const redundancy_level_row &row = redundancy_levels[state.range(0)];
    static uint8_t sink[BLOCK_SYMBOLS * 4];
    run_state rs;
    run_init(&rs);
    select_level(&rs, &row);
    build_fixed_words(&rs);
    fill_random_data(rs.block, row.parity_count, 9);
    rs.output.mem = sink;
    rs.output.mem_capacity = sizeof sink;
    for (auto _ : state) {
        rs.output.mem_length = 0;
        emit_block(&rs);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EmitBlock)->DenseRange(0, 3);
