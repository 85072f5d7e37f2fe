// The steps of a trial that the runner and the burst search take one by one:
// the trial's seed, the encoding of its file, the damage, and where a block's
// words stand. Inside the sweep only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/format.h"
#include "sweep/trial.h"

namespace vantor {

// The seed of trial number `trial` of a kind and level; it gives the file's
// bytes and, through splitmix64, the damage.
uint64_t trial_seed(uint64_t seed, int32_t kind, int32_t level, int64_t trial);

// Fills ws->data[0..size) from the trial seed `s` and encodes it at a level
// into ws->stream; returns the stream length in bytes.
size_t encode_trial(sweep_workspace *ws, int32_t level, uint32_t size, uint64_t s);

// The channel's damage of trial seed `s`: digits wrong and words made
// unreadable at their rates, from the encoded stream ws->stream[0..length)
// into `out` (length bytes, which it returns); no word moves.
size_t send_channel(sweep_workspace *ws, uint8_t *out, size_t length, double digit_rate, double erasure_rate,
                    uint64_t s);

// Sends the encoded stream ws->stream[0..length) of trial seed `s` at a
// level through the damage of a kind at `rate`; returns the length of the
// damaged copy in ws->damaged. For the kinds that shift words, ws->origin
// tells where each damaged word came from.
size_t send_trial(sweep_workspace *ws, size_t length, int32_t kind, int32_t level, double rate, uint64_t s);

// The first word of block k in an undamaged stream: after the leader, its
// header words and the first frame sequence, one slot a block.
inline constexpr int64_t block_word_offset(int32_t k)
{
    return static_cast<int64_t>(LEADER_WORDS + HEADER_WORDS + FRAME_WORDS) + static_cast<int64_t>(SLOT_WORDS) * k;
}

} // namespace vantor
