// A model of a damaging medium: takes a stream file's bytes and gives a
// damaged copy, the same copy for the same seed on every platform.
//
// The damage applies in this order, each step to the result of the one
// before:
//  1. bursts: every word at an input position inside a burst becomes a random
//     word (uniform over 0..CHANNEL_WORD_MAX); bursts may overlap and are cut
//     at the end of the input;
//  2. digit errors: each of the eight digits of a channel word becomes one of
//     the 8 other digits, with probability digit_error_rate; a word above
//     CHANNEL_WORD_MAX is left as it is;
//  3. erasures: each word becomes UNREADABLE_WORD with probability
//     word_erasure_rate;
//  4. slips: before each input word a random word is inserted with
//     probability insert_rate, then the input word is lost with probability
//     drop_rate; inserted words take no other damage;
//  5. truncation: only the first truncate_words words are kept.
// The 1..3 bytes after the last whole word of the input (a part-word) are
// copied unchanged after the last output word. Truncation keeps nothing
// after the first truncate_words words, so it removes the part-word as well
// unless fewer words than that came out.
//
// Each kind of damage draws from its own generator (xoshiro256**, seeded
// through splitmix64 from the seed and the kind), and digit errors and
// erasures draw the same numbers at every rate. So with one seed, changing
// one kind's setting leaves the others' damage where it was, and the digits
// hit at one rate are among those hit at any higher rate.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vantor {

inline constexpr uint32_t UNREADABLE_WORD = 0xFFFFFFFFu;
inline constexpr int32_t CHANNEL_MAX_BURSTS = 64;

// xoshiro256**: small, fast, and the same sequence everywhere.
struct channel_rng {
    uint64_t s[4];
};

// One step of splitmix64 from x; also mixes seeds into independent ones.
uint64_t splitmix64(uint64_t x);

void rng_seed(channel_rng *rng, uint64_t seed);
uint64_t rng_next(channel_rng *rng);

// A uniformly random channel word, 0..CHANNEL_WORD_MAX.
uint32_t rng_channel_word(channel_rng *rng);

// The threshold that rng_next() >> 11 stays below with probability p, 0 <= p <= 1.
inline uint64_t chance_threshold(double p) { return static_cast<uint64_t>(p * 9007199254740992.0); }

struct channel_burst {
    uint64_t start;  // first input word
    uint64_t length; // words
};

struct channel_options {
    uint64_t seed;
    double digit_error_rate;
    double word_erasure_rate;
    double drop_rate;
    double insert_rate;
    channel_burst bursts[CHANNEL_MAX_BURSTS];
    int32_t burst_count;
    int64_t truncate_words; // < 0: no truncation
};

// What the channel did.
struct channel_counts {
    uint64_t words_in;
    uint64_t part_word_bytes;   // bytes after the input's last whole word
    uint64_t burst_words;       // words replaced by bursts
    uint64_t digit_errors;      // digits changed
    uint64_t digit_error_words; // words with at least one digit changed
    uint64_t words_erased;
    uint64_t words_inserted;
    uint64_t words_dropped;
    uint64_t words_truncated; // words cut away by truncation
    bool part_word_kept;
    uint64_t words_out;
    uint64_t bytes_out;
};

// Seed 1, no damage, no truncation.
void channel_defaults(channel_options *opt);

enum channel_check : int32_t {
    CHANNEL_OPTIONS_OK = 0,
    CHANNEL_BAD_RATE = -1,        // a rate outside 0..1 or not a number
    CHANNEL_BAD_BURST_COUNT = -2, // burst_count outside 0..CHANNEL_MAX_BURSTS
};

int32_t channel_check_options(const channel_options *opt);

// The most bytes that channel_transmit can produce from `length` bytes.
size_t channel_output_capacity(size_t length, const channel_options *opt);

// Writes the damaged copy of in[0..length) to out, which must hold
// channel_output_capacity(length, opt) bytes and must not overlap in.
// Returns the bytes written; counts receives what was done. The options must
// pass channel_check_options.
size_t channel_transmit(uint8_t *out, const uint8_t *in, size_t length, const channel_options *opt,
                        channel_counts *counts);

} // namespace vantor
