#include "stream/stream.h"

#include <bit>
#include <cassert>
#include <cstring>
#include <memory>

#include "gf307/outer_code.h"
#include "gf9/inner_code.h"

namespace vantor {

int32_t stream_block_count(uint32_t size, int32_t name_length, int32_t r)
{
    const int64_t first = HEADER_NAME_FIRST - r - name_length;
    const int64_t later = BLOCK_SYMBOLS - r;
    if (static_cast<int64_t>(size) <= first)
        return 1;
    return static_cast<int32_t>(1 + (static_cast<int64_t>(size) - first + later - 1) / later);
}

// Output goes through a staging buffer and reaches the file (or the caller's
// memory) in few large writes. Every array staged is recorded with the status
// code that its failure gives, so that a short write is judged as if each
// array had been written alone: the array holding the first byte not stored
// names the failure, and the bytes before it are in the output. emit_block
// keeps room for its block, the frame sequence after it and the trailer, so
// in a stream only emit_block and the end of write_stream flush.
namespace {

constexpr size_t STAGE_WORDS = 32768;
constexpr size_t STAGE_BYTES = 4 * STAGE_WORDS;
constexpr size_t STAGE_ARRAYS = STAGE_WORDS / FRAME_WORDS; // no array is shorter than 4 words
constexpr uint32_t SYMBOL_LIMIT = SYMBOL_COUNT;
constexpr size_t BLOCK_ROOM = 4 * (BLOCK_SYMBOLS + FRAME_WORDS + HEADER_WORDS + TRAILER_LEADER_WORDS);

struct staged_array {
    uint32_t end; // offset in the staged bytes one past the array
    int32_t status;
};

// One staging area per thread, so that streams may be written side by side
// on different threads; allocated the first time a thread writes, so that a
// thread (or a program) that writes no stream neither clears nor holds it.
struct staging_area {
    uint8_t bytes[STAGE_BYTES];
    size_t length;
    staged_array arrays[STAGE_ARRAYS];
    size_t array_count;
};

staging_area &stage()
{
    static thread_local std::unique_ptr<staging_area> area;
    if (!area) {
        area = std::make_unique_for_overwrite<staging_area>();
        area->length = 0;
        area->array_count = 0;
    }
    return *area;
}

// Stores bytes[0..n) in the stream's output; returns how many were stored.
size_t store_bytes(byte_sink &out, const uint8_t *bytes, size_t n)
{
    if (out.store)
        return out.store(out.context, bytes, n);
    const size_t room = out.mem_capacity - out.mem_length;
    const size_t stored = n < room ? n : room;
    if (stored > 0)
        memcpy(out.mem + out.mem_length, bytes, stored);
    out.mem_length += stored;
    return stored;
}

size_t stage_room() { return STAGE_BYTES - stage().length; }

// Stages words[0..n), least significant byte first, as one array whose
// failure gives `status`. Flushes first when they don't fit; -1 if that fails.
int32_t stage_words(stream_state *ss, const uint32_t *words, size_t n, int32_t status)
{
    assert(n >= FRAME_WORDS && 4 * n <= STAGE_BYTES);
    if (stage_room() < 4 * n && flush_output(ss) != 0)
        return -1;
    staging_area &st = stage();
    uint8_t *bytes = st.bytes + st.length;
    if constexpr (std::endian::native == std::endian::little) {
        memcpy(bytes, words, 4 * n);
    } else {
        for (size_t i = 0; i < n; ++i)
            store_word(bytes + WORD_BYTES * i, words[i]);
    }
    st.length += 4 * n;
    assert(st.array_count < STAGE_ARRAYS);
    st.arrays[st.array_count++] = {static_cast<uint32_t>(st.length), status};
    return 0;
}

} // namespace

int32_t flush_output(stream_state *ss)
{
    staging_area &st = stage();
    const size_t stored = store_bytes(ss->output, st.bytes, st.length);
    int32_t result = 0;
    if (stored < st.length) {
        size_t k = 0;
        while (st.arrays[k].end <= stored)
            ++k;
        ss->status = st.arrays[k].status;
        result = -1;
    }
    st.length = 0;
    st.array_count = 0;
    return result;
}

static uint32_t pack_rows(int32_t info_row, int32_t check_row)
{
    int32_t info[4];
    int32_t check[4];
    copy_digit_row(info, info_row);
    copy_digit_row(check, check_row);
    return pack_word(check, info);
}

// Packs a header row with check digits from the inner encoder; -1 if the
// encoder rejects the row.
static int32_t encode_row(uint32_t *word, int32_t info_row)
{
    int32_t info[4];
    int32_t check[4];
    copy_digit_row(info, info_row);
    if (inner_encode(check, info) != 0)
        return -1;
    *word = pack_word(check, info);
    return 0;
}

int32_t build_fixed_words(stream_state *ss)
{
    const uint32_t leader = pack_rows(ROW_LEADER_INFO, ROW_LEADER_CHECK);
    for (uint32_t &w : ss->leader_words)
        w = leader;
    for (int32_t k = 0; k < FRAME_WORDS; ++k)
        ss->frame_words[k] = pack_rows(ROW_FRAME_INFO + k, ROW_FRAME_CHECK + k);
    uint32_t a = 0;
    uint32_t b = 0;
    if (encode_row(&a, ss->level.header_row_a) != 0 || encode_row(&b, ss->level.header_row_b) != 0) {
        ss->status = STATUS_INVALID_SYMBOL;
        return -1;
    }
    for (int32_t k = 0; k < HEADER_WORDS; k += 2) {
        ss->header_words[k] = a;
        ss->header_words[k + 1] = b;
    }
    return 0;
}

int32_t write_leader(stream_state *ss)
{
    if (stage_words(ss, ss->leader_words, LEADER_WORDS, STATUS_WRITE_LEADER) != 0 ||
        stage_words(ss, ss->header_words, HEADER_WORDS, STATUS_WRITE_LEADER) != 0)
        return -1;
    return 0;
}

// Staged after the leader or after a block, where room is always kept, so it
// never flushes and the status stays for its callers to set.
int32_t write_frame_sequence(stream_state *ss)
{
    assert(stage_room() >= 4 * FRAME_WORDS);
    return stage_words(ss, ss->frame_words, FRAME_WORDS, STATUS_WRITE_FRAME);
}

int32_t write_trailer(stream_state *ss)
{
    if (stage_words(ss, ss->header_words, HEADER_WORDS, STATUS_WRITE_LEADER) != 0 ||
        stage_words(ss, ss->leader_words, TRAILER_LEADER_WORDS, STATUS_WRITE_LEADER) != 0)
        return -1;
    return 0;
}

int32_t emit_block(stream_state *ss)
{
    if (stage_room() < BLOCK_ROOM && flush_output(ss) != 0)
        return -1;
    const int32_t r = ss->level.parity_count;
    if (outer_parity(ss->block, ss->block + r, ss->level.level, ss->level.t) != 0) {
        ss->status = STATUS_INVALID_SYMBOL;
        return -1;
    }
    // symbol_word_table holds inner_encode and pack_word of every symbol. A
    // symbol outside it is refused as a row the inner encoder rejects would
    // be; outer_parity has checked the data and made the parity, so none is.
    uint32_t outside = 0;
    for (int32_t k = 0; k < BLOCK_SYMBOLS; ++k)
        outside |= static_cast<uint32_t>(static_cast<uint32_t>(ss->block[k]) >= SYMBOL_LIMIT);
    if (outside != 0) {
        ss->status = STATUS_WRITE_BODY;
        return -1;
    }
    for (int32_t i = 0; i < BLOCK_SYMBOLS; ++i)
        ss->block_words[i] = symbol_word_table[static_cast<size_t>(ss->block[BLOCK_SYMBOLS - 1 - i])];
    return stage_words(ss, ss->block_words, BLOCK_SYMBOLS, STATUS_WRITE_BODY);
}

// The file header opens the first block; input bytes follow from position
// 305 downward, block after block; SYM_FILL completes the last block. An
// empty input still gets one block, so that its name reaches the stream.
int32_t write_body(stream_state *ss)
{
    const int32_t r = ss->level.parity_count;
    int32_t *block = ss->block;
    int32_t fill = BLOCK_SYMBOLS - 1;
    block[fill--] = SYM_START;
    block[fill--] = ss->name_length;
    block[fill--] = static_cast<int32_t>(ss->file_size & 0xFF);
    block[fill--] = static_cast<int32_t>((ss->file_size >> 8) & 0xFF);
    for (int32_t i = 0; i < ss->name_length; ++i)
        block[fill--] = ss->name_buffer[i];
    block[fill--] = SYM_NAME_END;

    uint32_t offset = 0;
    uint32_t remaining = ss->file_size;
    do {
        const uint32_t free_positions = static_cast<uint32_t>(fill - r + 1);
        const uint32_t take = remaining < free_positions ? remaining : free_positions;
        for (uint32_t i = 0; i < take; ++i)
            block[fill--] = ss->input_buffer[offset + i];
        offset += take;
        remaining -= take;
        while (fill >= r)
            block[fill--] = SYM_FILL;
        if (emit_block(ss) != 0)
            return -1;
        fill = BLOCK_SYMBOLS - 1;
        if (write_frame_sequence(ss) != 0) {
            ss->status = STATUS_WRITE_FRAME;
            return -1;
        }
    } while (remaining > 0);
    return 0;
}

int32_t write_stream(stream_state *ss)
{
    assert(stage().length == 0);
    int32_t result = write_leader(ss);
    if (result == 0 && write_frame_sequence(ss) != 0) {
        ss->status = STATUS_WRITE_FRAME;
        result = -1;
    }
    if (result == 0)
        result = write_body(ss);
    if (result == 0)
        result = write_trailer(ss);
    // What is staged goes out even after a failure: every array of it comes
    // earlier in the stream, so a short write there is the first failure.
    if (flush_output(ss) != 0)
        return -1;
    if (result == 0)
        ss->status = STATUS_OK;
    return result;
}

} // namespace vantor
