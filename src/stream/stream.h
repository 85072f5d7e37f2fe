// The symbol stream: a leader (74 leader words and 6 header words), a frame
// sequence, the blocks each followed by a frame sequence, and a trailer
// (6 header words and 37 leader words). Words are 4 bytes, least
// significant first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/format.h"

namespace vantor {

// A level as the writer uses it: a row of the driver's table
// redundancy_levels.
struct redundancy_level_row {
    int32_t argument;
    int32_t level;
    int32_t parity_count;
    int32_t t;
    int32_t data_per_block;
    uint16_t header_row_a;
    uint16_t header_row_b;
};

// The encoder's status codes; the driver holds their texts.
enum status_code : int32_t {
    STATUS_OK = 0,
    STATUS_USAGE = 1,
    STATUS_UNKNOWN = 2,
    STATUS_OPEN_INPUT = 3,
    STATUS_STAT = 4,
    STATUS_INVALID_SYMBOL = 5,
    STATUS_OPEN_OUTPUT = 6,
    STATUS_TOO_LONG = 9,
    STATUS_NO_MEMORY = 10,
    STATUS_READ_INPUT = 11,
    STATUS_WRITE_LEADER = 12,
    STATUS_WRITE_BODY = 13,
    STATUS_BAD_REDUNDANCY = 17,
    STATUS_WRITE_FRAME = 19,
};
inline constexpr int32_t STATUS_COUNT = 20;

// Where the stream's bytes go: a caller's function (store set), which takes
// bytes[0..n) and returns how many it stored, fewer meaning it can take no
// more; or else a caller's buffer mem[0..mem_capacity), of which
// mem_length bytes are filled.
struct byte_sink {
    size_t (*store)(void *context, const uint8_t *bytes, size_t n);
    void *context;
    uint8_t *mem;
    size_t mem_capacity;
    size_t mem_length;
};

// The writer's state for one stream: what the stream holds, where it goes,
// the fixed words of its level and the block being assembled.
struct stream_state {
    // A copy of the selected row of redundancy_levels; set before the fixed
    // words are built.
    redundancy_level_row level;

    uint32_t file_size;
    int32_t name_length; // at most MAX_NAME_LENGTH
    uint8_t name_buffer[MAX_NAME_LENGTH + 2];
    const uint8_t *input_buffer; // file_size bytes
    byte_sink output;

    int32_t status;

    // Fixed words of the level, built once per stream.
    uint32_t leader_words[LEADER_WORDS];
    uint32_t frame_words[FRAME_WORDS];
    uint32_t header_words[HEADER_WORDS];

    // Reused for every block.
    int32_t block[BLOCK_SYMBOLS];
    uint32_t block_words[BLOCK_SYMBOLS];
};

inline constexpr uint32_t LEADER_WORD = 21652960;
inline constexpr uint32_t FRAME_WORD_4S = 21523360; // digits 44444444
inline constexpr uint32_t FRAME_WORD_7S = 37665880; // digits 77777777

// Number of blocks for an input of `size` bytes with a name of `name_length`
// bytes at parity count r; an empty input still takes one block.
int32_t stream_block_count(uint32_t size, int32_t name_length, int32_t r);

// Builds the fixed words of ss->level; -1 with STATUS_INVALID_SYMBOL if the
// inner encoder rejects a header row.
int32_t build_fixed_words(stream_state *ss);

// The writers below stage their arrays in a buffer of the calling thread (so
// a thread writes one stream at a time); write_stream hands everything staged to the
// output before it returns, and emit_block does when the stage runs full.
// flush_output does it for a caller of the writers themselves: 0 when every
// byte was stored, or -1 with the status code of the array holding the first
// byte that was not, as if each array had been written by itself.
int32_t flush_output(stream_state *ss);
int32_t write_leader(stream_state *ss);
int32_t write_frame_sequence(stream_state *ss); // callers set STATUS_WRITE_FRAME
int32_t write_trailer(stream_state *ss);
int32_t write_body(stream_state *ss);
int32_t emit_block(stream_state *ss);
int32_t write_stream(stream_state *ss);

} // namespace vantor
