// One stream being read, as the reader's steps share it, and the reader's
// options resolved once.
#pragma once

#include <cstdint>

#include "reader/evidence.h"
#include "reader/internal.h"
#include "reader/layout.h"
#include "reader/locate.h"
#include "reader/reader.h"
#include "reader/slot.h"

namespace vantor::reader_detail {

// The options of a reading, every one settled: the caller's, or the
// default where the caller gave none.
struct read_settings {
    bool salvage = false;
    bool strict_inner = false;
    bool list = true;               // the list decoder as the last resort (soft decisions only)
    int64_t slip_budget = 0;        // the stream's slip repair budget
    unsigned jobs = 1;              // threads for the blocks of a damaged stream
    bool always_read_ahead = false; // from the first damaged block, whatever the time taken says
    reader_check check = nullptr;   // what settles ambiguous blocks, if anything
    void *check_context = nullptr;
};

[[nodiscard]] read_settings resolve_options(const reader_options *options);

// One stream being read: where it starts, its block slots, what the slot
// decodings share, and the level and file header once known.
struct stream_reading {
    stream_start start;
    walk_result walk;
    slot_source source;
    stream_rates rates; // of the stream's damage, once a block is weighed
    int32_t level;
    file_header header;
    bool first_decoded;           // block 1 is decoded, into block
    block_reading first_result;   // how block 1 was read
    block_record first;           // block 1's figures
    int32_t block[BLOCK_SYMBOLS]; // block 1 once decoded; then each block in turn
};

} // namespace vantor::reader_detail
