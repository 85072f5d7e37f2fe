// The reliability sweep: random files sent through the encoder, the channel
// and the reader, in process and in parallel.
//
// A trial is fixed by (seed, kind, level, trial number): that gives the file's
// bytes and the channel's seed, whatever the rate, the thread or the order in
// which trials run. The same trial at a higher rate therefore sees the same
// file and a superset of the damage: for digit errors and erasures through
// the channel (see channel.h), for lost and inserted words through
// send_slips, which draws the same numbers for every word at every rate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "reader/reader.h"
#include "sweep/theory.h"

namespace vantor {

// The name stored with every trial file; its length enters the block count.
inline constexpr const char *SWEEP_FILE_NAME = "sweep.bin";

enum sweep_kind : int32_t {
    SWEEP_DIGIT_ERRORS = 0,   // the rate is the channel's digit error rate
    SWEEP_WORD_ERASURES = 1,  // the rate is the channel's word erasure rate
    SWEEP_LOST_WORDS = 2,     // each word of the stream is lost with the rate's probability
    SWEEP_INSERTED_WORDS = 3, // a random word is inserted before each word with the rate's probability
};
inline constexpr int32_t SWEEP_KINDS = 4;

// Whether a kind shifts words: lost or inserted words.
inline bool slip_kind(int32_t kind) { return kind == SWEEP_LOST_WORDS || kind == SWEEP_INSERTED_WORDS; }

// Where the words of a damaged stream came from.
struct word_origin {
    const int32_t *sent; // sent[j]: the index in the sent stream of damaged word j; -1 for an inserted word
    int64_t words;       // words of the damaged stream
};

// Sends the stream in[0..length) (whole words) through lost words
// (SWEEP_LOST_WORDS: each word is lost with probability `rate`) or inserted
// words (SWEEP_INSERTED_WORDS: before each word a uniformly random channel
// word is inserted with probability `rate`) into out, which holds 2 * length
// bytes, and each damaged word's origin into origin (2 * length / 4 words).
// Every word draws one number whatever the rate, and an inserted word's value
// depends on its place only, so with one seed the words lost (or inserted,
// with their values) at a rate are among those at any higher rate. Returns
// the bytes written.
size_t send_slips(uint8_t *out, int32_t *origin, const uint8_t *in, size_t length, int32_t kind, double rate,
                  uint64_t seed);

enum trial_result : int32_t {
    TRIAL_EXACT = 0,     // READER_OK with the file's name, size and bytes
    TRIAL_REFUSED = 1,   // READER_DAMAGED
    TRIAL_NO_STREAM = 2, // READER_NO_STREAM
    TRIAL_WRONG = 3,     // READER_OK, but the name, size or bytes differ
};
inline constexpr int32_t TRIAL_RESULTS = 4;

// The reader's two decisions for the words and blocks its inner decoder
// cannot settle; every trial can be decoded with each.
enum sweep_decoder : int32_t {
    DECODER_STRICT = 0, // reader_options::strict_inner set
    DECODER_SOFT = 1,   // the reader's default
};
inline constexpr int32_t SWEEP_DECODERS = 2;

// "strict" or "soft".
const char *decoder_name(int32_t decoder);

// What a reader's result says of a trial whose file was data[0..size) under
// SWEEP_FILE_NAME: a trial_result.
int32_t classify_trial(const reader_result *res, const uint8_t *data, uint32_t size);

// The bytes of a file of `size` bytes under a name of `name_length` bytes
// that block k (counted from 0) carries at parity count r: the data symbols
// follow the file header (FILE_HEADER_FIXED + name_length symbols at the
// start of block 0), 306 - r a block. False when the block carries no byte
// (only header or fill).
bool block_bytes(int32_t k, int32_t name_length, uint32_t size, int32_t r, byte_range *range);

struct block_tally {
    int32_t decoded;   // blocks of the file reported BLOCK_CLEAN or BLOCK_CORRECTED
    int32_t wrong;     // of those, blocks read from their own words whose bytes are not the file's
    int32_t misplaced; // of those, blocks read from the words of another place in the stream
};

// Judges the blocks of a reader's result against the trial's file
// data[0..size) under SWEEP_FILE_NAME at a level; `origin` tells where the
// damaged stream's words came from (nullptr: every word in its place). A
// decoded block is misplaced when no more than half of a block's 306 words
// among the words it was read from (block_report::words from its
// word_offset, 306 when that is not 1..612) came from its own words in the
// sent stream, and otherwise wrong when a byte it carries differs, or for
// block 0, when the file header was not read or gives another name or size.
// Expects every byte of res->data that the reader did not write to differ
// from the file's (the reader stops writing a block at a symbol where a byte
// belongs), and every block the reader did not report to be BLOCK_MISSING;
// read_trial sees to both.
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
    std::vector<uint8_t> damaged; // twice the longest stream, for inserted words
    std::vector<int32_t> origin;  // of each damaged word, for the kinds that shift words
    std::unique_ptr<reader_result> result;
};

