/*
 * Turns a stream into a damaged copy in one pass over its words. The seed is mixed once and split
 * into four generators; each word then goes through bursts, digit errors, erasures and slips, and
 * what is left reaches the output through one lambda that also applies truncation. The counts are
 * updated at the step where the damage happens. The output depends on how many numbers each
 * generator has drawn so far, so adding, removing or reordering draws changes the copy that a
 * given seed produces.
 */
#include "channel/channel.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "gf9/inner_code.h"

namespace vantor {

namespace {

// Seeds of the generators, one for each kind of damage.
enum damage_stream : uint64_t {
    // Added to the mixed seed in channel_transmit, so renumbering a kind changes its damage for
    // every seed.
    STREAM_BURSTS = 1,
    STREAM_DIGITS = 2,
    STREAM_ERASURES = 3,
    STREAM_SLIPS = 4,
};

constexpr uint64_t GOLDEN_GAMMA = 0x9E3779B97F4A7C15ull;
constexpr int32_t WORD_DIGITS = 8;

bool valid_rate(double p) { return p >= 0.0 && p <= 1.0; } // false for NaN

// Compares the distance from the start instead of computing start + length, which could wrap for a
// huge length. A burst of 3 from word 10 covers words 10, 11 and 12.
bool in_burst(const channel_options *opt, uint64_t i)
{
    for (int32_t b = 0; b < opt->burst_count; ++b)
        if (i >= opt->bursts[b].start && i - opt->bursts[b].start < opt->bursts[b].length)
            return true;
    return false;
}

// Digit errors in one word: eight draws whatever the word, so that the
// digits hit at a rate do not depend on the words before. The high 53 bits
// of a draw decide the hit, the low 3 bits the wrong digit.
uint32_t damage_digits(uint32_t word, channel_rng *rng, uint64_t threshold, channel_counts *counts)
{
    uint64_t draws[WORD_DIGITS];
    uint32_t hits = 0;
    for (int32_t k = 0; k < WORD_DIGITS; ++k) {
        draws[k] = rng_next(rng);
        hits |= static_cast<uint32_t>((draws[k] >> 11) < threshold) << k;
    }
    // Returns only after all eight draws, so the generator has advanced equally for a word left
    // alone.
    if (hits == 0 || word > CHANNEL_WORD_MAX)
        return word;
    int32_t digits[WORD_DIGITS];
    unpack_word(digits, word);
    // The shift is 1 to 8 modulo 9, never 0, so a digit that is hit always changes: digit 7 with
    // low bits 5 becomes 13 % 9 = 4.
    for (int32_t k = 0; k < WORD_DIGITS; ++k)
        if (hits >> k & 1u)
            digits[k] = (digits[k] + 1 + static_cast<int32_t>(draws[k] & 7u)) % 9;
    counts->digit_errors += static_cast<uint64_t>(std::popcount(hits));
    ++counts->digit_error_words;
    return pack_word(digits, digits + 4);
}

} // namespace

uint64_t splitmix64(uint64_t x)
{
    uint64_t z = x + GOLDEN_GAMMA;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

void rng_seed(channel_rng *rng, uint64_t seed)
{
    // The state must not be all zero, or the generator would give zeros for ever. splitmix64 maps
    // different inputs to different outputs and the four inputs differ, so at most one word can be
    // zero.
    for (uint64_t k = 0; k < 4; ++k)
        rng->s[k] = splitmix64(seed + k * GOLDEN_GAMMA);
}

uint64_t rng_next(channel_rng *rng)
{
    uint64_t *s = rng->s;
    // The result and t both use s[1] as it was, so they must be taken before the state changes
    // below.
    const uint64_t result = std::rotl(s[1] * 5, 7) * 9;
    const uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = std::rotl(s[3], 45);
    return result;
}

uint32_t rng_channel_word(channel_rng *rng)
{
    // 26 random bits, redrawn above the largest word: exactly uniform.
    for (;;) {
        const uint32_t x = static_cast<uint32_t>(rng_next(rng) >> 38);
        if (x <= CHANNEL_WORD_MAX)
            return x;
    }
}

void channel_defaults(channel_options *opt)
{
    memset(opt, 0, sizeof *opt);
    opt->seed = 1;
    // The cleared value 0 would mean keeping no words at all.
    opt->truncate_words = -1;
}

int32_t channel_check_options(const channel_options *opt)
{
    if (!valid_rate(opt->digit_error_rate) || !valid_rate(opt->word_erasure_rate) || !valid_rate(opt->drop_rate) ||
        !valid_rate(opt->insert_rate))
        return CHANNEL_BAD_RATE;
    // in_burst reads bursts[0] up to burst_count, so a larger count would run past the array.
    if (opt->burst_count < 0 || opt->burst_count > CHANNEL_MAX_BURSTS)
        return CHANNEL_BAD_BURST_COUNT;
    return CHANNEL_OPTIONS_OK;
}

size_t channel_output_capacity(size_t length, const channel_options *opt)
{
    const size_t words = length / 4;
    // An input word yields at most two words, an inserted one and itself. For 10 bytes that is 18
    // bytes with inserts and 10 without.
    size_t out_words = opt->insert_rate > 0.0 ? 2 * words : words;
    if (opt->truncate_words >= 0 && static_cast<uint64_t>(opt->truncate_words) < out_words)
        return 4 * static_cast<size_t>(opt->truncate_words);
    return 4 * out_words + length % 4;
}

size_t channel_transmit(uint8_t *out, const uint8_t *in, size_t length, const channel_options *opt,
                        channel_counts *counts)
{
    memset(counts, 0, sizeof *counts);
    const uint64_t words = length / 4;
    counts->words_in = words;
    counts->part_word_bytes = length % 4;

    // Mixed before the kind is added; otherwise seed 1 with kind 2 and seed 2 with kind 1 would
    // share a generator.
    const uint64_t base = splitmix64(opt->seed);
    channel_rng bursts;
    channel_rng digits;
    channel_rng erasures;
    channel_rng slips;
    rng_seed(&bursts, base + STREAM_BURSTS);
    rng_seed(&digits, base + STREAM_DIGITS);
    rng_seed(&erasures, base + STREAM_ERASURES);
    rng_seed(&slips, base + STREAM_SLIPS);
    // A rate of 1 gives 2^53, above every 53-bit draw, and a rate of 0 gives 0, which skips the
    // draws for that damage.
    const uint64_t digit_threshold = chance_threshold(opt->digit_error_rate);
    const uint64_t erasure_threshold = chance_threshold(opt->word_erasure_rate);
    const uint64_t insert_threshold = chance_threshold(opt->insert_rate);
    const uint64_t drop_threshold = chance_threshold(opt->drop_rate);
    const uint64_t keep = opt->truncate_words < 0 ? UINT64_MAX : static_cast<uint64_t>(opt->truncate_words);

    uint64_t produced = 0; // words that reached the end of step 4
    auto emit = [&](uint32_t w) {
        // produced also counts the words that truncation holds back, which gives words_truncated
        // after the loop.
        if (produced++ < keep)
            store_word(out + 4 * counts->words_out++, w);
    };
    for (uint64_t i = 0; i < words; ++i) {
        uint32_t w = load_word(in + 4 * i);
        if (opt->burst_count > 0 && in_burst(opt, i)) {
            w = rng_channel_word(&bursts);
            ++counts->burst_words;
        }
        if (digit_threshold > 0)
            w = damage_digits(w, &digits, digit_threshold, counts);
        if (erasure_threshold > 0 && (rng_next(&erasures) >> 11) < erasure_threshold) {
            w = UNREADABLE_WORD;
            ++counts->words_erased;
        }
        // Inserts and drops share a generator, so turning one on moves where the other strikes.
        if (insert_threshold > 0 && (rng_next(&slips) >> 11) < insert_threshold) {
            emit(rng_channel_word(&slips));
            ++counts->words_inserted;
        }
        if (drop_threshold > 0 && (rng_next(&slips) >> 11) < drop_threshold) {
            ++counts->words_dropped;
            continue;
        }
        emit(w);
    }
    counts->words_truncated = produced - counts->words_out;
    counts->bytes_out = 4 * counts->words_out;
    if (produced < keep && counts->part_word_bytes > 0) {
        memcpy(out + counts->bytes_out, in + 4 * words, static_cast<size_t>(counts->part_word_bytes));
        counts->bytes_out += counts->part_word_bytes;
        counts->part_word_kept = true;
    }
    return static_cast<size_t>(counts->bytes_out);
}

} // namespace vantor
