// Whole-stream decoding in process: the largest stream, clean, with 1 % of
// its digits wrong, and with 33 % wrong (where the strict decoder's last
// exact files are), through the soft (0) and the strict (1) decoder, and at
// 36 % with the soft decoder without its list decoder (2), on one thread;
// at 1 % and 30 % on one thread and on the machine's cores; and the
// largest stream with words lost or inserted in every block.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "driver/driver.h"
#include "gf9/inner_code.h"
#include "pool/parallel.h"
#include "reader/reader.h"
#include "stream/stream.h"

#include "largest_stream.h"

using namespace vantor;

namespace {

void BM_DecodeLargestStream(benchmark::State &state)
{
    const auto stream = vantor_bench::largest_stream(static_cast<double>(state.range(0)) / 100.0);
    const std::unique_ptr<reader_result> res(new reader_result);
    const int32_t jobs =
        state.range(2) == 0 ? static_cast<int32_t>(default_jobs()) : static_cast<int32_t>(state.range(2));
    const reader_options opt{false, state.range(1) == 1, state.range(1) == 2, jobs, false, 0};
    for (auto _ : state) {
        read_stream(res.get(), stream.data(), stream.size(), &opt);
        benchmark::DoNotOptimize(res->status);
    }
    if (res->status != decode_status::ok)
        state.SkipWithError("stream not recovered");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 65535);
    static const char *const decoders[] = {"soft", "strict", "soft without the list"};
    state.SetLabel(std::string(decoders[state.range(1)]) + ", digit errors " + std::to_string(state.range(0)) + "%, " +
                   (jobs == 1 ? std::string("one thread") : "up to " + std::to_string(jobs) + " threads"));
}

// Slips in every block but the first, 150 words in: kind 0 a word lost, 1 a
// word inserted, 2 a word lost 150 words in and another inserted 20 words
// before the block's end, 3 two words lost 100 words apart.
void BM_DecodeSlippedStream(benchmark::State &state)
{
    auto stream = vantor_bench::largest_stream(0.0);
    const int64_t kind = state.range(0);
    const size_t blocks = (stream.size() / 4 - 127) / 310;
    const auto word_at = [](size_t k, size_t i) { return 4 * (84 + 310 * k + i); };
    const uint8_t extra[4] = {0x21, 0x43, 0x65, 0x01};
    for (size_t k = blocks; k-- > 1;) {
        const auto at = [&](size_t i) { return stream.begin() + static_cast<std::ptrdiff_t>(word_at(k, i)); };
        if (kind == 1 || kind == 2)
            stream.insert(at(kind == 1 ? 150 : 286), extra, extra + 4);
        if (kind == 3)
            stream.erase(at(250), at(251));
        if (kind != 1)
            stream.erase(at(150), at(151));
    }
    const std::unique_ptr<reader_result> res(new reader_result);
    const reader_options opt{false, false, false, 1, false, 0};
    for (auto _ : state) {
        read_stream(res.get(), stream.data(), stream.size(), &opt);
        benchmark::DoNotOptimize(res->status);
    }
    if (res->status != decode_status::ok)
        state.SkipWithError("stream not recovered");
    static const char *const names[] = {"a word lost", "a word inserted", "one lost, one inserted", "two lost"};
    state.SetLabel(std::string(names[kind]) + " in every block");
}

} // namespace

BENCHMARK(BM_DecodeSlippedStream)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeLargestStream)->ArgsProduct({{0, 1, 33}, {0, 1}, {1}})->Unit(benchmark::kMillisecond);
// A damaged stream on one thread and on the machine's cores (the third
// argument, 0 for one thread a core): the blocks are read ahead once the
// first damaged ones show that threads pay. Real time: the threads' own.
BENCHMARK(BM_DecodeLargestStream)
    ->Args({1, 0, 0})
    ->Args({30, 0, 1})
    ->Args({30, 0, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// Where the decoding without the list stops recovering every file of the
// largest stream, with and without the list.
BENCHMARK(BM_DecodeLargestStream)->ArgsProduct({{36}, {0, 2}, {1}})->Unit(benchmark::kMillisecond);
