// Shared by the fuzz targets: a check that holds in every build, and a
// reader that takes typed values from the input, zero once it runs out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Stops the run on a failed property, whatever NDEBUG says; libFuzzer saves
// the input that did it.
#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
            abort();                                                                           \
        }                                                                                      \
    } while (0)

namespace vantor_fuzz {

class input_reader {
public:
    input_reader(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    size_t left() const { return size_; }

    uint8_t byte()
    {
        if (size_ == 0)
            return 0;
        --size_;
        return *data_++;
    }
    int8_t signed_byte() { return static_cast<int8_t>(byte()); }
    uint16_t u16() { return static_cast<uint16_t>(byte() | byte() << 8); }
    int16_t signed_u16() { return static_cast<int16_t>(u16()); }
    uint32_t u24() { return static_cast<uint32_t>(byte()) | static_cast<uint32_t>(byte()) << 8 |
                            static_cast<uint32_t>(byte()) << 16; }
    uint32_t u32() { return u24() | static_cast<uint32_t>(byte()) << 24; }

    // Up to n bytes; *got receives how many there were.
    const uint8_t *take(size_t n, size_t *got)
    {
        const uint8_t *p = data_;
        *got = n < size_ ? n : size_;
        data_ += *got;
        size_ -= *got;
        return p;
    }

    // The last n bytes, taken off the end.
    const uint8_t *take_back(size_t n, size_t *got)
    {
        *got = n < size_ ? n : size_;
        size_ -= *got;
        return data_ + size_;
    }

private:
    const uint8_t *data_;
    size_t size_;
};

} // namespace vantor_fuzz
