#include "reader/ahead.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "pool/parallel.h"
#include "reader/rebuild.h"

namespace vantor::reader_detail {

namespace {

// What starting a thread costs, in wall-clock seconds, on the machines
// this was measured on (virtual ones, where a thread started wakes a
// sleeping processor): about half a millisecond.
constexpr double THREAD_START_SECONDS = 0.5e-3;

// Blocks read in turn before their time is taken as a measure of the rest:
// the first pay for building tables and warming caches.
constexpr int32_t TIMED_BLOCKS = 4;

// The threads worth starting for `work` seconds of reading left: t threads
// take about work / t + t * THREAD_START_SECONDS, least at the square root
// of their ratio. 1 when that is below 3: two threads would save a quarter
// of the work at best, no more than the clock's estimate of it is off by.
[[nodiscard]] unsigned threads_for(double work, unsigned jobs)
{
    const double best = std::sqrt(work / THREAD_START_SECONDS);
    return best >= 3.0 ? static_cast<unsigned>(std::min<double>(best, jobs)) : 1;
}

// Whether a block read took any repair: the sign of a damaged stream.
[[nodiscard]] bool needed_repair(block_reading how, const block_record &br)
{
    return how != block_reading::decoded || br.digits_corrected != 0 || br.words_erased != 0 || br.outer_errors != 0 ||
           br.outer_erasures != 0 || br.slip != 0 || br.words_lost != 0 || br.words_inserted != 0;
}

// Reads blocks first..usable-1 ahead, on up to `jobs` threads. Each may
// spend what the stream's slip budget now holds; together they may spend
// that once more, and a block that would spend beyond it is abandoned.
[[nodiscard]] std::unique_ptr<block_ahead[]> read_ahead(const stream_reading &sr, int32_t first, int32_t usable,
                                                        unsigned jobs)
{
    const int32_t count = usable - first;
    auto ahead = std::make_unique_for_overwrite<block_ahead[]>(static_cast<size_t>(count));
    std::atomic<int64_t> shared{sr.source.slips.left};
    parallel_for(static_cast<size_t>(count), jobs, [&](size_t i) {
        block_ahead &a = ahead[i];
        slot_source src = sr.source;
        src.slips = slip_budget{sr.source.slips.left, 0, &shared, false};
        a.how = read_file_block(sr, &src, first + static_cast<int32_t>(i), usable, a.block, &a.br, nullptr);
        a.slips = src.slips;
    });
    return ahead;
}

} // namespace

void read_ahead_if_worth(blocks_ahead *ahead, stream_reading *sr, int32_t k, int32_t usable, block_reading how,
                         const block_record &br, const read_settings &settings)
{
    const bool always = settings.always_read_ahead;
    if (ahead->blocks || settings.jobs <= 1 || k < (always ? 1 : TIMED_BLOCKS) || k + 2 >= usable ||
        !needed_repair(how, br))
        return;
    // Blocks 2..k+1 took this long: the rest should take as long each.
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - ahead->started;
    const unsigned threads = always ? settings.jobs : threads_for(spent.count() / k * (usable - k - 1), settings.jobs);
    if (threads <= 1)
        return;
    if (!sr->rates.known) // the threads weigh blocks with them
        estimate_rates(&sr->rates, sr->start.view, sr->walk);
    ahead->blocks = read_ahead(*sr, k + 1, usable, threads);
    ahead->from = k + 1;
}

// Takes block k's reading ahead when every charge it paid the stream's
// budget can still pay (any it could not pay, this budget cannot either,
// holding no more than it did then).
const block_ahead *take_ahead(blocks_ahead *ahead, stream_reading *sr, int32_t k, int32_t usable)
{
    if (!ahead->blocks || k < ahead->from || k >= usable)
        return nullptr;
    const block_ahead &a = ahead->blocks[k - ahead->from];
    slip_budget &budget = sr->source.slips;
    if (a.slips.abandoned || a.slips.spent > budget.left || a.how == block_reading::ambiguous)
        return nullptr;
    budget.left -= a.slips.spent;
    return &a;
}

} // namespace vantor::reader_detail
