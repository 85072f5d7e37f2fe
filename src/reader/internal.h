// What the reader's parts share: the view of a stream file's words, the
// block slots the frame walk finds between frame sequences, the result of
// reading a slot, and the problem list. Internal to src/reader/.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/format.h"
#include "reader/reader.h"

namespace vantor::reader_detail {

// Words lost or inserted inside one block that a slip repair handles.
inline constexpr int32_t BLOCK_SLACK = 2;

// A word lost or inserted costs this many digits, whether in a block or in a
// frame sequence (see the slip repair in slips.cpp): as much as a word that
// differs in every digit, so that leaving a garbled word out as inserted
// never comes cheaper than reading it.
inline constexpr int32_t SLIP_COST = 8;

// The words of one stream file, from the byte alignment the stream was found at.
struct stream_view {
    const uint8_t *bytes;
    int64_t words;
    uint32_t word(int64_t i) const { return load_word(bytes + WORD_BYTES * static_cast<size_t>(i)); }
};

// The words between two frame sequences, where a block should stand.
struct slot {
    int64_t start;  // first word
    int32_t length; // words up to the next frame sequence (or the end of the file)
    bool frame_after;
    // Where the frame sequence before or after the slot could be read another
    // way (a word of it lost or not), the slot's other start or length, -1
    // for none, and what each reading of that frame sequence costs in digits.
    int64_t other_start;
    int32_t start_cost;
    int32_t other_start_cost;
    int32_t other_length;
    int32_t end_cost;
    int32_t other_end_cost;
};

// The block slots of a stream, in order, and where its trailer starts.
struct walk_result {
    slot slots[MAX_BLOCKS + 1];
    int32_t count;
    int64_t trailer; // first trailer word, -1 if not found
};

// How a block was read: what reading its slot gave (the first four), or,
// for a block of the file, that it could not be read there at all.
enum class block_reading {
    decoded,      // one block, nearer the words than any other by a clear margin
    failed,       // beyond repair: no placement of the words decodes
    ambiguous,    // its words fit more than one block, none overwhelmingly likelier
    not_searched, // slipped, and the stream's slip repair budget could not pay for the search
    missing,      // no slot for it in the stream
    out_of_line,  // its frame sequence is lost and the words after it are out of line
    unplaced,     // words lost or inserted whose places give different blocks
};

// Appends a problem to the result; past READER_MAX_PROBLEMS it is only counted.
void add_problem(reader_result *res, problem_severity severity, int64_t offset, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

} // namespace vantor::reader_detail
