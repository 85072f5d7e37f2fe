// Reading a damaged stream's blocks ahead of their turn on threads: when it
// starts (once a block needs repair and the time the blocks so far took
// says that threads would pay for the rest), on how many threads, and when
// a block read ahead may be taken in its turn, so that the result never
// depends on the threads or the clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "reader/reading.h"

namespace vantor::reader_detail {

// A block read ahead of its turn on a thread of its own: what
// read_file_block gave, and what its slip repair spent.
struct block_ahead {
    int32_t block[BLOCK_SYMBOLS];
    block_record br;
    block_reading how;
    slip_budget slips;
};

// The blocks of one rebuild read ahead: none until read_ahead_if_worth
// starts them, then blocks from..usable-1.
struct blocks_ahead {
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::unique_ptr<block_ahead[]> blocks;
    int32_t from = 0;
};

// After block k was read (how, br), in a rebuild of `usable` blocks with
// slots: starts reading the blocks after it ahead when they are worth the
// threads (always from the first damaged block with always_read_ahead).
void read_ahead_if_worth(blocks_ahead *ahead, stream_reading *sr, int32_t k, int32_t usable, block_reading how,
                         const block_record &br, const read_settings &settings);

// Block k's reading ahead when it is the one its turn would give, its slip
// repair charged to the stream's budget; nullptr when the block must be
// read in its turn (none read ahead, or ambiguous: for its alternatives).
[[nodiscard]] const block_ahead *take_ahead(blocks_ahead *ahead, stream_reading *sr, int32_t k, int32_t usable);

} // namespace vantor::reader_detail
