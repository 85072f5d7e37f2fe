// The largest stream (65,535 random bytes, an 80-character name, level 70)
// with each digit wrong at a rate, as the benchmarks use it.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "gf9/inner_code.h"
#include "stream/stream.h"

namespace vantor_bench {

inline const std::string LARGEST_NAME(80, 'n');

// The file: 65,535 random bytes.
inline std::vector<uint8_t> largest_file()
{
    std::mt19937 gen(17);
    std::vector<uint8_t> data(65535);
    for (uint8_t &b : data)
        b = static_cast<uint8_t>(gen());
    return data;
}

inline std::vector<uint8_t> largest_stream(double digit_error_rate)
{
    const std::vector<uint8_t> data = largest_file();
    std::mt19937 gen(17);
    gen.discard(data.size()); // the damage draws where the file's bytes end
    const std::string &name = LARGEST_NAME;
    std::vector<uint8_t> out(4 * vantor::stream_word_count(714));
    size_t length = 0;
    vantor::encode_to_memory(&vantor::redundancy_levels[3], name.c_str(), data.data(), 65535, out.data(), out.size(),
                             &length);
    out.resize(length);
    std::bernoulli_distribution hit(digit_error_rate);
    for (size_t i = 0; i < out.size() / 4; ++i) {
        uint32_t w = static_cast<uint32_t>(out[4 * i]) | static_cast<uint32_t>(out[4 * i + 1]) << 8 |
                     static_cast<uint32_t>(out[4 * i + 2]) << 16 | static_cast<uint32_t>(out[4 * i + 3]) << 24;
        int32_t d[8];
        vantor::unpack_word(d, w);
        for (int32_t &digit : d)
            if (hit(gen))
                digit = (digit + 1 + static_cast<int32_t>(gen() % 8)) % 9;
        w = vantor::pack_word(d, d + 4);
        for (int b = 0; b < 4; ++b)
            out[4 * i + static_cast<size_t>(b)] = static_cast<uint8_t>(w >> (8 * b));
    }
    return out;
}

} // namespace vantor_bench
