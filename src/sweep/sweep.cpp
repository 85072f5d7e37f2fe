/*
 * Measures how often random files survive simulated damage. A trial derives a seed, fills and
 * encodes a file, damages the stream with the channel or with slips, reads it back with a decoder
 * and judges the result against the file. A sweep_workspace carries these stages from step to
 * step, each overwriting the last trial's, so every thread needs its own. run_sweep lays out the
 * points and calls extend_points, which spreads trials over threads and adds up their counts;
 * summarize_level then folds the sorted points of one level into a summary. Seeds depend on the
 * trial and not on the thread, so the thread count does not change the results.
 */
#include "sweep/sweep.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cassert>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "channel/channel.h"
#include "driver/driver.h"
#include "driver/run_state.h"
#include "stream/stream.h"

namespace vantor {

namespace {

// Each argument is mixed in before the next is added, so neighbouring kinds, levels and trials get
// unrelated seeds. The rate and the decoder are left out on purpose of the scheme: one trial
// number means the same file at every rate, which lets extend_points encode it once. A kind of -1,
// as longest_erased_burst passes, wraps to the largest 64-bit value and so matches no sweep kind.
uint64_t trial_seed(uint64_t seed, int32_t kind, int32_t level, int64_t trial)
{
    uint64_t s = splitmix64(seed);
    s = splitmix64(s + static_cast<uint64_t>(kind));
    s = splitmix64(s + static_cast<uint64_t>(level));
    return splitmix64(s + static_cast<uint64_t>(trial));
}

// Each 64-bit draw gives eight bytes, lowest first. The inner bound cuts the last draw short: a
// size of 10 takes eight bytes from the first draw and two from the second.
void fill_random(uint8_t *data, uint32_t size, uint64_t seed)
{
    channel_rng rng;
    rng_seed(&rng, seed);
    for (uint32_t i = 0; i < size; i += 8) {
        const uint64_t x = rng_next(&rng);
        for (uint32_t b = 0; b < 8 && i + b < size; ++b)
            data[i + b] = static_cast<uint8_t>(x >> (8 * b));
    }
}

// The stream writer stages its output in one buffer for the process, so
// encodings take turns.
std::mutex encoder_lock;

// Encodes the trial's file; returns the stream length in bytes.
size_t encode_trial(sweep_workspace *ws, int32_t level, uint32_t size, uint64_t seed)
{
    // Only this workspace is touched here, so the fill stays outside the lock and threads wait for
    // one another only while encoding.
    fill_random(ws->data.data(), size, seed);
    size_t length = 0;
    const std::lock_guard<std::mutex> hold(encoder_lock);
    const int32_t status = encode_to_memory(&redundancy_levels[level], SWEEP_FILE_NAME, ws->data.data(), size,
                                            ws->stream.data(), ws->stream.size(), &length);
    assert(status == STATUS_OK);
    (void)status;
    return length;
}

// The first word of block k in an undamaged stream.
int64_t block_word_offset(int32_t k)
{
    // The length of a stream without blocks, less the words that close it, is what stands ahead of
    // block 0. The difference between one block and none is the stride from each block to the
    // next.
    return static_cast<int64_t>(stream_word_count(0)) - TRAILER_LEADER_WORDS - HEADER_WORDS +
           static_cast<int64_t>(stream_word_count(1) - stream_word_count(0)) * k;
}

// Sends the encoded stream of trial seed `s` through the channel at `rate`;
// returns the length of the damaged copy in ws->damaged. For the kinds that
// shift words, ws->origin tells where each damaged word came from.
size_t send_trial(sweep_workspace *ws, size_t length, int32_t kind, double rate, uint64_t s)
{
    // The file's bytes were drawn from s itself, so the damage gets a remixed seed and does not
    // repeat the same draws. Only this branch fills ws->origin; after the other kinds it still
    // holds an older trial's entries, and judge_blocks must not be given it.
    if (slip_kind(kind))
        return send_slips(ws->damaged.data(), ws->origin.data(), ws->stream.data(), length, kind, rate, splitmix64(s));
    channel_options opt;
    channel_defaults(&opt);
    opt.seed = splitmix64(s);
    if (kind == SWEEP_DIGIT_ERRORS)
        opt.digit_error_rate = rate;
    else
        opt.word_erasure_rate = rate;
    assert(channel_check_options(&opt) == CHANNEL_OPTIONS_OK && channel_output_capacity(length, &opt) <= ws->damaged.size());
    channel_counts counts;
    return channel_transmit(ws->damaged.data(), ws->stream.data(), length, &opt, &counts);
}

// A block that is wrong or misplaced inside a file the reader accepted is counted a second time in
// blocks_wrong_in_recovered, because there the reader gave no sign of the error.
void add_outcome(decoder_counts *c, const trial_outcome &t)
{
    ++c->results[t.result];
    c->blocks_decoded += t.blocks.decoded;
    c->blocks_wrong += t.blocks.wrong;
    c->blocks_misplaced += t.blocks.misplaced;
    if (t.result == TRIAL_EXACT || t.result == TRIAL_WRONG) // READER_OK
        c->blocks_wrong_in_recovered += t.blocks.wrong + t.blocks.misplaced;
}

// Plain sums, so the order in which the threads' tallies are merged does not matter.
void add_counts(decoder_counts *to, const decoder_counts &from)
{
    for (int32_t k = 0; k < TRIAL_RESULTS; ++k)
        to->results[k] += from.results[k];
    to->blocks_decoded += from.blocks_decoded;
    to->blocks_wrong += from.blocks_wrong;
    to->blocks_misplaced += from.blocks_misplaced;
    to->blocks_wrong_in_recovered += from.blocks_wrong_in_recovered;
}

// The kind is not compared, as run_sweep holds points of a single kind. The searches in run_sweep
// and summarize_level depend on rates rising within a level.
void sort_points(std::vector<sweep_point> *points)
{
    std::sort(points->begin(), points->end(), [](const sweep_point &a, const sweep_point &b) {
        return a.level != b.level ? a.level < b.level : a.rate < b.rate;
    });
}

} // namespace

const char *decoder_name(int32_t decoder) { return decoder == DECODER_STRICT ? "strict" : "soft"; }

// Drops or inserts whole words and records in origin where each output word came from. With words
// A B C and a hit on B, losing gives A C with origins 0, 2, and inserting gives A X B C with
// origins 0, -1, 1, 2. Insertion can double the length, so out needs room for twice the input
// words and origin an entry for each of them. Bytes after the last whole word are not copied.
size_t send_slips(uint8_t *out, int32_t *origin, const uint8_t *in, size_t length, int32_t kind, double rate,
                  uint64_t seed)
{
    channel_rng draws;
    rng_seed(&draws, seed);
    // An inserted word is drawn from a generator of its own place.
    const uint64_t values = splitmix64(seed + 1);
    const uint64_t threshold = chance_threshold(rate);
    const bool lose = kind == SWEEP_LOST_WORDS;
    const size_t words = length / 4;
    size_t n = 0;
    for (size_t i = 0; i < words; ++i) {
        // One draw is taken for every input word, hit or not, so word i meets the same draw at
        // every rate. With one seed, a higher threshold therefore hits all the words a lower one
        // hits, and more.
        const bool hit = (rng_next(&draws) >> 11) < threshold;
        if (hit && lose)
            continue;
        if (hit) {
            channel_rng value;
            // The seed depends on the input place alone, so the inserted word is the same at each
            // rate that hits this place, however many words were inserted before it.
            rng_seed(&value, values + i);
            store_word(out + 4 * n, rng_channel_word(&value));
            origin[n++] = -1;
        }
        // An insertion also arrives here: the new word goes ahead of the original, which is kept.
        memcpy(out + 4 * n, in + 4 * i, 4);
        origin[n++] = static_cast<int32_t>(i);
    }
    return 4 * n;
}

// TRIAL_WRONG means that the reader reported success but the name, size or contents differ. The
// lengths are compared first, so the memcmp calls run only when both sides have the same extent.
int32_t classify_trial(const reader_result *res, const uint8_t *data, uint32_t size)
{
    if (res->status == READER_NO_STREAM)
        return TRIAL_NO_STREAM;
    if (res->status != READER_OK)
        return TRIAL_REFUSED;
    const size_t name_length = strlen(SWEEP_FILE_NAME);
    const bool same = res->file_size == size && res->name_length == static_cast<int32_t>(name_length) &&
                      memcmp(res->name, SWEEP_FILE_NAME, name_length) == 0 && memcmp(res->data, data, size) == 0;
    return same ? TRIAL_EXACT : TRIAL_WRONG;
}

// The file header and the data run on through the blocks, each holding BLOCK_SYMBOLS - r bytes,
// and this finds the file bytes in block k, both ends included. With 200 bytes a block, a 20-byte
// header and a size of 300, block 0 holds 0..179, block 1 holds 180..299, and block 2 would start
// at 380, so it returns false and leaves range untouched.
bool block_bytes(int32_t k, int32_t name_length, uint32_t size, int32_t r, byte_range *range)
{
    const int64_t per_block = BLOCK_SYMBOLS - r;
    const int64_t header = FILE_HEADER_FIXED + name_length;
    const int64_t first = std::max<int64_t>(0, k * per_block - header);
    // The size is widened before 1 is taken away: an empty file gives a last byte of -1 and thus
    // no range, where unsigned arithmetic would wrap.
    const int64_t last = std::min<int64_t>(static_cast<int64_t>(size) - 1, (k + 1) * per_block - header - 1);
    if (first > last)
        return false;
    *range = byte_range{static_cast<uint32_t>(first), static_cast<uint32_t>(last)};
    return true;
}

// Checks the blocks the reader claims to have decoded, first for whether they were read from their
// own place and then for their bytes. A misplaced block is not also counted as wrong. The verdict
// relies on the prefill in read_trial, and origin is null when the damage moved no words.
block_tally judge_blocks(const reader_result *res, const uint8_t *data, uint32_t size, int32_t level,
                         const word_origin *origin)
{
    const int32_t name_length = static_cast<int32_t>(strlen(SWEEP_FILE_NAME));
    const int32_t r = redundancy_levels[level].parity_count;
    const bool header_right = res->header_valid && res->file_size == size && res->name_length == name_length &&
                              memcmp(res->name, SWEEP_FILE_NAME, static_cast<size_t>(name_length)) == 0;
    block_tally tally{0, 0, 0};
    const int32_t blocks = std::min(sweep_blocks(level, size), MAX_BLOCKS);
    for (int32_t k = 0; k < blocks; ++k) {
        const block_report &b = res->blocks[k];
        if (b.outcome != BLOCK_CLEAN && b.outcome != BLOCK_CORRECTED)
            continue;
        ++tally.decoded;
        // How many of the words the block was read from are its own.
        const int64_t own_first = block_word_offset(k);
        const int64_t own_end = own_first + BLOCK_SYMBOLS;
        const int64_t first = std::max<int64_t>(b.word_offset, 0);
        // A reported word count outside 1..2 * BLOCK_SYMBOLS is not used; the block is then taken
        // to span BLOCK_SYMBOLS words.
        const int64_t end = b.word_offset + (b.words >= 1 && b.words <= 2 * BLOCK_SYMBOLS ? b.words : BLOCK_SYMBOLS);
        int64_t own = 0;
        if (origin == nullptr) {
            // Nothing has moved, so a word's position in the damaged copy is its position in the
            // stream, and the count is the overlap of two half-open ranges. Ranges that do not
            // meet give a negative difference, which becomes 0.
            own = std::max<int64_t>(0, std::min(end, own_end) - std::max(first, own_first));
        } else {
            // Words have moved, so each is looked up. Inserted words carry -1 and fall outside the
            // block, and the loop stops at the end of the damaged copy.
            for (int64_t j = first; j < std::min(end, origin->words); ++j)
                own += origin->sent[j] >= own_first && origin->sent[j] < own_end;
        }
        // More than half a block's worth of words must be its own. With a BLOCK_SYMBOLS of 306,
        // 153 own words count as misplaced and 154 do not.
        if (2 * own <= BLOCK_SYMBOLS) {
            ++tally.misplaced;
            continue;
        }
        byte_range range;
        // A block without file bytes, such as one of padding only, cannot have wrong ones; range
        // is unset in that case and the && keeps it from being read.
        const bool bytes_wrong = block_bytes(k, name_length, size, r, &range) &&
                                 memcmp(res->data + range.first, data + range.first, range.last - range.first + 1) != 0;
        // Block 0 also carries the file header, so a wrong name or size counts against it even
        // when its data bytes agree. The condition adds at most 1 a block.
        tally.wrong += bytes_wrong || (k == 0 && !header_right);
    }
    return tally;
}

// Must run before the workspace's first trial. The buffers take the largest sizes at once; damaged
// and origin are doubled because an inserted word may precede every word of the stream.
void sweep_workspace_init(sweep_workspace *ws)
{
    ws->data.assign(MAX_INPUT_SIZE, 0);
    ws->stream.assign(4 * stream_word_count(MAX_BLOCKS), 0);
    ws->damaged.assign(2 * ws->stream.size(), 0);
    ws->origin.assign(2 * stream_word_count(MAX_BLOCKS), 0);
    ws->result = std::make_unique<reader_result>();
}

// Needs ws->data and ws->damaged from the same trial. The result is reused from one read to the
// next, so the prefill has to come before each read_stream: otherwise bytes that an earlier
// decoder got right would still be there and count for this one.
trial_outcome read_trial(sweep_workspace *ws, size_t length, int32_t decoder, int32_t level, uint32_t size,
                         bool shifted)
{
    // What judge_blocks needs: a byte the reader leaves alone cannot pass for
    // the file's, and a block it leaves alone is missing.
    reader_result *res = ws->result.get();
    for (uint32_t i = 0; i < size; ++i)
        res->data[i] = static_cast<uint8_t>(~ws->data[i]);
    const int32_t blocks = std::min(sweep_blocks(level, size), MAX_BLOCKS);
    for (int32_t k = 0; k < blocks; ++k)
        res->blocks[k].outcome = BLOCK_MISSING;
    reader_options ropt{};
    ropt.strict_inner = decoder == DECODER_STRICT;
    read_stream(res, ws->damaged.data(), length, &ropt);
    const word_origin origin{ws->origin.data(), static_cast<int64_t>(length / 4)};
    return trial_outcome{classify_trial(res, ws->data.data(), size),
                         judge_blocks(res, ws->data.data(), size, level, shifted ? &origin : nullptr)};
}

// Runs a single trial by the same steps and seeds as extend_points, so it reproduces the outcome
// that was counted there for the same arguments.
trial_outcome run_trial(sweep_workspace *ws, int32_t kind, int32_t level, double rate, uint32_t size, uint64_t seed,
                        int64_t trial, int32_t decoder)
{
    const uint64_t s = trial_seed(seed, kind, level, trial);
    const size_t length = encode_trial(ws, level, size, s);
    return read_trial(ws, send_trial(ws, length, kind, rate, s), decoder, level, size, slip_kind(kind));
}

// Brings points[i] up to target[i] trials by running only the trial numbers it still lacks, so
// counts gathered in several calls equal those of one long run. A target at or below the trials
// already done changes nothing. Counts of decoders that are not listed stay as they were.
void extend_points(sweep_point *points, const int64_t *target, size_t count, uint32_t size, uint64_t seed,
                   int32_t threads, const std::vector<int32_t> &decoders)
{
    // A task is one trial number of one kind and level: its file is encoded
    // once and sent at every rate that still needs that trial.
    struct task {
        int32_t kind;
        int32_t level;
        int64_t trial;
    };
    std::vector<task> tasks;
    for (int32_t kind = 0; kind < SWEEP_KINDS; ++kind)
        for (int32_t level = 0; level < REDUNDANCY_LEVEL_COUNT; ++level) {
            // The tasks span from the lowest to the highest trial any matching point lacks. If one
            // point goes from 0 to 100 and another from 100 to 400, trials 0..399 become tasks and
            // each worker picks the points that want its trial. When no point lacks any, first
            // stays above last and the loop adds nothing.
            int64_t first = INT64_MAX;
            int64_t last = 0;
            for (size_t i = 0; i < count; ++i)
                if (points[i].kind == kind && points[i].level == level && target[i] > points[i].trials) {
                    first = std::min(first, points[i].trials);
                    last = std::max(last, target[i]);
                }
            for (int64_t trial = first; trial < last; ++trial)
                tasks.push_back(task{kind, level, trial});
        }
    if (tasks.empty())
        return;
    // The early return above ensures at least one task, which keeps the upper bound of the clamp
    // from falling below 1.
    threads = std::clamp(threads, 1, static_cast<int32_t>(std::min<size_t>(tasks.size(), 1024)));

    // Relaxed order is enough: the counter only has to hand out each index once, the tasks do not
    // change while threads run, and the joins make the tallies visible.
    std::atomic<size_t> next{0};
    // Each thread's counts, SWEEP_DECODERS a point.
    std::vector<std::vector<decoder_counts>> tallies(static_cast<size_t>(threads),
                                                     std::vector<decoder_counts>(count * SWEEP_DECODERS));
    // Workers write only to their own workspace and tally and merely read points and target, so
    // the counting needs no lock.
    auto work = [&](std::vector<decoder_counts> *tally) {
        sweep_workspace ws;
        sweep_workspace_init(&ws);
        for (;;) {
            const size_t k = next.fetch_add(1, std::memory_order_relaxed);
            if (k >= tasks.size())
                break;
            const task &t = tasks[k];
            const uint64_t s = trial_seed(seed, t.kind, t.level, t.trial);
            const size_t length = encode_trial(&ws, t.level, size, s);
            for (size_t i = 0; i < count; ++i) {
                const sweep_point &p = points[i];
                if (p.kind != t.kind || p.level != t.level || t.trial < p.trials || t.trial >= target[i])
                    continue;
                // One damaged copy, read by each decoder.
                const size_t damaged = send_trial(&ws, length, p.kind, p.rate, s);
                for (const int32_t d : decoders)
                    add_outcome(&(*tally)[i * SWEEP_DECODERS + static_cast<size_t>(d)],
                                read_trial(&ws, damaged, d, p.level, size, slip_kind(p.kind)));
            }
        }
    };
    std::vector<std::thread> pool;
    // The calling thread does the work of thread 0, so the pool starts at 1 and a single thread
    // creates none.
    for (int32_t t = 1; t < threads; ++t)
        pool.emplace_back(work, &tallies[static_cast<size_t>(t)]);
    work(&tallies[0]);
    for (std::thread &t : pool)
        t.join();

    for (size_t i = 0; i < count; ++i) {
        for (const std::vector<decoder_counts> &tally : tallies)
            for (int32_t d = 0; d < SWEEP_DECODERS; ++d)
                add_counts(&points[i].by[d], tally[i * SWEEP_DECODERS + static_cast<size_t>(d)]);
        // Set only after the joins, because the workers compare against trials to choose what to
        // run. The max keeps a point that already had more trials than its target.
        points[i].trials = std::max(points[i].trials, target[i]);
    }
}

// Encodes one file and overwrites a run of words in one block with unreadable ones, looking for
// the longest run after which the file is still exact at all the places tried. A block is tried at
// its start, middle and end; a burst of 100 in 306 words starts at 0, 103 and 206.
int32_t longest_erased_burst(sweep_workspace *ws, int32_t level, uint32_t size, uint64_t seed, int32_t decoder)
{
    const size_t length = encode_trial(ws, level, size, trial_seed(seed, -1, level, 0));
    const int32_t blocks = static_cast<int32_t>((length / WORD_BYTES - stream_word_count(0)) / SLOT_WORDS);
    const int32_t tried_blocks[3] = {0, blocks / 2, blocks - 1};

    // Whether a burst of `burst` words survives at every place tried.
    auto survives = [&](int32_t burst) {
        for (const int32_t block : tried_blocks)
            for (const int32_t offset : {0, (BLOCK_SYMBOLS - burst) / 2, BLOCK_SYMBOLS - burst}) {
                // Each attempt starts from an undamaged copy, so earlier bursts do not add to this
                // one.
                memcpy(ws->damaged.data(), ws->stream.data(), length);
                const size_t first = static_cast<size_t>(block_word_offset(block) + offset);
                for (int32_t i = 0; i < burst; ++i)
                    store_word(ws->damaged.data() + 4 * (first + static_cast<size_t>(i)), UNREADABLE_WORD);
                if (read_trial(ws, length, decoder, level, size).result != TRIAL_EXACT)
                    return false;
            }
        return true;
    };
    // Erasing more never helps: the longest burst that survives is found by
    // bisection over 0..306.
    int32_t good = 0;
    // good stands for a length that survives and bad for one that does not. Neither starting value
    // is tested: 0 erases nothing, and BLOCK_SYMBOLS + 1 does not fit in a block. The first length
    // tried is 153.
    int32_t bad = BLOCK_SYMBOLS + 1;
    while (bad - good > 1) {
        const int32_t mid = (good + bad) / 2;
        if (survives(mid))
            good = mid;
        else
            bad = mid;
    }
    return good;
}

// Neighbouring rates have a constant ratio: 0.001 to 0.1 in three steps gives 0.001, 0.01 and 0.1.
// Both ends must be above 0. A count of 1 is handled apart because the exponent would divide by
// zero, and a count of 0 or less gives an empty list.
std::vector<double> log_spaced(double low, double high, int32_t count)
{
    std::vector<double> rates;
    rates.reserve(static_cast<size_t>(std::max(count, 0)));
    for (int32_t i = 0; i < count; ++i)
        rates.push_back(count == 1 ? low : low * std::pow(high / low, static_cast<double>(i) / (count - 1)));
    return rates;
}

// Also true of a point without trials, so it says something only after extend_points has run.
bool all_exact(const sweep_point &p, int32_t decoder) { return p.by[decoder].results[TRIAL_EXACT] == p.trials; }

// Works in three stages: the grid with config.trials each, then the cliff of each level with more
// trials and added rates, then a closer search around each decoder's first failure. The last two
// are skipped when cliff_trials is 0. The grid must rise and hold rates above 0, since 0.0 stands
// for "not found" below. The points come back sorted by level and rate.
std::vector<sweep_point> run_sweep(const sweep_config &config, int32_t kind, const std::vector<double> &grid,
                                   sweep_timing *timing)
{
    using clock = std::chrono::steady_clock;
    const auto started = clock::now();
    std::vector<sweep_point> points;
    for (const int32_t level : config.levels)
        for (const double rate : grid)
            points.push_back(sweep_point{kind, level, rate, 0, {}});
    // target runs parallel to points by index, so both must grow together and target must be
    // refilled after a sort.
    std::vector<int64_t> target(points.size(), config.trials);
    auto extend = [&] {
        extend_points(points.data(), target.data(), points.size(), config.size, config.seed, config.threads,
                      config.decoders);
    };
    extend();
    const auto grid_done = clock::now();
    timing->grid_seconds = std::chrono::duration<double>(grid_done - started).count();
    timing->rates_added = 0;

    if (config.cliff_trials > 0) {
        const size_t grid_points = points.size();
        for (const int32_t level : config.levels) {
            // The level's cliff: from the lowest last rate with every file
            // exact to the highest first rate with none, over the decoders.
            double low = 0.0;
            double high = 0.0;
            // If the rates 0.01, 0.02, 0.04 and 0.08 end with all, all, some and no files exact,
            // last_exact is 0.02 and first_lost is 0.08. The range finally used covers those of
            // all decoders that have one.
            for (const int32_t d : config.decoders) {
                // The grid points of a level follow each other in rate order.
                double last_exact = 0.0;
                double first_lost = 0.0;
                bool failed = false;
                for (size_t i = 0; i < grid_points; ++i) {
                    const sweep_point &p = points[i];
                    if (p.level != level)
                        continue;
                    if (!failed && all_exact(p, d))
                        last_exact = p.rate;
                    else
                        failed = true;
                    if (failed && p.by[d].results[TRIAL_EXACT] == 0 && first_lost == 0.0)
                        first_lost = p.rate;
                }
                // A decoder that never failed on the grid, or failed at its lowest rate, has no
                // cliff inside the grid and does not widen the range.
                if (!failed || last_exact == 0.0)
                    continue;
                if (first_lost == 0.0)
                    first_lost = grid.back();
                low = low == 0.0 ? last_exact : std::min(low, last_exact);
                high = std::max(high, first_lost);
            }
            if (low == 0.0)
                continue;
            // The cliff's rates; each added rate halves (on a log scale) the
            // widest gap between them.
            std::vector<double> cliff;
            for (size_t i = 0; i < grid_points; ++i)
                if (points[i].level == level && points[i].rate >= low && points[i].rate <= high) {
                    cliff.push_back(points[i].rate);
                    target[i] = config.cliff_trials;
                }
            // With rates 0.01, 0.04 and 0.08 the first gap has ratio 4 and the second 2, so 0.02,
            // the geometric mean of the first pair, is added. The new rate joins the list before
            // the next pass, and among equal gaps the lowest is split.
            for (int32_t k = 0; k < config.refine && cliff.size() >= 2; ++k) {
                size_t widest = 0;
                for (size_t i = 1; i + 1 < cliff.size(); ++i)
                    if (cliff[i + 1] / cliff[i] > cliff[widest + 1] / cliff[widest])
                        widest = i;
                const double rate = std::sqrt(cliff[widest] * cliff[widest + 1]);
                cliff.insert(cliff.begin() + static_cast<std::ptrdiff_t>(widest) + 1, rate);
                points.push_back(sweep_point{kind, level, rate, 0, {}});
            }
        }
        timing->rates_added = points.size() - grid_points;
        // The added points get the cliff's trials; earlier entries keep their targets, so grid
        // points outside a cliff are not run again.
        target.resize(points.size(), config.cliff_trials);
        extend();

        // The last rate before a decoder's first failure at a level is what
        // the summary reports: it too gets the cliff's trials, until that
        // rate holds; and while the first failure lies more than the
        // resolution above it, the rate halfway between (on a log scale) is
        // measured with the cliff's trials too.
        for (;;) {
            sort_points(&points);
            const size_t existing = points.size();
            // Sorting has moved the points, so the last round's targets no longer match. A target
            // of 0 asks for nothing, and only the points chosen below are extended.
            target.assign(existing, 0);
            bool more = false;
            for (const int32_t level : config.levels)
                for (const int32_t d : config.decoders) {
                    size_t last_exact = existing;
                    size_t first_failed = existing;
                    for (size_t i = 0; i < existing; ++i) {
                        if (points[i].level != level)
                            continue;
                        if (!all_exact(points[i], d)) {
                            first_failed = i;
                            break;
                        }
                        last_exact = i;
                    }
                    if (last_exact == existing)
                        continue;
                    // The extra trials may turn up a failure here; the next round then finds a
                    // lower last exact rate and tests that one in turn.
                    if (points[last_exact].trials < config.cliff_trials) {
                        target[last_exact] = config.cliff_trials;
                        more = true;
                    } else if (config.resolution > 1.0 && first_failed < existing &&
                               points[first_failed].rate > points[last_exact].rate * config.resolution) {
                        // With the last exact rate at 0.01, the first failure at 0.04 and a
                        // resolution of 1.5, 0.02 is added. Whichever way it turns out, the gap
                        // left has ratio 2 and is halved once more to about 1.41, which ends the
                        // search.
                        const double rate = std::sqrt(points[last_exact].rate * points[first_failed].rate);
                        bool added = false; // by the other decoder
                        // The two points are neighbours, so no existing rate lies between them and
                        // only this round's additions need a look. Exact comparison works because
                        // another decoder with the same two neighbours computes the identical
                        // value.
                        for (size_t i = existing; i < points.size(); ++i)
                            added = added || (points[i].level == level && points[i].rate == rate);
                        if (!added) {
                            points.push_back(sweep_point{kind, level, rate, 0, {}});
                            target.push_back(config.cliff_trials);
                        }
                        more = true;
                    }
                }
            if (!more)
                break;
            extend();
        }
        timing->rates_added = points.size() - grid_points;
    }
    timing->cliff_seconds = std::chrono::duration<double>(clock::now() - grid_done).count();
    sort_points(&points);
    return points;
}

int32_t sweep_blocks(int32_t level, uint32_t size)
{
    return stream_block_count(size, static_cast<int32_t>(strlen(SWEEP_FILE_NAME)),
                              redundancy_levels[level].parity_count);
}

// Slip kinds get NaN in every field to mark that there is no prediction, and callers must expect
// it.
theory_point sweep_theory(const inner_pattern_table *table, int32_t kind, int32_t level, uint32_t size, double rate)
{
    theory_point t;
    if (slip_kind(kind)) {
        const double none = std::nan("");
        t.data_word = word_outcome{none, none, none};
        t.block_failure = none;
        t.file_exact = none;
        return t;
    }
    const int32_t r = redundancy_levels[level].parity_count;
    if (kind == SWEEP_DIGIT_ERRORS)
        digit_error_theory(&t, table, r, sweep_blocks(level, size), rate);
    else
        word_erasure_theory(&t, r, sweep_blocks(level, size), rate);
    return t;
}

// Bisects on a log scale between 1e-6 and 1, beginning at 0.001, and relies on file_exact not
// rising with the rate. Sixty halvings exhaust the precision of a double. If even the lowest rates
// miss the share, the result stays at 1e-6.
double theory_threshold(const inner_pattern_table *table, int32_t kind, int32_t level, uint32_t size, double share)
{
    if (slip_kind(kind))
        return std::nan("");
    double low = 1e-6;
    double high = 1.0;
    for (int32_t i = 0; i < 60; ++i) {
        const double mid = std::sqrt(low * high);
        if (sweep_theory(table, kind, level, size, mid).file_exact >= share)
            low = mid;
        else
            high = mid;
    }
    return low;
}

// The chance that no word of the stream is hit, (1 - rate) to the power of words: 1000 words at a
// rate of 0.001 give about 0.37. log1p keeps the digits that 1 - rate would lose at tiny rates.
double no_slip_share(int32_t level, uint32_t size, double rate)
{
    const double words = static_cast<double>(stream_word_count(sweep_blocks(level, size)));
    return std::exp(words * std::log1p(-rate));
}

// The inverse of no_slip_share: the rate at which that chance equals share. For 1000 words and
// 0.99 it is about 0.00001; expm1 avoids subtracting two nearly equal numbers. share must be above
// 0.
double no_slip_threshold(int32_t level, uint32_t size, double share)
{
    const double words = static_cast<double>(stream_word_count(sweep_blocks(level, size)));
    return -std::expm1(std::log(share) / words);
}

// Expects points in rising rate order, as run_sweep returns them, each with at least one trial
// because shares are divided by trials.
level_summary summarize_level(const std::vector<sweep_point> &points, int32_t kind, int32_t level, int32_t decoder,
                              uint32_t size, const inner_pattern_table *table)
{
    level_summary s{};
    s.level = level;
    s.decoder = decoder;
    s.theory_99 = theory_threshold(table, kind, level, size, 0.99);
    s.no_slip_99 = slip_kind(kind) ? no_slip_threshold(level, size, 0.99) : std::nan("");
    const int64_t blocks = sweep_blocks(level, size);
    auto add = [](block_totals *to, const block_totals &b) {
        to->sent += b.sent;
        to->decoded += b.decoded;
        to->wrong += b.wrong;
        to->misplaced += b.misplaced;
        to->wrong_in_recovered += b.wrong_in_recovered;
    };
    bool failed = false;
    bool halved = false;
    const sweep_point *before = nullptr;
    for (const sweep_point &p : points) {
        if (p.level != level || p.kind != kind)
            continue;
        const decoder_counts &c = p.by[decoder];
        for (int32_t k = 0; k < TRIAL_RESULTS; ++k)
            s.results[k] += c.results[k];
        s.wrong += c.results[TRIAL_WRONG];
        s.trials += p.trials;
        const double share = static_cast<double>(c.results[TRIAL_EXACT]) / static_cast<double>(p.trials);
        if (!halved && share <= 0.5) {
            halved = true;
            if (before == nullptr) {
                // There is no lower rate to interpolate from, so half_rate stays 0 and this flag
                // tells why.
                s.half_at_lowest = true;
            } else {
                const double was = static_cast<double>(before->by[decoder].results[TRIAL_EXACT]) /
                                   static_cast<double>(before->trials);
                // Interpolates the share linearly over the logarithm of the rate. From 0.9 at rate
                // 0.01 to 0.3 at 0.04, t is 0.4 / 0.6, about 0.67, and half_rate comes to about
                // 0.025.
                const double t = (was - 0.5) / (was - share); // was > 0.5 >= share
                s.half_rate = before->rate * std::pow(p.rate / before->rate, t);
            }
        }
        before = &p;
        const block_totals b{p.trials * blocks, c.blocks_decoded, c.blocks_wrong, c.blocks_misplaced,
                             c.blocks_wrong_in_recovered};
        add(&s.blocks, b);
        // The first failure closes the exact range for good: that point and all later ones go to
        // past_cliff, even a later one that happens to be exact. If the lowest rate fails,
        // exact_up_to stays 0.
        if (failed || !all_exact(p, decoder)) {
            failed = true;
            add(&s.past_cliff, b);
            continue;
        }
        s.exact_up_to = p.rate;
        s.exact_trials = p.trials;
    }
    return s;
}

} // namespace vantor
