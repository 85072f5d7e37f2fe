/*
 * Plans, runs and counts randomly damaged trials that put the reader to the test. A trial's whole
 * plan is drawn from a generator seeded by its number, so any thread can run it without shared
 * state. Running it encodes the file into the thread's workspace, sends it through the channel if
 * the plan has rates, applies the slips and hands the damaged copy to the reader. Threads take
 * trial numbers from one atomic counter and count into tallies of their own, which are summed
 * after the joins. The order of the random draws is part of a trial's definition: moving one
 * changes what a seed and trial number stand for.
 */
#include "sweep/campaign.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>

#include "channel/channel.h"
#include "sweep/runner.h"
#include "sweep/trial_steps.h"

namespace vantor {

namespace {

// Indexed by campaign_kind, so the order must follow that enum.
const char *const CAMPAIGN_NAMES[CAMPAIGNS] = {"slip-mixed", "three-slips", "end-pair"};

const char *const SLIP_MIXED_VARIANTS[] = {"a word lost", "a word inserted"};
// By the number of inserted words.
const char *const THREE_SLIPS_VARIANTS[] = {"3 lost", "2 lost, 1 inserted", "1 lost, 2 inserted", "3 inserted"};
// By 3 * mirrored + offset, in the block's words 0..305.
const char *const END_PAIR_VARIANTS[] = {
    "word 0 lost, one inserted after word 305",  "word 1 lost, one inserted after word 304",
    "word 2 lost, one inserted after word 303",  "one inserted before word 0, word 305 lost",
    "one inserted before word 1, word 304 lost", "one inserted before word 2, word 303 lost",
};

// The seed of a campaign's trial; apart from the sweep's trial seeds, which
// mix a kind and a level in their place.
uint64_t campaign_seed(uint64_t seed, int32_t campaign, int64_t trial)
{
    // Mixing between the additions keeps the arguments from cancelling out: campaign 0, trial 1
    // and campaign 1, trial 0 would share a seed if both were simply added.
    uint64_t s = splitmix64(seed ^ 0x63616d706169676eULL); // "campaign"
    s = splitmix64(s + static_cast<uint64_t>(campaign));
    return splitmix64(s + static_cast<uint64_t>(trial));
}

// A uniform number in 0..n-1 (n >= 1); the remainder's bias is below 2^-40.
int64_t below(channel_rng *rng, int64_t n) { return static_cast<int64_t>(rng_next(rng) % static_cast<uint64_t>(n)); }

// A uniform number in [0, 1).
double unit(channel_rng *rng) { return static_cast<double>(rng_next(rng) >> 11) * 0x1p-53; }

// The value 0 is a filler; apply_slips reads a slip's value only when it inserts.
campaign_slip lost_word(int64_t word) { return campaign_slip{word, true, 0}; }

campaign_slip inserted_word(channel_rng *rng, int64_t word)
{
    // Callers draw the place in the argument list, so it leaves the generator before this value
    // does.
    return campaign_slip{word, false, rng_channel_word(rng)};
}

// slip-mixed: the channel's rates, then one word of the stream lost, or a
// word inserted in one of its words + 1 places.
void plan_slip_mixed(campaign_trial *t, channel_rng *rng)
{
    t->erasure_rate = unit(rng) * CAMPAIGN_ERASURE_SHARE * SWEEP_ERASURE_LIMIT[t->level];
    t->digit_rate = unit(rng) * CAMPAIGN_DIGIT_RATE;
    t->variant = static_cast<int32_t>(below(rng, 2));
    // Only the chosen arm draws. An insertion place may equal t->words, which means after the last
    // word; a lost word's may not.
    t->slips[0] = t->variant == 0 ? lost_word(below(rng, t->words)) : inserted_word(rng, below(rng, t->words + 1));
    t->slip_count = 1;
}

// three-slips: each slip lost or inserted at random, a lost word one of the
// block's 306 not lost already, an inserted one before one of them or
// after the last.
void plan_three_slips(campaign_trial *t, channel_rng *rng)
{
    const int64_t first = block_word_offset(t->block);
    t->variant = 0;
    for (int32_t i = 0; i < CAMPAIGN_MAX_SLIPS; ++i) {
        // The variant ends up as the number of insertions, 0 to 3, which is its index in
        // THREE_SLIPS_VARIANTS.
        if (below(rng, 2) == 1) {
            ++t->variant;
            t->slips[i] = inserted_word(rng, first + below(rng, BLOCK_SYMBOLS + 1));
            continue;
        }
        int64_t word;
        bool taken;
        // Draws again when the word is already lost, since losing it twice would leave fewer real
        // slips than planned. At most two of the block's words can be taken, so a free one always
        // remains. Insertions at the same word are allowed.
        do {
            word = first + below(rng, BLOCK_SYMBOLS);
            taken = false;
            for (int32_t j = 0; j < i; ++j)
                taken = taken || (t->slips[j].lost && t->slips[j].word == word);
        } while (taken);
        t->slips[i] = lost_word(word);
    }
    t->slip_count = CAMPAIGN_MAX_SLIPS;
}

// end-pair: the block's word `offset` lost and a word inserted after its
// word 305 - offset, or mirrored, a word inserted before its word `offset`
// and its word 305 - offset lost.
void plan_end_pair(campaign_trial *t, channel_rng *rng)
{
    const int64_t first = block_word_offset(t->block);
    // Variants 0 to 2 lose at the start of the block, 3 to 5 at its end. Variant 4 has offset 1: a
    // word goes in before first + 1, and first + 306 - 1 - 1, the block's word 304, is lost.
    t->variant = static_cast<int32_t>(below(rng, 6));
    const int64_t offset = t->variant % 3;
    if (t->variant < 3) {
        t->slips[0] = lost_word(first + offset);
        // A slip inserts before the word it names, so naming word 306 - offset puts the new word
        // after word 305 - offset.
        t->slips[1] = inserted_word(rng, first + BLOCK_SYMBOLS - offset);
    } else {
        t->slips[0] = inserted_word(rng, first + offset);
        t->slips[1] = lost_word(first + BLOCK_SYMBOLS - 1 - offset);
    }
    t->slip_count = 2;
}

// What one thread counts.
struct campaign_tally {
    campaign_counts levels[LEVEL_COUNT] = {};
    // Sized by run_campaign before any thread starts; work indexes it without growing it.
    std::vector<campaign_counts> variants;
    std::vector<int64_t> wrong_trials;
};

void work(const campaign_config &config, std::atomic<int64_t> *next, campaign_tally *tally)
{
    sweep_workspace ws;
    sweep_workspace_init(&ws);
    for (;;) {
        // Each number goes to exactly one thread. Relaxed order is enough because the counter
        // carries nothing but the number; the tallies reach the merging thread through join.
        const int64_t trial = next->fetch_add(1, std::memory_order_relaxed);
        if (trial >= config.trials)
            break;
        const campaign_trial t = plan_campaign_trial(config.campaign, config.seed, trial);
        const int32_t result = run_campaign_trial(&ws, t, config.setup).result;
        ++tally->levels[t.level].results[result];
        ++tally->variants[static_cast<size_t>(t.variant)].results[result];
        if (result == TRIAL_WRONG)
            tally->wrong_trials.push_back(trial);
    }
}

void add_counts(campaign_counts *to, const campaign_counts &from)
{
    for (int32_t k = 0; k < TRIAL_RESULTS; ++k)
        to->results[k] += from.results[k];
}

} // namespace

const char *campaign_name(int32_t campaign) { return CAMPAIGN_NAMES[campaign]; }

int32_t campaign_of_name(const char *name)
{
    for (int32_t c = 0; c < CAMPAIGNS; ++c)
        if (strcmp(name, CAMPAIGN_NAMES[c]) == 0)
            return c;
    return -1;
}

// Must exceed the highest variant the campaign's plan can set, since run_campaign sizes the count
// vectors by it.
int32_t campaign_variants(int32_t campaign)
{
    switch (campaign) {
    case CAMPAIGN_SLIP_MIXED: return 2;
    case CAMPAIGN_THREE_SLIPS: return CAMPAIGN_MAX_SLIPS + 1;
    default: return 6;
    }
}

const char *campaign_variant_name(int32_t campaign, int32_t variant)
{
    switch (campaign) {
    case CAMPAIGN_SLIP_MIXED: return SLIP_MIXED_VARIANTS[variant];
    case CAMPAIGN_THREE_SLIPS: return THREE_SLIPS_VARIANTS[variant];
    default: return END_PAIR_VARIANTS[variant];
    }
}

campaign_trial plan_campaign_trial(int32_t campaign, uint64_t seed, int64_t trial)
{
    // Zeroed rates are what make send_campaign_trial skip the channel for the campaigns that draw
    // none.
    campaign_trial t{};
    t.campaign = campaign;
    t.trial = trial;
    t.seed = campaign_seed(seed, campaign, trial);
    // The file's bytes come from the seed itself and the channel's damage
    // from splitmix64 of it (encode_trial, send_channel); the plan draws
    // from a generator of its own.
    channel_rng rng;
    rng_seed(&rng, splitmix64(t.seed + 3));
    t.level = static_cast<int32_t>(below(&rng, LEVEL_COUNT));
    t.size = CAMPAIGN_MIN_SIZE + static_cast<uint32_t>(below(&rng, MAX_INPUT_SIZE - CAMPAIGN_MIN_SIZE + 1));
    t.blocks = sweep_blocks(t.level, t.size);
    t.words = static_cast<int64_t>(stream_word_count(t.blocks));
    t.block = -1;
    if (campaign == CAMPAIGN_SLIP_MIXED) {
        plan_slip_mixed(&t, &rng);
        return t;
    }
    // Gives 1 to blocks - 1, leaving out the first block. It needs at least two blocks, because
    // below would otherwise divide by zero; CAMPAIGN_MIN_SIZE provides for that.
    t.block = 1 + static_cast<int32_t>(below(&rng, t.blocks - 1));
    if (campaign == CAMPAIGN_THREE_SLIPS)
        plan_three_slips(&t, &rng);
    else
        plan_end_pair(&t, &rng);
    return t;
}

size_t apply_slips(uint8_t *out, int32_t *origin, const uint8_t *in, size_t length, const campaign_slip *slips,
                   int32_t count)
{
    const int64_t words = static_cast<int64_t>(length / WORD_BYTES);
    size_t n = 0;
    // Runs one step past the last word so that insertions at the very end are made. With words A B
    // C, word 1 lost and X inserted at 3, the output is A C X with origins 0, 2, -1.
    for (int64_t i = 0; i <= words; ++i) {
        bool lost = false;
        for (int32_t k = 0; k < count; ++k) {
            if (slips[k].word != i)
                continue;
            if (slips[k].lost) {
                lost = true;
                // Going on through the slips lets an insertion at a lost word still happen.
                continue;
            }
            store_word(out + WORD_BYTES * n, slips[k].value);
            origin[n++] = -1;
        }
        if (i == words || lost)
            continue;
        memcpy(out + WORD_BYTES * n, in + WORD_BYTES * static_cast<size_t>(i), WORD_BYTES);
        origin[n++] = static_cast<int32_t>(i);
    }
    return WORD_BYTES * n;
}

size_t send_campaign_trial(sweep_workspace *ws, const campaign_trial &t)
{
    const size_t length = encode_trial(ws, t.level, t.size, t.seed);
    const uint8_t *sent = ws->stream.data();
    if (t.erasure_rate > 0.0 || t.digit_rate > 0.0) {
        send_channel(ws, ws->received.data(), length, t.digit_rate, t.erasure_rate, t.seed);
        sent = ws->received.data();
    }
    return apply_slips(ws->damaged.data(), ws->origin.data(), sent, length, t.slips, t.slip_count);
}

trial_outcome run_campaign_trial(sweep_workspace *ws, const campaign_trial &t, const campaign_reader_setup &setup)
{
    // Comes before the setup, which is given the file's bytes that encoding leaves in ws->data.
    const size_t length = send_campaign_trial(ws, t);
    reader_options options = decoder_options(DECODER_SOFT);
    if (setup)
        setup(&options, ws->data.data(), t.size);
    return read_trial_with(ws, length, options, t.level, t.size, true);
}

campaign_results run_campaign(const campaign_config &config)
{
    // No more threads than trials: 8 threads for 5 trials become 5. The inner max keeps the upper
    // bound at 1 when there are no trials, as std::clamp needs bounds in order.
    const int32_t threads = static_cast<int32_t>(std::clamp<int64_t>(
        config.threads, 1, std::min<int64_t>(std::max<int64_t>(config.trials, 1), SWEEP_MAX_THREADS)));
    const size_t variants = static_cast<size_t>(campaign_variants(config.campaign));
    // Sized once, because the threads hold pointers to its elements.
    std::vector<campaign_tally> tallies(static_cast<size_t>(threads));
    for (campaign_tally &tally : tallies)
        tally.variants.assign(variants, campaign_counts{});
    std::atomic<int64_t> next{0};
    std::vector<std::thread> pool;
    for (int32_t t = 1; t < threads; ++t) {
        try {
            // The threads share config by reference, so config.setup may be called from several of
            // them at once.
            pool.emplace_back(work, std::cref(config), &next, &tallies[static_cast<size_t>(t)]);
        } catch (const std::system_error &) {
            break; // no more threads: those running take the trials left
        }
    }
    // The calling thread works too, so the trials get done even if no other thread could be
    // started.
    work(config, &next, &tallies[0]);
    for (std::thread &t : pool)
        t.join();

    campaign_results results{};
    results.trials = config.trials;
    results.variants.assign(variants, campaign_counts{});
    for (const campaign_tally &tally : tallies) {
        for (int32_t level = 0; level < LEVEL_COUNT; ++level)
            add_counts(&results.levels[level], tally.levels[level]);
        for (size_t v = 0; v < variants; ++v)
            add_counts(&results.variants[v], tally.variants[v]);
        results.wrong_trials.insert(results.wrong_trials.end(), tally.wrong_trials.begin(), tally.wrong_trials.end());
    }
    // Which thread ran a trial depends on timing; sorting makes the list the same for any number
    // of threads.
    std::sort(results.wrong_trials.begin(), results.wrong_trials.end());
    return results;
}

} // namespace vantor
