// The run state: the one record of an encoding run, filled by the driver and
// read by the stream writer, plus the constant tables that describe a run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/format.h"

namespace vantor {

struct redundancy_level_row {
    int32_t argument;
    int32_t level;
    int32_t parity_count;
    int32_t t;
    int32_t data_per_block;
    uint16_t header_row_a;
    uint16_t header_row_b;
};

inline constexpr int32_t REDUNDANCY_LEVEL_COUNT = LEVEL_COUNT;
extern const redundancy_level_row redundancy_levels[REDUNDANCY_LEVEL_COUNT];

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
extern const char *const status_messages[STATUS_COUNT];

// Where the stream goes: a file descriptor, or (fd < 0) a caller's buffer.
struct word_output {
    int fd;
    uint8_t *mem;
    size_t mem_capacity;
    size_t mem_length;
};

struct run_state {
    // A copy of the selected row of redundancy_levels (level, parity count,
    // t, data symbols per block, header rows); set before the output exists.
    redundancy_level_row level;

    uint32_t file_size;
    const char *base_name; // points into the caller's path
    int32_t name_length;   // cut to MAX_NAME_LENGTH
    uint8_t name_buffer[MAX_NAME_LENGTH + 2];
    const uint8_t *input_buffer; // file_size + 2 bytes
    uint8_t *input_allocation;   // input_buffer when the driver obtained it
    int input_fd;
    word_output output;

    int32_t status;

    // Fixed words of the level, built once per run.
    uint32_t leader_words[LEADER_WORDS];
    uint32_t frame_words[FRAME_WORDS];
    uint32_t header_words[HEADER_WORDS];

    // Reused for every block.
    int32_t block[BLOCK_SYMBOLS];
    uint32_t block_words[BLOCK_SYMBOLS];
};

} // namespace vantor
