// Whole-stream decoding in process: the largest stream, clean, with 1 % of
// its digits wrong, and with 33 % wrong (where the strict decoder's last
// exact files are), through the soft (0) and the strict (1) decoder, and at
// 36 % with the soft decoder without its list decoder (2); and the
// largest stream with words lost or inserted in every block.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "driver/driver.h"
#include "gf9/inner_code.h"
#include "reader/reader.h"
#include "stream/stream.h"

using namespace vantor;

namespace {

std::vector<uint8_t> largest_stream(double digit_error_rate)
{
    std::mt19937 gen(17);
    std::vector<uint8_t> data(65535);
    for (uint8_t &b : data)
        b = static_cast<uint8_t>(gen());
    const std::string name(80, 'n');
    std::vector<uint8_t> out(4 * stream_word_count(714));
    size_t length = 0;
    encode_to_memory(&redundancy_levels[3], name.c_str(), data.data(), 65535, out.data(), out.size(), &length);
    out.resize(length);
    std::bernoulli_distribution hit(digit_error_rate);
    for (size_t i = 0; i < out.size() / 4; ++i) {
        uint32_t w = static_cast<uint32_t>(out[4 * i]) | static_cast<uint32_t>(out[4 * i + 1]) << 8 |
                     static_cast<uint32_t>(out[4 * i + 2]) << 16 | static_cast<uint32_t>(out[4 * i + 3]) << 24;
        int32_t d[8];
        unpack_word(d, w);
        for (int32_t &digit : d)
            if (hit(gen))
                digit = (digit + 1 + static_cast<int32_t>(gen() % 8)) % 9;
        w = pack_word(d, d + 4);
        for (int b = 0; b < 4; ++b)
            out[4 * i + static_cast<size_t>(b)] = static_cast<uint8_t>(w >> (8 * b));
    }
    return out;
}

void BM_DecodeLargestStream(benchmark::State &state)
{
    const auto stream = largest_stream(static_cast<double>(state.range(0)) / 100.0);
    const std::unique_ptr<reader_result> res(new reader_result);
    const reader_options opt{false, state.range(1) == 1, state.range(1) == 2, 1, false, 0};
    for (auto _ : state) {
        read_stream(res.get(), stream.data(), stream.size(), &opt);
        benchmark::DoNotOptimize(res->status);
    }
    if (res->status != decode_status::ok)
        state.SkipWithError("stream not recovered");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 65535);
    static const char *const decoders[] = {"soft", "strict", "soft without the list"};
    state.SetLabel(std::string(decoders[state.range(1)]) + ", digit errors " + std::to_string(state.range(0)) + "%");
}

// Slips in every block but the first, 150 words in: kind 0 a word lost, 1 a
// word inserted, 2 a word lost 150 words in and another inserted 20 words
// before the block's end, 3 two words lost 100 words apart.
void BM_DecodeSlippedStream(benchmark::State &state)
{
    auto stream = largest_stream(0.0);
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
BENCHMARK(BM_DecodeLargestStream)->ArgsProduct({{0, 1, 33}, {0, 1}})->Unit(benchmark::kMillisecond);
// Where the decoding without the list stops recovering every file of the
// largest stream, with and without the list.
BENCHMARK(BM_DecodeLargestStream)->ArgsProduct({{36}, {0, 2}})->Unit(benchmark::kMillisecond);
