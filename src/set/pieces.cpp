// The byte ranges of the pieces of a set, and a reading's bytes.
#include "set/pieces.h"

#include <algorithm>

namespace vantor::set_detail {

// A reading's byte count, wherever its bytes are.
size_t size_of(const member_reading &r) { return r.data.empty() ? r.size : r.data.size(); }

// A reading's bytes into out.
void load(const restore_io &io, const member_reading &r, uint8_t *out)
{
    if (!r.data.empty() || !io.load)
        std::copy(r.data.begin(), r.data.end(), out);
    else
        io.load(r, out);
}

std::vector<uint8_t> bytes_of(const restore_io &io, const member_reading &r)
{
    std::vector<uint8_t> bytes(size_of(r));
    load(io, r, bytes.data());
    return bytes;
}

// A reading's lost bytes within its first `size` bytes.
piece_ranges lost_of(const member_reading &r, size_t size)
{
    piece_ranges out;
    for (const byte_range &b : r.lost) {
        const size_t first = b.first;
        const size_t end = std::min<size_t>(size, static_cast<size_t>(b.last) + 1);
        if (first < end)
            out.emplace_back(first, end);
    }
    return out;
}

size_t lost_bytes(const piece_ranges &ranges)
{
    size_t n = 0;
    for (const auto &[a, b] : ranges)
        n += b - a;
    return n;
}

bool covers(const piece_ranges &ranges, size_t at)
{
    return std::any_of(ranges.begin(), ranges.end(), [&](const auto &r) { return r.first <= at && at < r.second; });
}

void add_lost(std::vector<file_range> *lost, uint64_t first, uint64_t end)
{
    if (!lost->empty() && lost->back().last + 1 == first)
        lost->back().last = end - 1;
    else
        lost->push_back({first, end - 1});
}

} // namespace vantor::set_detail