void sweep_workspace_init(sweep_workspace *ws);

// Decodes ws->damaged[0..length) with a decoder and judges the result
// against the trial's file ws->data[0..size) at a level; `shifted`: the
// damaged words came from where ws->origin says, else each from its own place.
trial_outcome read_trial(sweep_workspace *ws, size_t length, int32_t decoder, int32_t level, uint32_t size,
                         bool shifted = false);

// Runs one trial with a file of `size` bytes (at most 65,535) at redundancy
// level `level` (0..3), decoded with `decoder`.
trial_outcome run_trial(sweep_workspace *ws, int32_t kind, int32_t level, double rate, uint32_t size, uint64_t seed,
                        int64_t trial, int32_t decoder);

// One decoder's trials at a point.
struct decoder_counts {
    int64_t results[TRIAL_RESULTS]; // trials by trial_result
    int64_t blocks_decoded;
    int64_t blocks_wrong;
    int64_t blocks_misplaced;
    int64_t blocks_wrong_in_recovered; // wrong or misplaced blocks in files reported as recovered (READER_OK)
};

struct sweep_point {
    int32_t kind;
    int32_t level;
    double rate;
    int64_t trials;                    // trials 0..trials-1 have run, each read by every decoder of the sweep
    decoder_counts by[SWEEP_DECODERS]; // by sweep_decoder; zero for a decoder not run
};

// Runs, for each point, the trials from its `trials` up to target[i], over
// `threads` threads, decodes each damaged stream with each of `decoders`,
// and adds the results. Deterministic for the seed.
void extend_points(sweep_point *points, const int64_t *target, size_t count, uint32_t size, uint64_t seed,
                   int32_t threads, const std::vector<int32_t> &decoders);

// The longest run of unreadable words inside one block after which the file
// still comes back through a decoder, tried at the start, middle and end of
// the first, a middle and the last block of a file of `size` bytes.
// Expected: the parity count less READER_DECODE_MARGIN.
int32_t longest_erased_burst(sweep_workspace *ws, int32_t level, uint32_t size, uint64_t seed, int32_t decoder);

// `count` rates from `low` to `high`, equally spaced on a log scale.
std::vector<double> log_spaced(double low, double high, int32_t count);

struct sweep_config {
    std::vector<int32_t> levels;   // redundancy levels 0..3
    std::vector<int32_t> decoders; // sweep_decoder values
    int64_t trials;                // at every rate of the grid
    int64_t cliff_trials;          // at the rates of a level's cliff; 0: no second pass
    int32_t refine;                // rates added inside each level's cliff
    double resolution;             // see run_sweep; 0: no rates added for it
    uint32_t size;               // bytes of every file
    int32_t threads;
    uint64_t seed;
};

// How close (as a ratio) the highest rate with every file exact and the
// first rate with a failure are measured by default, for each level and
// decoder.
inline constexpr double SWEEP_RESOLUTION = 1.1;

