// The public interface as a program calls it: a 64 KB file (65,535 bytes)
// encoded at level 20 into a new vector, and its clean stream decoded, on
// one thread. scripts/bench_python.py holds the Python package's calls
// against these.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include <vantor/vantor.h>

namespace {

std::vector<std::uint8_t> file_of_64k()
{
    std::mt19937 random(64);
    std::vector<std::uint8_t> file(vantor::max_file_size);
    for (auto &byte : file)
        byte = static_cast<std::uint8_t>(random());
    return file;
}

const vantor::level LEVEL_20 = *vantor::level::from_argument(20);

void BM_ApiEncode64K(benchmark::State &state)
{
    const auto file = file_of_64k();
    for (auto _ : state) {
        auto stream = vantor::encode(file, "file.bin", LEVEL_20);
        benchmark::DoNotOptimize(stream.data());
    }
}
BENCHMARK(BM_ApiEncode64K)->Unit(benchmark::kMicrosecond);

void BM_ApiDecode64K(benchmark::State &state)
{
    const auto stream = vantor::encode(file_of_64k(), "file.bin", LEVEL_20);
    for (auto _ : state) {
        auto result = vantor::decode(stream);
        benchmark::DoNotOptimize(result.data.data());
        if (!result.ok())
            state.SkipWithError("stream not recovered");
    }
}
BENCHMARK(BM_ApiDecode64K)->Unit(benchmark::kMicrosecond);

} // namespace
