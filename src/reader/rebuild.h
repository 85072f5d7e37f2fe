// Rebuilding the file from its blocks: each block's outcome and figures,
// its bytes placed or its byte range marked lost, and the checks on the
// whole (blocks repeated or out of order).
#pragma once

#include <cstdint>

#include "reader/internal.h"
#include "reader/layout.h"
#include "reader/reading.h"
#include "reader/slot.h"

namespace vantor::reader_detail {

// Reads block k of the file into block and *br from src (block 1 was read
// with the file header, into sr.block); the first `usable` blocks have
// slots.
[[nodiscard]] block_reading read_file_block(const stream_reading &sr, slot_source *src, int32_t k, int32_t usable,
                                            int32_t *block, block_record *br, block_alternatives *alternatives);

// Every block's data symbols, in stream order, into the file; then the
// checks on the whole. Returns whether every decoded block held bytes and
// fill where they belong. Blocks are read in turn, and those of a damaged
// stream also ahead on threads (reader/ahead.h).
[[nodiscard]] bool rebuild_file(stream_reading *sr, reader_result *res, const read_settings &settings);

// Notes block k of `expected` in the result: a decoded block's outcome,
// figures, margin and slip repaired, or why a block is lost. br is
// res->blocks[k].
void report_block(reader_result *res, int32_t k, block_record *br, block_reading how, int32_t expected);

// Counts a block's margin towards the worst block: a failed block is worse
// than any corrected one, and the first failed block stays the worst.
void note_margin(reader_result *res, int32_t index, const block_record &br, bool failed);

// Keeps the alternatives of ambiguous block k, as the bytes each gives the
// file, while the result has room; `problem` is the index of the problem
// that reports the block, -1 for none.
void keep_alternatives(reader_result *res, int32_t k, const block_alternatives &alternatives,
                       const block_layout &layout, int32_t problem);

// When every block lost is ambiguous and kept, puts the files their
// alternatives give to the check, likeliest first (in the order of the
// alternatives, the last ambiguous block's the fastest to change), at most
// READER_MAX_CHECKS of them; the first that passes goes into the data, its
// blocks count as decoded, and the result notes how it was settled.
void settle_by_check(reader_result *res, reader_check check, void *context);

// Marks the bytes of a lost block as lost (zero in the data).
void note_lost_bytes(reader_result *res, const block_layout &layout);

// Places the bytes of decoded block k into the file. Returns false, with a
// problem noted, when a symbol above a byte stands where a byte belongs or
// a symbol other than fill where fill belongs.
[[nodiscard]] bool place_bytes(reader_result *res, int32_t k, const int32_t *block, const block_layout &layout,
                               int32_t level, int64_t word_offset);

// A digest of a decoded block's data symbols; never 0, which stands for none.
[[nodiscard]] uint64_t block_digest(const int32_t *block, int32_t level);

// The format numbers no blocks: a block written twice, or two blocks
// swapped, reads as well as the file. Neighbouring blocks of the same words,
// and a block whose data is that of another, are pointed out (a file may
// repeat itself, so neither is refused). digest[k] is block_digest of the
// usable blocks, 0 for those not decoded.
void warn_repeated_blocks(reader_result *res, const stream_view &v, const walk_result &walk, int32_t usable,
                          const uint64_t *digest);

} // namespace vantor::reader_detail