struct sweep_timing {
    double grid_seconds;
    double cliff_seconds;
    size_t rates_added;
};

// One kind of sweep: every level at every rate of `grid` (ascending) with
// config.trials trials, each decoded by every decoder of the config. Then,
// for each level, its cliff: the grid rates from the lowest at which, for a
// decoder, every file came back last, to the highest at which, for a
// decoder, none did first. The cliff gets `refine` more rates, each one
// halving (on a log scale) its widest gap, and config.cliff_trials trials at
// every rate; last, the highest rate below a decoder's first failure at a
// level is raised to config.cliff_trials trials too, until that rate holds,
// and rates are added halfway between it and the first failure (with
// config.cliff_trials trials) until the two lie within the ratio
// config.resolution of each other. The points come back ordered by level and rate.
std::vector<sweep_point> run_sweep(const sweep_config &config, int32_t kind, const std::vector<double> &grid,
                                   sweep_timing *timing);

// Whether every trial at the point came back exact through a decoder.
bool all_exact(const sweep_point &p, int32_t decoder);

struct block_totals {
    int64_t sent;               // trials times the file's blocks
    int64_t decoded;            // reported BLOCK_CLEAN or BLOCK_CORRECTED
    int64_t wrong;              // decoded from their own words, with bytes that are not the file's
    int64_t misplaced;          // decoded from the words of another place
    int64_t wrong_in_recovered; // wrong or misplaced, in files reported as recovered
};

struct level_summary {
    int32_t level;
    int32_t decoder;
    double exact_up_to;      // the highest rate below the first at which a trial failed; 0 if the first failed
    int64_t exact_trials;    // trials at that rate
    double theory_99;        // the highest rate at which the theory (of the strict decoder) gives 99 % of files
                             // back; NaN for the kinds that shift words, which the theory leaves out
    double no_slip_99;       // the kinds that shift words: the highest rate at which 99 % of streams have no
                             // word lost or inserted at all (no_slip_share); NaN for the other kinds
    double half_rate;        // where the share exact first falls to one half or below, interpolated on a log
                             // scale from the rate before; 0 if it never does
    bool half_at_lowest;     // the share exact is one half or below already at the lowest rate
    int64_t results[TRIAL_RESULTS]; // trials by trial_result, over all rates
    int64_t wrong;           // wrong files reported as recovered, over all rates
    int64_t trials;          // trials over all rates
    block_totals blocks;     // over all rates
    block_totals past_cliff; // over the rates from the first at which a trial failed
};

// The summary of one level's points of one kind through one decoder
// (points ordered by rate).
level_summary summarize_level(const std::vector<sweep_point> &points, int32_t kind, int32_t level, int32_t decoder,
                              uint32_t size, const inner_pattern_table *table);

// Blocks of a file of `size` bytes under SWEEP_FILE_NAME at a level.
int32_t sweep_blocks(int32_t level, uint32_t size);

// The theory for a file of `size` bytes at a level and a rate of a kind;
// every field NaN for the kinds that shift words.
theory_point sweep_theory(const inner_pattern_table *table, int32_t kind, int32_t level, uint32_t size, double rate);

// The highest rate at which sweep_theory gives a file back with at least
// `share` probability, by bisection on a log scale over 1e-6..1; NaN for the
// kinds that shift words.
double theory_threshold(const inner_pattern_table *table, int32_t kind, int32_t level, uint32_t size, double share);

// The probability that the stream of a file of `size` bytes at a level
// loses no word at a lost-word rate, or gains none at an inserted-word rate:
// (1 - rate)^words. Not a prediction of what comes back (the reader repairs
// a slip in a block), only what needs no repair at all.
double no_slip_share(int32_t level, uint32_t size, double rate);

// The highest rate at which no_slip_share is at least `share`.
double no_slip_threshold(int32_t level, uint32_t size, double share);

} // namespace vantor
