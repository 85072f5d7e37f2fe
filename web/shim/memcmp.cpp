// memcmp for the web build: emscripten's C library compares byte by byte,
// which made it a tenth of a clean stream's decoding (the parity of every
// block is compared with the block's own). Eight bytes at a time until they
// differ, then the first differing byte decides.
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int memcmp(const void *a, const void *b, std::size_t n)
{
    const auto *p = static_cast<const unsigned char *>(a);
    const auto *q = static_cast<const unsigned char *>(b);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t x = 0;
        std::uint64_t y = 0;
        std::memcpy(&x, p + i, 8);
        std::memcpy(&y, q + i, 8);
        if (x != y)
            break;
    }
    for (; i < n; ++i)
        if (p[i] != q[i])
            return p[i] < q[i] ? -1 : 1;
    return 0;
}
