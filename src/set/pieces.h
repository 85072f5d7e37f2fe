// What the pieces of a set are made of, as the restore reads them: a
// reading's bytes wherever they are, and the byte ranges of a piece that
// are lost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "set/restore.h"

namespace vantor::set_detail {

// A reading's byte count, wherever its bytes are.
size_t size_of(const member_reading &r);

// A reading's bytes into out, or as a vector.
void load(const restore_io &io, const member_reading &r, uint8_t *out);
std::vector<uint8_t> bytes_of(const restore_io &io, const member_reading &r);

// A reading's lost bytes within its first `size` bytes.
piece_ranges lost_of(const member_reading &r, size_t size);

// How many bytes the ranges hold, and whether one holds byte `at`.
size_t lost_bytes(const piece_ranges &ranges);
bool covers(const piece_ranges &ranges, size_t at);

// Adds the file's bytes [first, end) to its lost ranges, merged with the
// last range where they follow it.
void add_lost(std::vector<file_range> *lost, uint64_t first, uint64_t end);

} // namespace vantor::set_detail
