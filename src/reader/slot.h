// Reading one block slot: its words as they stand, the places of words
// lost or inserted, and every reading the frame sequences beside it allow.
#pragma once

#include <cstdint>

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
};

// Decodes one block slot as block ctx.index of the file, in every reading
// the frame sequences beside it allow: the block nearest the words (the
// frame sequences' own costs counted) is kept when it is nearer by
// SLIP_MARGIN digits than every other block a reading admits. Gives the
// block and its figures when decoded, else the figures of the first choice
// of words in the first reading.
[[nodiscard]] slot_result decode_slot(int32_t *block, block_record *br, slot_source *src, const slot &s,
                                      const block_context &ctx);

} // namespace vantor::reader_detail
