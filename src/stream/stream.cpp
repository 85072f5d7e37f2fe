#include "stream/stream.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "gf307/outer_code.h"
#include "gf9/inner_code.h"

namespace vantor {

int32_t stream_block_count(uint32_t size, int32_t name_length, int32_t r)
{
    const int64_t first = 301 - r - name_length;
    const int64_t later = BLOCK_SYMBOLS - r;
    if (static_cast<int64_t>(size) <= first)
        return 1;
    return static_cast<int32_t>(1 + (static_cast<int64_t>(size) - first + later - 1) / later);
}

// Stores words[0..n) little-endian; at most one block's worth is serialized
// at a time, so the buffer is fixed.
size_t write_words(run_state *rs, const uint32_t *words, size_t n)
{
    uint8_t bytes[BLOCK_SYMBOLS * 4];
    size_t done = 0;
    while (done < n) {
        const size_t chunk = n - done < static_cast<size_t>(BLOCK_SYMBOLS) ? n - done : BLOCK_SYMBOLS;
        for (size_t i = 0; i < chunk; ++i) {
            const uint32_t w = words[done + i];
            bytes[4 * i] = static_cast<uint8_t>(w);
            bytes[4 * i + 1] = static_cast<uint8_t>(w >> 8);
            bytes[4 * i + 2] = static_cast<uint8_t>(w >> 16);
            bytes[4 * i + 3] = static_cast<uint8_t>(w >> 24);
        }
        const size_t want = 4 * chunk;
        size_t stored = 0;
        word_output &out = rs->output;
        if (out.fd < 0) {
            const size_t room = out.mem_capacity - out.mem_length;
            stored = want < room ? want : room;
            if (stored > 0)
                memcpy(out.mem + out.mem_length, bytes, stored);
            out.mem_length += stored;
        } else {
            while (stored < want) {
                const ssize_t got = write(out.fd, bytes + stored, want - stored);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0)
                    break;
                stored += static_cast<size_t>(got);
            }
        }
        done += stored / 4;
        if (stored < want)
            break;
    }
    return done;
}

static bool write_all(run_state *rs, const uint32_t *words, size_t n)
{
    return write_words(rs, words, n) == n;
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

int32_t build_fixed_words(run_state *rs)
{
    const uint32_t leader = pack_rows(ROW_LEADER_INFO, ROW_LEADER_CHECK);
    for (uint32_t &w : rs->leader_words)
        w = leader;
    for (int32_t k = 0; k < FRAME_WORDS; ++k)
        rs->frame_words[k] = pack_rows(ROW_FRAME_INFO + k, ROW_FRAME_CHECK + k);
    uint32_t a = 0;
    uint32_t b = 0;
    if (encode_row(&a, rs->header_row_a) != 0 || encode_row(&b, rs->header_row_b) != 0) {
        rs->status = STATUS_INVALID_SYMBOL;
        return -1;
    }
    for (int32_t k = 0; k < HEADER_WORDS; k += 2) {
        rs->header_words[k] = a;
        rs->header_words[k + 1] = b;
    }
    return 0;
}

int32_t write_leader(run_state *rs)
{
    if (!write_all(rs, rs->leader_words, LEADER_WORDS) ||
        !write_all(rs, rs->header_words, HEADER_WORDS)) {
        rs->status = STATUS_WRITE_LEADER;
        return -1;
    }
    return 0;
}

int32_t write_frame_sequence(run_state *rs)
{
    return write_all(rs, rs->frame_words, FRAME_WORDS) ? 0 : -1;
}

int32_t write_trailer(run_state *rs)
{
    if (!write_all(rs, rs->header_words, HEADER_WORDS) ||
        !write_all(rs, rs->leader_words, TRAILER_LEADER_WORDS)) {
        rs->status = STATUS_WRITE_LEADER;
        return -1;
    }
    return 0;
}

int32_t emit_block(run_state *rs)
{
    const int32_t r = rs->parity_count;
    if (outer_parity(rs->block, rs->block + r, rs->level, rs->t) != 0) {
        rs->status = STATUS_INVALID_SYMBOL;
        return -1;
    }
    int32_t info[4];
    int32_t check[4];
    for (int32_t i = 0; i < BLOCK_SYMBOLS; ++i) {
        copy_digit_row(info, rs->block[BLOCK_SYMBOLS - 1 - i]);
        if (inner_encode(check, info) != 0) {
            rs->status = STATUS_WRITE_BODY;
            return -1;
        }
        rs->block_words[i] = pack_word(check, info);
    }
    if (!write_all(rs, rs->block_words, BLOCK_SYMBOLS)) {
        rs->status = STATUS_WRITE_BODY;
        return -1;
    }
    return 0;
}

// The file header opens the first block; input bytes follow from position
// 305 downward, block after block; SYM_FILL completes the last block. An
// empty input still gets one block, so that its name reaches the stream.
int32_t write_body(run_state *rs)
{
    const int32_t r = rs->parity_count;
    int32_t *block = rs->block;
    int32_t fill = BLOCK_SYMBOLS - 1;
    block[fill--] = SYM_START;
    block[fill--] = rs->name_length;
    block[fill--] = static_cast<int32_t>(rs->file_size & 0xFF);
    block[fill--] = static_cast<int32_t>((rs->file_size >> 8) & 0xFF);
    for (int32_t i = 0; i < rs->name_length; ++i)
        block[fill--] = rs->name_buffer[i];
    block[fill--] = SYM_NAME_END;

    uint32_t offset = 0;
    uint32_t remaining = rs->file_size;
    do {
        const uint32_t free_positions = static_cast<uint32_t>(fill - r + 1);
        const uint32_t take = remaining < free_positions ? remaining : free_positions;
        for (uint32_t i = 0; i < take; ++i)
            block[fill--] = rs->input_buffer[offset + i];
        offset += take;
        remaining -= take;
        while (fill >= r)
            block[fill--] = SYM_FILL;
        if (emit_block(rs) != 0)
            return -1;
        fill = BLOCK_SYMBOLS - 1;
        if (write_frame_sequence(rs) != 0) {
            rs->status = STATUS_WRITE_FRAME;
            return -1;
        }
    } while (remaining > 0);
    return 0;
}

int32_t write_stream(run_state *rs)
{
    if (write_leader(rs) != 0)
        return -1;
    if (write_frame_sequence(rs) != 0) {
        rs->status = STATUS_WRITE_FRAME;
        return -1;
    }
    if (write_body(rs) != 0)
        return -1;
    if (write_trailer(rs) != 0)
        return -1;
    rs->status = STATUS_OK;
    return 0;
}

} // namespace vantor
