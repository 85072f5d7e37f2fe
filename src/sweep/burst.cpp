#include "sweep/burst.h"

#include <cstring>

#include "channel/channel.h"
#include "sweep/trial_steps.h"

namespace vantor {

namespace {

// The blocks a burst is tried in: the first, a middle and the last.
struct burst_places {
    int32_t blocks[3];
};

// Whether the file comes back with `burst` words made unreadable at the
// start, middle and end of each block tried, one place at a time, from the
// encoded stream ws->stream[0..length).
bool survives(sweep_workspace *ws, size_t length, const burst_places &places, int32_t burst, int32_t level,
              uint32_t size, int32_t decoder)
{
    for (const int32_t block : places.blocks)
        for (const int32_t offset : {0, (BLOCK_SYMBOLS - burst) / 2, BLOCK_SYMBOLS - burst}) {
            memcpy(ws->damaged.data(), ws->stream.data(), length);
            const size_t first = static_cast<size_t>(block_word_offset(block) + offset);
            for (int32_t i = 0; i < burst; ++i)
                store_word(ws->damaged.data() + WORD_BYTES * (first + static_cast<size_t>(i)), UNREADABLE_WORD);
            if (read_trial(ws, length, decoder, level, size).result != TRIAL_EXACT)
                return false;
        }
    return true;
}

} // namespace

int32_t longest_erased_burst(sweep_workspace *ws, int32_t level, uint32_t size, uint64_t seed, int32_t decoder)
{
    const size_t length = encode_trial(ws, level, size, trial_seed(seed, -1, level, 0));
    const int32_t blocks = static_cast<int32_t>((length / WORD_BYTES - stream_word_count(0)) / SLOT_WORDS);
    const burst_places places{{0, blocks / 2, blocks - 1}};
    // Erasing more never helps: the longest burst that survives is found by
    // bisection over 0..BLOCK_SYMBOLS.
    int32_t good = 0;
    int32_t bad = BLOCK_SYMBOLS + 1;
    while (bad - good > 1) {
        const int32_t mid = (good + bad) / 2;
        if (survives(ws, length, places, mid, level, size, decoder))
            good = mid;
        else
            bad = mid;
    }
    return good;
}

} // namespace vantor
