// The file header and the places of a file's bytes in its blocks.
#include "reader/layout.h"

#include <cstdint>

namespace vantor::reader_detail {

namespace {

// The file header's fixed symbols, from the top of block 1 down; the name
// follows from HEADER_NAME_FIRST, then SYM_NAME_END.
constexpr int32_t HEADER_START_AT = BLOCK_SYMBOLS - 1;
constexpr int32_t HEADER_LENGTH_AT = BLOCK_SYMBOLS - 2;
constexpr int32_t HEADER_SIZE_LOW_AT = BLOCK_SYMBOLS - 3;
constexpr int32_t HEADER_SIZE_HIGH_AT = BLOCK_SYMBOLS - 4;
static_assert(HEADER_NAME_FIRST == HEADER_SIZE_HIGH_AT - 1);

// Whether a decoded block could have come from the encoder: its data
// positions hold bytes, SYM_START, SYM_NAME_END or SYM_FILL, never a symbol
// above SYM_FILL.
[[nodiscard]] bool plausible_block(const int32_t *block, int32_t level)
{
    int32_t outside = 0;
    for (int32_t k = LEVEL_PARITY[level]; k < BLOCK_SYMBOLS; ++k)
        outside |= block[k] > SYM_FILL;
    return outside == 0;
}

} // namespace

bool parse_header(file_header *h, const int32_t *block)
{
    if (block[HEADER_START_AT] != SYM_START || block[HEADER_LENGTH_AT] > MAX_NAME_LENGTH ||
        block[HEADER_SIZE_LOW_AT] > UINT8_MAX || block[HEADER_SIZE_HIGH_AT] > UINT8_MAX)
        return false;
    h->name_length = block[HEADER_LENGTH_AT];
    h->size = static_cast<uint32_t>(block[HEADER_SIZE_LOW_AT]) | static_cast<uint32_t>(block[HEADER_SIZE_HIGH_AT]) << 8;
    for (int32_t i = 0; i < h->name_length; ++i) {
        if (block[HEADER_NAME_FIRST - i] > UINT8_MAX)
            return false;
        h->name[i] = static_cast<uint8_t>(block[HEADER_NAME_FIRST - i]);
    }
    h->name[h->name_length] = 0;
    return block[HEADER_NAME_FIRST - h->name_length] == SYM_NAME_END;
}

block_layout layout_of(int32_t k, int32_t level, const file_header &h)
{
    const int32_t per_block = BLOCK_SYMBOLS - LEVEL_PARITY[level];
    const int64_t header_symbols = FILE_HEADER_FIXED + h.name_length;
    block_layout l{};
    l.byte0 = static_cast<int64_t>(k) * per_block - header_symbols;
    l.first_byte_at = l.byte0 < 0 ? static_cast<int32_t>(-l.byte0) : 0;
    const int64_t bytes_end = static_cast<int64_t>(h.size) - l.byte0;
    l.fill_at = bytes_end < per_block ? static_cast<int32_t>(bytes_end < l.first_byte_at ? l.first_byte_at : bytes_end)
                                      : per_block;
    return l;
}

namespace {

// block_fits for the symbol at position pos being at(pos).
template <class At> [[nodiscard]] bool fits_with(const At &at, const file_header *h, const block_context &ctx)
{
    if (h == nullptr)
        return true;
    const block_layout l = layout_of(ctx.index, ctx.level, *h);
    const int32_t per_block = BLOCK_SYMBOLS - LEVEL_PARITY[ctx.level];
    // Data symbol i stands at position BLOCK_SYMBOLS - 1 - i: the bytes at
    // positions from `fill` + 1 up, the fill below, each run in the order
    // of the positions.
    const int32_t bytes_from = BLOCK_SYMBOLS - l.fill_at;
    const int32_t bytes_to = BLOCK_SYMBOLS - l.first_byte_at;
    const int32_t fill_from = BLOCK_SYMBOLS - per_block;
    int32_t wrong = 0;
    for (int32_t pos = bytes_from; pos < bytes_to; ++pos)
        wrong |= at(pos) > UINT8_MAX;
    for (int32_t pos = fill_from; pos < bytes_from; ++pos)
        wrong |= at(pos) != SYM_FILL;
    return wrong == 0;
}

} // namespace

bool block_fits(const int32_t *block, const block_context &ctx)
{
    if (!plausible_block(block, ctx.level))
        return false;
    file_header own;
    const file_header *h = ctx.header;
    if (ctx.index == 0) {
        if (!parse_header(&own, block))
            return false;
        h = &own;
    }
    return fits_with([block](int32_t pos) { return block[pos]; }, h, ctx);
}

bool turned_block_fits(const int32_t *block, int32_t turn, const block_context &ctx)
{
    const int32_t by = (turn % BLOCK_SYMBOLS + BLOCK_SYMBOLS) % BLOCK_SYMBOLS;
    const auto at = [block, by](int32_t pos) {
        const int32_t from = pos + by;
        return block[from < BLOCK_SYMBOLS ? from : from - BLOCK_SYMBOLS];
    };
    if (ctx.index == 0 || ctx.header == nullptr) { // rare: the block as turned, whole
        int32_t turned[BLOCK_SYMBOLS];
        for (int32_t pos = 0; pos < BLOCK_SYMBOLS; ++pos)
            turned[pos] = at(pos);
        return block_fits(turned, ctx);
    }
    int32_t outside = 0;
    for (int32_t k = LEVEL_PARITY[ctx.level]; k < BLOCK_SYMBOLS; ++k)
        outside |= at(k) > SYM_FILL;
    return outside == 0 && fits_with(at, ctx.header, ctx);
}

} // namespace vantor::reader_detail
