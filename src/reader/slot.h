// Reading one block slot: its words as they stand, the places of words
// lost or inserted, and every reading the frame sequences beside it allow.
#pragma once

#include <cstdint>

#include "reader/evidence.h"
#include "reader/internal.h"
#include "reader/layout.h"
#include "reader/slips.h"

namespace vantor::reader_detail {

// What the slot decodings of one stream share: its words, whether the inner
// decision is strict, and what slip repair may still spend.
struct slot_source {
    stream_view view;
    bool strict;
    bool list; // a block the soft decision cannot decode goes to the list decoder
    slip_budget slips;
    const walk_result *walk;
    stream_rates *rates; // estimated the first time a block is weighed
};

// The blocks an ambiguous slot could be, likeliest first: each turn the
// evidence cannot rule out (turn 0 is the block as decoded), with the
// natural logarithm of how much likelier the likeliest is; NaN for blocks
// only their digit distances could weigh.
struct block_alternatives {
    int32_t count;
    int32_t turn[EVIDENCE_READINGS];
    double log_ratio[EVIDENCE_READINGS];
    int32_t block[EVIDENCE_READINGS][BLOCK_SYMBOLS];
};

// Decodes one block slot as block ctx.index of the file, in every reading
// the frame sequences beside it allow: the block nearest the words (the
// frame sequences' own costs counted) is kept when it is nearer by
// SLIP_MARGIN digits than every other block a reading admits that is no
// turn of it, and then weighed against its turns by the words at its ends
// (evidence.h). Gives the block and its figures when decoded, else the
// figures of the first choice of words in the first reading; an ambiguous
// slot gives its alternatives when `alternatives` is not null.
[[nodiscard]] block_reading decode_slot(int32_t *block, block_record *br, slot_source *src, const slot &s,
                                        const block_context &ctx, block_alternatives *alternatives = nullptr);

} // namespace vantor::reader_detail
