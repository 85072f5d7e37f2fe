// The file header in block 1 and what every block must hold where: file
// header symbols, then bytes, then fill. A decoding counts only when its
// block fits its place in the file.
#pragma once

#include <cstdint>

#include "format/format.h"

namespace vantor::reader_detail {

struct file_header {
    int32_t name_length;
    uint32_t size;
    uint8_t name[MAX_NAME_LENGTH + 1]; // NUL-terminated
};

// Reads the file header at the top of a decoded first block; false when
// the block holds none.
[[nodiscard]] bool parse_header(file_header *h, const int32_t *block);

// Where block k's data symbols go, in stream order (i = 0 is the block's
// top position, BLOCK_SYMBOLS - 1): those before first_byte_at belong to
// the file header, those from fill_at on are fill, and symbol i is file
// byte byte0 + i.
struct block_layout {
    int64_t byte0;
    int32_t first_byte_at;
    int32_t fill_at;
};

[[nodiscard]] block_layout layout_of(int32_t k, int32_t level, const file_header &h);

// What a decoding must give to count as block `index` of the file at
// `level`: for the first block a file header, and for every block bytes
// where bytes belong and fill where fill belongs. `header` is the file's
// header once the first block is known; the first block is checked against
// its own, and with no header yet only the symbols' range is checked.
struct block_context {
    int32_t index;
    int32_t level;
    const file_header *header;
};

[[nodiscard]] bool block_fits(const int32_t *block, const block_context &ctx);

// block_fits for the block turned by `turn`: its position pos holding
// block[pos + turn], the positions taken round the block.
[[nodiscard]] bool turned_block_fits(const int32_t *block, int32_t turn, const block_context &ctx);

} // namespace vantor::reader_detail
