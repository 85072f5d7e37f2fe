// Campaigns: the trials the decoder's trust is judged by. Each trial is a
// random file at a random level, damaged as its campaign says, read by the
// decoder with its defaults and judged as the sweep's trials are:
//
//   slip-mixed   words unreadable at a rate uniform up to 0.8 of the level's
//                erasure limit and digits wrong at a rate uniform up to 1 %
//                (the channel), then exactly one word lost or one random
//                word inserted, anywhere in the stream's words
//   three-slips  a clean stream with three slips, each a word lost or a
//                random word inserted, in one block (not the first)
//   end-pair     a clean stream in which one block (not the first) lost a
//                word at one end and gained a random word at the other, at
//                the ends or one or two words in from them
//
// A trial is fixed by (seed, campaign, trial number): its level, file,
// rates and slips, whatever the thread or the order in which trials run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "sweep/trial.h"

namespace vantor {

enum campaign_kind : int32_t {
    CAMPAIGN_SLIP_MIXED = 0,
    CAMPAIGN_THREE_SLIPS = 1,
    CAMPAIGN_END_PAIR = 2,
};
inline constexpr int32_t CAMPAIGNS = 3;

// "slip-mixed", "three-slips" or "end-pair".
const char *campaign_name(int32_t campaign);

// The campaign of a name; -1 for none.
int32_t campaign_of_name(const char *name);

// Files of a campaign trial: CAMPAIGN_MIN_SIZE..MAX_INPUT_SIZE bytes, so
// that every level has a block after the first.
inline constexpr uint32_t CAMPAIGN_MIN_SIZE = 2048;
// slip-mixed: the highest share of the level's erasure limit
// (SWEEP_ERASURE_LIMIT) and the highest digit error rate.
inline constexpr double CAMPAIGN_ERASURE_SHARE = 0.8;
inline constexpr double CAMPAIGN_DIGIT_RATE = 0.01;
inline constexpr int32_t CAMPAIGN_MAX_SLIPS = 3;

// A slip at a word of the sent stream: that word lost, or `value` inserted
// before it (`word` the stream's word count: after its last word).
struct campaign_slip {
    int64_t word;
    bool lost;
    uint32_t value; // an inserted word's, a uniformly random channel word
};

// What one trial does.
struct campaign_trial {
    int32_t campaign;
    int64_t trial;
    uint64_t seed; // the file's bytes and the channel's damage
    int32_t level;
    uint32_t size;
    int32_t blocks;
    int64_t words;       // of the sent stream
    double erasure_rate; // the channel's (slip-mixed; 0 for the others)
    double digit_rate;
    int32_t block;   // the block of the slips (three-slips, end-pair); -1 for slip-mixed
    int32_t variant; // campaign_variant_name's
    int32_t slip_count;
    campaign_slip slips[CAMPAIGN_MAX_SLIPS]; // in the order drawn; no word lost twice
};

// The variants a campaign's results are broken down by: slip-mixed by the
// kind of its slip, three-slips by how many of them are lost words,
// end-pair by the end that lost its word and the distance from the ends.
int32_t campaign_variants(int32_t campaign);
const char *campaign_variant_name(int32_t campaign, int32_t variant);

// Trial number `trial` of a campaign under a seed.
campaign_trial plan_campaign_trial(int32_t campaign, uint64_t seed, int64_t trial);

// Copies the words of in[0..length) (whole words) to out, which holds
// length + CAMPAIGN_MAX_SLIPS * WORD_BYTES bytes, without the words the
// slips lose and with the words they insert, an inserted word before the
// word it names and slips at one place in the order given; each damaged
// word's origin (the index of its word in `in`, -1 for an inserted word)
// goes to origin. Returns the bytes written.
size_t apply_slips(uint8_t *out, int32_t *origin, const uint8_t *in, size_t length, const campaign_slip *slips,
                   int32_t count);

// Encodes the trial's file into ws and sends it through the channel and its
// slips into ws->damaged, the words' origins in ws->origin; returns the
// damaged copy's length.
size_t send_campaign_trial(sweep_workspace *ws, const campaign_trial &t);

// Sets a trial's reader options before its copy is read, given the trial's
// file data[0..size), on the trial's thread. A campaign that lets the
// reader check a candidate file against the file's digest hands the check
// in here; an empty setup reads with the decoder's defaults.
using campaign_reader_setup = std::function<void(reader_options *options, const uint8_t *data, uint32_t size)>;

// Sends and reads one trial; ws->result holds what the reader made of it.
trial_outcome run_campaign_trial(sweep_workspace *ws, const campaign_trial &t, const campaign_reader_setup &setup);

struct campaign_config {
    int32_t campaign;
    int64_t trials; // trials 0..trials - 1
    uint64_t seed;
    int32_t threads;
    campaign_reader_setup setup;
};

struct campaign_counts {
    int64_t results[TRIAL_RESULTS]; // by trial_result
};

struct campaign_results {
    int64_t trials;
    campaign_counts levels[LEVEL_COUNT];
    std::vector<campaign_counts> variants; // campaign_variants(campaign) of them
    std::vector<int64_t> wrong_trials;     // the numbers of the trials that came back wrong, ascending
};

// Runs a campaign's trials on config.threads threads; the same results on
// any number of them.
campaign_results run_campaign(const campaign_config &config);

} // namespace vantor
