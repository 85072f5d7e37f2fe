// Decoding one block with the outer decoder: the words of a slot laid as
// they stand, with their inner decisions, and retries with other choices
// of erasures when the first choice fails.
#pragma once

#include <cstdint>

#include "gf307/outer_decode.h"
#include "reader/internal.h"
#include "reader/layout.h"
#include "reader/symbols.h"

namespace vantor::reader_detail {

// Parity symbols a decoding that is one of several tries leaves unused.
inline constexpr int32_t GMD_MARGIN = 4;

// A block's outer decoding at ctx.level, accepted only with `margin` parity
// symbols to spare and a block that fits its place in the file; a block
// without erasures is first checked by recomputing its parity, the cheap
// path for clean blocks. On success the block is corrected and true
// returned; otherwise the block is left as it was and *rep is all zero.
[[nodiscard]] bool decode_block(int32_t *block, const int32_t *erasures, int32_t count, outer_decode_report *rep,
                                const block_context &ctx, int32_t margin = READER_DECODE_MARGIN);

// Decodes the words of a slot as they stand, laid into positions
// BLOCK_SYMBOLS - 1 downward; positions without a word (the stream ends
// inside the slot) are erased. A block that fails is retried with other
// choices of erasures unless `strict`; *br receives the figures of the
// decoding, or of the first choice of words when none holds. first[i]
// receives the first choice for word i at the position it was laid into,
// unless every word was clean, the block decoded without a correction and
// `need_first` is false. With `list`, a block the retries cannot decode
// goes last to the list decoder.
[[nodiscard]] bool decode_as_laid(int32_t *block, block_record *br, const stream_view &v, const slot &s, bool strict,
                                  bool list, const block_context &ctx, word_choice *first, bool need_first);

} // namespace vantor::reader_detail
