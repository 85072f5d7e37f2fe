// The burst search: the longest run of unreadable words a block survives.
#pragma once

#include <cstdint>

#include "sweep/trial.h"

namespace vantor {

// The longest run of unreadable words inside one block after which the file
// still comes back through a decoder, tried at the start, middle and end of
// the first, a middle and the last block of a file of `size` bytes.
// Expected: the parity count less READER_DECODE_MARGIN.
int32_t longest_erased_burst(sweep_workspace *ws, int32_t level, uint32_t size, uint64_t seed, int32_t decoder);

} // namespace vantor
