// Inner decoder throughput in words per second: codewords, words with two
// wrong digits (also through the syndrome table), and words with four
// erasures.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "gf9/inner_code.h"
#include "gf9/inner_decode.h"

using namespace vantor;

namespace {

constexpr size_t WORD_COUNT = 4096; // a working set that stays in the L1/L2 cache

struct received_word {
    std::array<int32_t, 8> digits;
    std::array<int32_t, 4> erasures;
    int32_t erasure_count;
};

// Random codewords, with `errors` wrong digits at distinct random places, or
// with four distinct random places erased and set to random digits.
std::vector<received_word> make_words(int32_t errors, bool four_erasures, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::vector<received_word> words(WORD_COUNT);
    for (received_word &w : words) {
        for (int32_t k = 4; k < 8; ++k)
            w.digits[k] = static_cast<int32_t>(gen() % 9);
        inner_encode(w.digits.data(), w.digits.data() + 4);
        std::array<int32_t, 8> places = {0, 1, 2, 3, 4, 5, 6, 7};
        for (int32_t i = 7; i > 0; --i)
            std::swap(places[i], places[gen() % static_cast<uint32_t>(i + 1)]);
        for (int32_t e = 0; e < errors; ++e) {
            int32_t &d = w.digits[places[e]];
            d = (d + 1 + static_cast<int32_t>(gen() % 8)) % 9;
        }
        w.erasure_count = four_erasures ? 4 : 0;
        for (int32_t e = 0; e < w.erasure_count; ++e) {
            w.erasures[e] = places[e];
            w.digits[places[e]] = static_cast<int32_t>(gen() % 9);
        }
    }
    return words;
}

void run(benchmark::State &state, const std::vector<received_word> &words)
{
    int32_t digits[8];
    size_t i = 0;
    for (auto _ : state) {
        const received_word &w = words[i];
        std::memcpy(digits, w.digits.data(), sizeof digits);
        benchmark::DoNotOptimize(inner_decode(digits, w.erasure_count, w.erasures.data()));
        benchmark::ClobberMemory();
        i = (i + 1) % WORD_COUNT;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("words");
}

// The syndrome-table decoder the reader settles a damaged word with first,
// on the same words with two digits wrong.
void BM_InnerDecodeNearTwoErrors(benchmark::State &state)
{
    const std::vector<received_word> words = make_words(2, false, 2);
    std::vector<uint32_t> packed;
    for (const received_word &w : words)
        packed.push_back(pack_word(w.digits.data(), w.digits.data() + 4));
    size_t i = 0;
    int32_t changed = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(inner_decode_near(packed[i], &changed));
        i = (i + 1) % WORD_COUNT;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("words");
}

void BM_InnerDecodeCodeword(benchmark::State &state) { run(state, make_words(0, false, 1)); }
void BM_InnerDecodeTwoErrors(benchmark::State &state) { run(state, make_words(2, false, 2)); }
void BM_InnerDecodeFourErasures(benchmark::State &state) { run(state, make_words(0, true, 3)); }

} // namespace

BENCHMARK(BM_InnerDecodeCodeword);
BENCHMARK(BM_InnerDecodeTwoErrors);
BENCHMARK(BM_InnerDecodeNearTwoErrors);
BENCHMARK(BM_InnerDecodeFourErasures);
