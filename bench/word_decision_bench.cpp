// The soft decision's search for the nearest of the 307 symbol codewords,
// with the distance counts its reliability comes from, on words with each
// digit wrong at 30 %: the cost of a damaged word the inner decoder cannot
// settle.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "gf9/inner_code.h"
#include "gf9/nearest_symbol.h"

using namespace vantor;

namespace {

void BM_NearestSymbol(benchmark::State &state)
{
    std::mt19937 gen(9);
    std::bernoulli_distribution hit(0.30);
    std::vector<std::array<int32_t, 8>> words(4096);
    for (auto &w : words) {
        unpack_word(w.data(), symbol_word_table[gen() % SYMBOL_COUNT]);
        for (int32_t &digit : w)
            if (hit(gen))
                digit = (digit + 1 + static_cast<int32_t>(gen() % 8)) % 9;
    }
    const int32_t candidates = static_cast<int32_t>(state.range(0));
    size_t i = 0;
    symbol_decision decision{};
    for (auto _ : state) {
        nearest_symbol(&decision, words[i].data(), candidates);
        benchmark::DoNotOptimize(decision);
        i = (i + 1) % words.size();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(candidates == SYMBOL_COUNT ? "words at a parity position" : "words at a data position");
}

} // namespace

BENCHMARK(BM_NearestSymbol)->Arg(SYMBOL_COUNT)->Arg(259);
