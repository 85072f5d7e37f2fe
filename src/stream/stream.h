// The symbol stream: a leader (74 leader words and 6 header words), a frame
// sequence, the blocks each followed by a frame sequence, and a trailer
// (6 header words and 37 leader words). Words are 4 bytes, least
// significant first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/run_state.h"
#include "format/format.h"

namespace vantor {

inline constexpr uint32_t LEADER_WORD = 21652960;
inline constexpr uint32_t FRAME_WORD_4S = 21523360; // digits 44444444
inline constexpr uint32_t FRAME_WORD_7S = 37665880; // digits 77777777

// Number of blocks for an input of `size` bytes with a name of `name_length`
// bytes at parity count r; an empty input still takes one block.
int32_t stream_block_count(uint32_t size, int32_t name_length, int32_t r);

int32_t build_fixed_words(run_state *rs);

// The writers below stage their arrays in a buffer of the calling thread (so
// a thread writes one stream at a time); write_stream hands everything staged to the
// output before it returns, and emit_block does when the stage runs full.
// flush_output does it for a caller of the writers themselves: 0 when every
// byte was stored, or -1 with the status code of the array holding the first
// byte that was not, as if each array had been written by itself.
int32_t flush_output(run_state *rs);
int32_t write_leader(run_state *rs);
int32_t write_frame_sequence(run_state *rs); // callers set STATUS_WRITE_FRAME
int32_t write_trailer(run_state *rs);
int32_t write_body(run_state *rs);
int32_t emit_block(run_state *rs);
int32_t write_stream(run_state *rs);

} // namespace vantor
