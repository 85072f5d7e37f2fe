// Outer decoder benchmarks, one block per iteration at each level: clean,
// t/2 errors, t errors, r erasures. Every iteration first restores the same
// damaged block from a saved copy.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>

#include "gf307/gf307.h"
#include "gf307/outer_code.h"
#include "gf307/outer_decode.h"

using namespace vantor;

namespace {

// A codeword of `level` with `errors` wrong symbols and `erasure_count`
// erased ones (set to 0) at distinct random positions.
void make_damaged(int32_t *block, int32_t *erasures, int32_t level, int32_t errors, int32_t erasure_count,
                  uint32_t seed)
{
    const int32_t r = LEVEL_PARITY[level];
    std::mt19937 gen(seed);
    // Data symbols fill block[r] onward and run over the whole field, 0 to GF307_P - 1. The first
    // r places stay unset until the parity is computed from this data.
    for (int32_t k = r; k < BLOCK_SYMBOLS; ++k)
        block[k] = static_cast<int32_t>(gen() % GF307_P);
    outer_parity(block, block + r, level, r / 2);
    int32_t positions[BLOCK_SYMBOLS];
    std::iota(positions, positions + BLOCK_SYMBOLS, 0);
    // Shuffling all positions and then taking a prefix gives distinct places. Errors use the first
    // ones and erasures the next, so the two never overlap.
    std::shuffle(positions, positions + BLOCK_SYMBOLS, gen);
    for (int32_t i = 0; i < errors; ++i) {
        const int32_t k = positions[i];
        // The added amount is 1 to GF307_P - 1, never 0 modulo the prime, so the symbol really
        // changes: with 307, 300 + 1 + 10 = 311 becomes 4.
        block[k] = (block[k] + 1 + static_cast<int32_t>(gen() % (GF307_P - 1))) % GF307_P;
    }
    for (int32_t i = 0; i < erasure_count; ++i) {
        erasures[i] = positions[errors + i];
        // A symbol that was already 0 keeps its value but is still listed as erased.
        block[erasures[i]] = 0;
    }
}

void decode_loop(benchmark::State &state, int32_t errors, int32_t erasure_count)
{
    const int32_t level = static_cast<int32_t>(state.range(0));
    int32_t saved[BLOCK_SYMBOLS];
    int32_t block[BLOCK_SYMBOLS];
    int32_t erasures[MAX_PARITY];
    make_damaged(saved, erasures, level, errors, erasure_count, 11);
    outer_decode_report report;
    std::memcpy(block, saved, sizeof block);
    // One untimed decode proves that this damage can be corrected, since the timed loop does not
    // look at the result.
    if (outer_decode(block, level, erasures, erasure_count, &report) != 0) {
        state.SkipWithError("block not corrected");
        return;
    }
    for (auto _ : state) {
        // Decoding corrects the block in place, so without this copy later iterations would time
        // an undamaged block. The copy is part of the measured time.
        std::memcpy(block, saved, sizeof block);
        benchmark::DoNotOptimize(outer_decode(block, level, erasures, erasure_count, &report));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

// Half the parity count: each wrong symbol uses up two parity symbols, each erased one only one.
int32_t t_of(const benchmark::State &state) { return LEVEL_PARITY[state.range(0)] / 2; }

} // namespace

static void BM_OuterDecodeClean(benchmark::State &state) { decode_loop(state, 0, 0); }
BENCHMARK(BM_OuterDecodeClean)->DenseRange(0, 3);

static void BM_OuterDecodeHalfErrors(benchmark::State &state) { decode_loop(state, t_of(state) / 2, 0); }
BENCHMARK(BM_OuterDecodeHalfErrors)->DenseRange(0, 3);

static void BM_OuterDecodeFullErrors(benchmark::State &state) { decode_loop(state, t_of(state), 0); }
BENCHMARK(BM_OuterDecodeFullErrors)->DenseRange(0, 3);

static void BM_OuterDecodeFullErasures(benchmark::State &state) { decode_loop(state, 0, 2 * t_of(state)); }
BENCHMARK(BM_OuterDecodeFullErasures)->DenseRange(0, 3);
