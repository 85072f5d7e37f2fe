// The facts of the stream format, each stated once: block and level sizes,
// the symbols that mark the file header, the fixed words of a stream, and
// the limits of a file. Every other part of the program takes them from
// here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vantor {

// A block: 306 symbols of the outer code, r of them parity.
inline constexpr int32_t BLOCK_SYMBOLS = 306;

// Redundancy levels 0..3: the argument that names each on the command line
// and in the public interface, and its parity symbols a block.
inline constexpr int32_t LEVEL_COUNT = 4;
inline constexpr int32_t LEVEL_ARGUMENT[LEVEL_COUNT] = {10, 20, 40, 70};
inline constexpr int32_t LEVEL_PARITY[LEVEL_COUNT] = {32, 64, 128, 214};
inline constexpr int32_t MAX_PARITY = LEVEL_PARITY[LEVEL_COUNT - 1];
inline constexpr int32_t MAX_DATA = BLOCK_SYMBOLS - LEVEL_PARITY[0];

// Symbols: 0..255 carry bytes; three more mark the file header and fill the
// last block; parity symbols take any of the 307 values.
inline constexpr int32_t SYMBOL_COUNT = 307;
inline constexpr int32_t SYM_START = 256;
inline constexpr int32_t SYM_NAME_END = 257;
inline constexpr int32_t SYM_FILL = 258;

// The file header at the top of block 1: SYM_START at 305, the name length
// at 304, the size's low and high bytes at 303 and 302, the name from 301
// down, then SYM_NAME_END.
inline constexpr int32_t HEADER_NAME_FIRST = BLOCK_SYMBOLS - 5;
inline constexpr int32_t FILE_HEADER_FIXED = 5; // SYM_START, length, two size bytes, SYM_NAME_END

// Channel words: eight base-9 digits in 4 bytes, least significant byte
// first; places 4..7 (weights 9^4 and up) hold the info digits.
inline constexpr size_t WORD_BYTES = 4;
inline constexpr uint32_t CHANNEL_WORD_MAX = 43046720; // 9^8 - 1
inline constexpr uint32_t INFO_PLACE_WEIGHT = 6561;    // 9^4

// The fixed words of a stream: a leader (leader words, then header words),
// a frame sequence after it and after every block, and a trailer (header
// words, then leader words).
inline constexpr int32_t LEADER_WORDS = 74;
inline constexpr int32_t HEADER_WORDS = 6;
inline constexpr int32_t FRAME_WORDS = 4;
inline constexpr int32_t TRAILER_LEADER_WORDS = 37;
inline constexpr int32_t SLOT_WORDS = BLOCK_SYMBOLS + FRAME_WORDS; // a block and its frame sequence
inline constexpr int32_t STREAM_FIXED_WORDS = LEADER_WORDS + 2 * HEADER_WORDS + FRAME_WORDS + TRAILER_LEADER_WORDS;

// Limits of a protected file.
inline constexpr uint32_t MAX_INPUT_SIZE = 65535;
inline constexpr int32_t MAX_NAME_LENGTH = 80;
inline constexpr int32_t MAX_BLOCKS = 714; // 65,535 bytes and an 80-byte name at level 70

// Words in a stream of `blocks` blocks.
inline constexpr size_t stream_word_count(int32_t blocks)
{
    return static_cast<size_t>(STREAM_FIXED_WORDS) + static_cast<size_t>(SLOT_WORDS) * static_cast<size_t>(blocks);
}

// The word at bytes[0..3], least significant byte first, and its inverse.
inline uint32_t load_word(const uint8_t *bytes)
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

inline void store_word(uint8_t *bytes, uint32_t word)
{
    bytes[0] = static_cast<uint8_t>(word);
    bytes[1] = static_cast<uint8_t>(word >> 8);
    bytes[2] = static_cast<uint8_t>(word >> 16);
    bytes[3] = static_cast<uint8_t>(word >> 24);
}

static_assert(STREAM_FIXED_WORDS == 127);
static_assert(MAX_DATA == 274);

} // namespace vantor
