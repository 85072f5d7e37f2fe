// The stream reader: finds a stream of channel words in a file, corrects what
// the inner and outer codes allow, and rebuilds the protected file.
//
// Outline: locate the leader by comparing digits (skipping whatever stands
// before it) and the first frame sequence after it; walk the frame sequences
// 310 words apart, noting slips (305 or 307 words between two frames) and
// frames too damaged to see; establish the redundancy level by a vote over
// the header words after the leader, else before the trailer, else by trying
// each level on the first block; turn every word into a symbol or an erasure
// with the inner decoder; decode each block with the outer decoder, trying
// each position for a slip; then check the file header, the block count, the
// byte range and the fill symbols before anything counts as recovered.
#pragma once

#include <cstddef>
#include <cstdint>

#include <vantor/vantor.h>

#include "format/format.h"

namespace vantor {

inline constexpr int32_t READER_MAX_PROBLEMS = 48;

// Parity symbols that a block decoding must leave unused: a block counts as
// corrected only when 2 * errors + erasures <= r - READER_DECODE_MARGIN. A
// decoding that spends all r has nothing left to check itself by: a block
// with as many erasures as parity symbols and one wrong symbol besides
// decodes "successfully" into a wrong block. Two spare symbols make such a
// miscorrection about 1 in 10^5 of the blocks beyond the code's reach.
inline constexpr int32_t READER_DECODE_MARGIN = 2;

// The reader's outcome (decode_status), a problem's weight
// (problem_severity) and a block's outcome (block_outcome) are the public
// interface's own types.

struct reader_problem {
    problem_severity severity;
    int64_t word_offset; // -1 when no single word is concerned
    char text[120];
};

// What became of one block of the stream.
struct block_record {
    int64_t word_offset; // first word of the block in the stream file
    block_outcome outcome;
    int32_t words;            // words between its frame sequences (306 unless slipped or cut)
    int32_t digits_corrected; // digits the inner code changed, in accepted words
    int32_t words_erased;     // words the inner code could not settle
    int32_t outer_errors;     // symbols corrected at positions not erased
    int32_t outer_erasures;   // erased positions handed to the outer decoder
    int32_t slip;             // words inserted minus words lost (-2..2)
    int32_t words_lost;       // words lost inside the block and repaired
    int32_t words_inserted;   // words inserted inside the block and repaired
};

// A check of a candidate file's bytes: true when they are the file.
using reader_check = bool (*)(const uint8_t *data, size_t size, void *context);

// Ambiguous blocks whose alternatives the result keeps, and the candidate
// files a check is asked about at most: the alternatives' combinations,
// likeliest first, until one passes.
inline constexpr int32_t READER_MAX_AMBIGUOUS = 16;
inline constexpr int32_t READER_MAX_ALTERNATIVES = 5;
inline constexpr int32_t READER_MAX_CHECKS = 4096;

// An ambiguous block: the blocks its words could be, likeliest first, each
// as the bytes it gives the file and how it differs from the likeliest.
struct ambiguous_block {
    int32_t block; // its index in the file
    int32_t count;
    int32_t turn[READER_MAX_ALTERNATIVES];     // positions turned against the block as decoded
    double log_ratio[READER_MAX_ALTERNATIVES]; // ln(likelihood of the likeliest / its own); NaN: not weighed
    uint8_t bytes[READER_MAX_ALTERNATIVES][MAX_DATA];
    int32_t problem; // the problem that reports it, -1 if it was dropped
};

struct reader_options {
    bool salvage;      // fill what cannot be recovered with zero bytes
    bool strict_inner; // a word the inner decoder cannot settle is always an erasure,
                       // and a block is decoded with one choice of erasures only
    bool no_list;      // the soft decision without its last resort, the list
                       // decoder of the outer code (for comparisons)
    int32_t jobs;      // threads on which the blocks of a damaged stream are read
                       // (0 or 1: the caller's alone); the result is the same
    // For tests: read ahead on `jobs` threads from the first damaged block
    // on, whatever the time taken says, and a slip repair budget other than
    // the stream's usual one (0 for that).
    bool always_read_ahead;
    int64_t slip_budget;
    // Asked about the candidate files that the alternatives of ambiguous
    // blocks give, when every block lost is ambiguous; the first it accepts
    // is the file. Null: ambiguous blocks are lost.
    reader_check check = nullptr;
    void *check_context = nullptr;
};

struct reader_result {
    decode_status status;

    // What the stream says about itself.
    int64_t words_read;
    int64_t leader_offset; // first leader word, -1 if none was found
    int32_t level;         // redundancy level 0..3, -1 if unknown
    int32_t parity_count;
    bool header_valid;                 // the file header was read
    uint8_t name[MAX_NAME_LENGTH + 1]; // stored name bytes, NUL-terminated
    int32_t name_length;
    uint32_t file_size;
    int32_t blocks_expected; // from the file header, -1 if unknown
    int32_t blocks_found;    // block slots seen in the stream
    bool trailer_found;

    // What decoding cost.
    int64_t digits_corrected;
    int64_t words_erased;
    int64_t symbols_corrected;
    int64_t erasures_filled;
    int32_t slips_repaired; // words lost or inserted, repaired
    int32_t blocks_failed;
    int32_t blocks_ambiguous; // of the blocks failed, those whose words fit more than one block
    int32_t checks_made;      // candidate files put to the check
    bool settled_by_check;    // the check chose among the alternatives of ambiguous blocks
    int32_t worst_block;      // index of the block with the least margin: the first
                              // failed block if any failed; -1 if none
    bool worst_failed;        // the worst block is beyond repair
    double worst_margin;      // (2 errors + erasures) / r of that block, 0 if it failed

    // The file, exact when status is decode_status::ok; with salvage, lost bytes are 0.
    bool data_complete;
    bool data_usable; // status OK, or salvage gave a partial file
    uint8_t data[MAX_INPUT_SIZE];
    byte_range lost[MAX_BLOCKS];
    int32_t lost_count;

    block_record blocks[MAX_BLOCKS];
    ambiguous_block ambiguous[READER_MAX_AMBIGUOUS]; // the first ambiguous blocks
    int32_t ambiguous_count;
    reader_problem problems[READER_MAX_PROBLEMS];
    int32_t problem_count;
    int32_t problems_dropped;
};

// Reads a stream held in bytes[0..length) into *result. Every field and
// array of the result is set: it is cleared first, so nothing a caller put
// there before survives: the entries of lost, blocks and problems beyond
// those the result reports, and data past file_size, are zero. The result
// is large; callers keep it off the stack.
void read_stream(reader_result *result, const uint8_t *bytes, size_t length, const reader_options *options);

// The symbol of a channel word: -1 when the word is no channel word, the
// inner decoder had to change more than 2 digits, or its info digits carry no
// symbol. *digits receives the number of digits corrected (0 for a clean word).
[[nodiscard]] int32_t word_symbol(uint32_t word, int32_t *digits);

} // namespace vantor
