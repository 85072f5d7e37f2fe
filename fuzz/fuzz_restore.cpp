// restore_set over hostile readings of a real set: members dropped, read
// twice, given other bytes, other names or other lost ranges, as damaged,
// renamed, duplicated and forged streams would give them. Whatever comes,
// a file reported exact is the file.
//
// Input: per edit three bytes, the member (by its place), what is done to
// it, and a value; the set is a fixed file of three pieces with two parity
// pieces and three manifest copies.
#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "set/pack.h"
#include "set/restore.h"

#include <vantor/vantor.h>

using namespace vantor;

namespace {

struct packed {
    std::vector<uint8_t> file;
    std::vector<member_reading> readings;
};

const packed &the_set()
{
    static const packed p = [] {
        packed s;
        s.file.resize(2 * 65535 + 500);
        for (size_t i = 0; i < s.file.size(); ++i)
            s.file[i] = static_cast<uint8_t>(i * 131 + i / 977);
        const pack_file file{s.file, "fuzz.bin", 0644, 1700000000, 0};
        pack_summary summary;
        pack_set(
            file, *level::from_argument(10), 2, "00000000000000f0",
            [&s](const std::string &name, std::span<const uint8_t> stream) {
                const decode_result res = decode(stream, {.salvage = true});
                member_reading r;
                r.path = name;
                r.name = *parse_member_name(*res.name);
                r.exact = res.ok();
                r.has_data = res.has_data;
                r.data = res.data;
                s.readings.push_back(std::move(r));
                return 0;
            },
            &summary);
        return s;
    }();
    return p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const packed &s = the_set();
    std::vector<member_reading> readings = s.readings;
    vantor_fuzz::input_reader in(data, size);
    for (int edits = 0; in.left() >= 3 && edits < 64; ++edits) {
        const size_t at = in.byte() % readings.size();
        const uint8_t what = in.byte();
        const uint8_t value = in.byte();
        member_reading &r = readings[at];
        switch (what % 7) {
        case 0: readings.erase(readings.begin() + static_cast<std::ptrdiff_t>(at)); break;
        case 1: readings.push_back(r); break; // read twice
        case 2:
            if (!r.data.empty())
                r.data[value * 251u % r.data.size()] ^= 1 + value % 255;
            break; // other bytes, "exact"
        case 3: {  // damaged, with a lost range
            const auto n = static_cast<uint32_t>(r.data.size() + 1);
            r.exact = false;
            r.lost.push_back({value * 257u % n, value * 263u % n});
            break;
        }
        case 4: r.name.index = value % 5; break; // another member's name
        case 5:
            r.name.sub = value % 4;
            r.name.count = 1 + value % 3;
            break;
        case 6:
            r.data.resize(value % 3 == 0 ? 0 : r.data.size() / (1 + value % 4));
            r.exact = value % 2 == 0;
            break;
        }
        if (readings.empty())
            break;
    }
    for (member_reading &r : readings) {
        r.size = r.data.size();
        r.has_data = true;
        std::erase_if(r.lost, [&](const byte_range &b) { return b.first > b.last || b.last >= r.data.size(); });
    }
    const set_outcome out = restore_set("00000000000000f0", readings);
    if (out.exact)
        FUZZ_CHECK(out.file == s.file);
    return 0;
}
