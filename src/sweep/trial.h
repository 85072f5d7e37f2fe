// One trial of the sweep: a random file encoded, damaged, decoded and judged.
//
// A trial is fixed by (seed, kind, level, trial number): that gives the file's
// bytes and the channel's seed, whatever the rate, the thread or the order in
// which trials run. The same trial at a higher rate therefore sees the same
// file and a superset of the damage: for digit errors and erasures through
// the channel (see channel.h), for lost and inserted words through
// send_slips, which draws the same numbers for every word at every rate.
// Slips among unreadable words keep their slips at every share, and a
// higher share erases a superset of the words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "reader/reader.h"

namespace vantor {

// The name stored with every trial file; its length enters the block count.
inline constexpr const char *SWEEP_FILE_NAME = "sweep.bin";

enum sweep_kind : int32_t {
    SWEEP_DIGIT_ERRORS = 0,   // the rate is the channel's digit error rate
    SWEEP_WORD_ERASURES = 1,  // the rate is the channel's word erasure rate
    SWEEP_LOST_WORDS = 2,     // each word of the stream is lost with the rate's probability
    SWEEP_INSERTED_WORDS = 3, // a random word is inserted before each word with the rate's probability
    SWEEP_SLIPS_ERASURES = 4, // slips among unreadable words: the rate is a share of the level's erasure
                              // limit (SWEEP_ERASURE_LIMIT), the channel's word erasure rate that share of
                              // it; then a word lost or a random word inserted before each word, each with
                              // half of SWEEP_SHARE_SLIP_RATE
};
inline constexpr int32_t SWEEP_KINDS = 5;

// Whether a kind's rate is a rate of slips: lost or inserted words.
inline bool slip_kind(int32_t kind) { return kind == SWEEP_LOST_WORDS || kind == SWEEP_INSERTED_WORDS; }

// Whether a kind shifts words: the slip kinds and slips among unreadable
// words. The theory leaves them out.
inline bool shifts_words(int32_t kind) { return slip_kind(kind) || kind == SWEEP_SLIPS_ERASURES; }

// Each level's erasure limit: the highest word erasure rate at which every
// file of 65,535 bytes came back, through the strict and the soft decoder
// alike, in the committed report (docs/reliability/table.md, "Word
// erasures: all exact up to", 1,000 trials there). Measured, not derived:
// the report is where they are checked when the decoder changes.
inline constexpr double SWEEP_ERASURE_LIMIT[LEVEL_COUNT] = {0.0368, 0.106, 0.255, 0.515};

// The slip rate a word of slips among unreadable words: the stream of a
// file of 65,535 bytes, 240 to 713 blocks (74,527 to 221,157 words) by
// level, sees 1.5 to 4.4 slips on average, half of them lost words and
// half inserted; one stream in 4.4 at level 10 and one in 83 at level 70
// has none.
inline constexpr double SWEEP_SHARE_SLIP_RATE = 2e-5;

// Where the words of a damaged stream came from.
struct word_origin {
    const int32_t *sent; // sent[j]: the index in the sent stream of damaged word j; -1 for an inserted word
    int64_t words;       // words of the damaged stream
};

// Sends the stream in[0..length) (whole words) through lost words
// (SWEEP_LOST_WORDS: each word is lost with probability `rate`), inserted
// words (SWEEP_INSERTED_WORDS: before each word a uniformly random channel
// word is inserted with probability `rate`) or both (SWEEP_SLIPS_ERASURES:
// a slip at each word with probability `rate`, by the lowest bit of the
// word's number a lost word or one inserted before it) into out, which holds
// 2 * length bytes, and each damaged word's origin into origin (2 * length /
// WORD_BYTES words). Every word draws one number whatever the rate, and an
// inserted word's value depends on its place only, so with one seed the
// words lost (or inserted, with their values) at a rate are among those at
// any higher rate. Returns the bytes written.
size_t send_slips(uint8_t *out, int32_t *origin, const uint8_t *in, size_t length, int32_t kind, double rate,
                  uint64_t seed);

enum trial_result : int32_t {
    TRIAL_EXACT = 0,     // decode_status::ok with the file's name, size and bytes
    TRIAL_REFUSED = 1,   // decode_status::damaged
    TRIAL_NO_STREAM = 2, // decode_status::no_stream
    TRIAL_WRONG = 3,     // decode_status::ok, but the name, size or bytes differ
};
inline constexpr int32_t TRIAL_RESULTS = 4;

// The reader's decisions for the words and blocks its inner decoder cannot
// settle; every trial can be decoded with each.
enum sweep_decoder : int32_t {
    DECODER_STRICT = 0,  // reader_options::strict_inner set
    DECODER_SOFT = 1,    // the reader's default, the list decoder its last resort
    DECODER_NO_LIST = 2, // the soft decision with reader_options::no_list set: no list decoder
};
inline constexpr int32_t SWEEP_DECODERS = 3;

// "strict", "soft" or "soft-no-list".
const char *decoder_name(int32_t decoder);

// Blocks of a file of `size` bytes under SWEEP_FILE_NAME at a level.
int32_t sweep_blocks(int32_t level, uint32_t size);

// What a reader's result says of a trial whose file was data[0..size) under
// SWEEP_FILE_NAME: a trial_result.
int32_t classify_trial(const reader_result *res, const uint8_t *data, uint32_t size);

// The bytes of a file of `size` bytes under a name of `name_length` bytes
// that block k (counted from 0) carries at parity count r: the data symbols
// follow the file header (FILE_HEADER_FIXED + name_length symbols at the
// start of block 0), BLOCK_SYMBOLS - r a block. False when the block carries
// no byte (only header or fill).
bool block_bytes(int32_t k, int32_t name_length, uint32_t size, int32_t r, byte_range *range);

struct block_tally {
    int32_t decoded;   // blocks of the file reported block_outcome::clean or block_outcome::corrected
    int32_t wrong;     // of those, blocks read from their own words whose bytes are not the file's
    int32_t misplaced; // of those, blocks read from the words of another place in the stream
};

// Judges the blocks of a reader's result against the trial's file
// data[0..size) under SWEEP_FILE_NAME at a level; `origin` tells where the
// damaged stream's words came from (nullptr: every word in its place). A
// decoded block is misplaced when no more than half of a block's
// BLOCK_SYMBOLS words among the words it was read from (block_record::words
// from its word_offset, BLOCK_SYMBOLS when that is not 1..2 * BLOCK_SYMBOLS)
// came from its own words in the sent stream, and otherwise wrong when a
// byte it carries differs, or for block 0, when the file header was not read
// or gives another name or size.
// Takes the result as read_stream leaves it: a block it does not report has
// an entry of zeros, read from no words, and is not counted decoded. The
// bytes it leaves unwritten, past the file size of the file header, are
// zero; only a wrong file header (block 0 wrong) leaves a decoded block of
// the file such bytes.
block_tally judge_blocks(const reader_result *res, const uint8_t *data, uint32_t size, int32_t level,
                         const word_origin *origin = nullptr);

struct trial_outcome {
    int32_t result; // trial_result
    block_tally blocks;
};

// Buffers for one thread's trials.
struct sweep_workspace {
    std::vector<uint8_t> data;
    std::vector<uint8_t> stream;
    std::vector<uint8_t> received; // the channel's copy, for damage that shifts words after it
    std::vector<uint8_t> damaged;  // twice the longest stream, for inserted words
    std::vector<int32_t> origin;   // of each damaged word, for the kinds that shift words
    std::unique_ptr<reader_result> result;
};

void sweep_workspace_init(sweep_workspace *ws);

// Decodes ws->damaged[0..length) with a decoder and judges the result
// against the trial's file ws->data[0..size) at a level; `shifted`: the
// damaged words came from where ws->origin says, else each from its own place.
trial_outcome read_trial(sweep_workspace *ws, size_t length, int32_t decoder, int32_t level, uint32_t size,
                         bool shifted = false);

// The same with the reader's options given.
trial_outcome read_trial_with(sweep_workspace *ws, size_t length, const reader_options &options, int32_t level,
                              uint32_t size, bool shifted);

// The reader's options of a decoder: every other option left at the
// reader's default.
reader_options decoder_options(int32_t decoder);

// Runs one trial with a file of `size` bytes (at most MAX_INPUT_SIZE) at
// redundancy level `level` (0..LEVEL_COUNT - 1), decoded with `decoder`.
trial_outcome run_trial(sweep_workspace *ws, int32_t kind, int32_t level, double rate, uint32_t size, uint64_t seed,
                        int64_t trial, int32_t decoder);

} // namespace vantor
