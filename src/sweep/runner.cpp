#include "sweep/runner.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <system_error>
#include <thread>

#include "sweep/trial_steps.h"

namespace vantor {

namespace {

// A task is one trial number of one kind and level: its file is encoded
// once and sent at every rate that still needs that trial.
struct task {
    int32_t kind;
    int32_t level;
    int64_t trial;
};

// What the threads share, unchanged while they run.
struct run_plan {
    const sweep_point *points;
    const int64_t *target;
    size_t count;
    uint32_t size;
    uint64_t seed;
    const std::vector<int32_t> *decoders;
    const std::vector<task> *tasks;
};

// The trials still to run, by kind, level and trial number: for each kind
// and level, from the fewest trials run at one of its points to the most
// wanted at one.
std::vector<task> plan_tasks(const sweep_point *points, const int64_t *target, size_t count)
{
    std::vector<task> tasks;
    for (int32_t kind = 0; kind < SWEEP_KINDS; ++kind)
        for (int32_t level = 0; level < LEVEL_COUNT; ++level) {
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
    return tasks;
}

void add_outcome(decoder_counts *c, const trial_outcome &t)
{
    ++c->results[t.result];
    c->blocks_decoded += t.blocks.decoded;
    c->blocks_wrong += t.blocks.wrong;
    c->blocks_misplaced += t.blocks.misplaced;
    if (t.result == TRIAL_EXACT || t.result == TRIAL_WRONG) // decode_status::ok
        c->blocks_wrong_in_recovered += t.blocks.wrong + t.blocks.misplaced;
}

void add_counts(decoder_counts *to, const decoder_counts &from)
{
    for (int32_t k = 0; k < TRIAL_RESULTS; ++k)
        to->results[k] += from.results[k];
    to->blocks_decoded += from.blocks_decoded;
    to->blocks_wrong += from.blocks_wrong;
    to->blocks_misplaced += from.blocks_misplaced;
    to->blocks_wrong_in_recovered += from.blocks_wrong_in_recovered;
}

// Runs a task at every point that needs its trial: one damaged copy a point,
// read by each decoder, the outcomes added to tally (SWEEP_DECODERS a point).
void run_task(const run_plan &plan, const task &t, sweep_workspace *ws, decoder_counts *tally)
{
    const uint64_t s = trial_seed(plan.seed, t.kind, t.level, t.trial);
    const size_t length = encode_trial(ws, t.level, plan.size, s);
    for (size_t i = 0; i < plan.count; ++i) {
        const sweep_point &p = plan.points[i];
        if (p.kind != t.kind || p.level != t.level || t.trial < p.trials || t.trial >= plan.target[i])
            continue;
        const size_t damaged = send_trial(ws, length, p.kind, p.level, p.rate, s);
        for (const int32_t d : *plan.decoders)
            add_outcome(&tally[i * SWEEP_DECODERS + static_cast<size_t>(d)],
                        read_trial(ws, damaged, d, p.level, plan.size, shifts_words(p.kind)));
    }
}

// One thread: takes the next task until none is left, with buffers of its own.
void work(const run_plan &plan, std::atomic<size_t> *next, decoder_counts *tally)
{
    sweep_workspace ws;
    sweep_workspace_init(&ws);
    for (;;) {
        const size_t k = next->fetch_add(1, std::memory_order_relaxed);
        if (k >= plan.tasks->size())
            break;
        run_task(plan, (*plan.tasks)[k], &ws, tally);
    }
}

// Adds each thread's counts to the points, which now hold their targets' trials.
void merge_tallies(sweep_point *points, const int64_t *target, size_t count,
                   const std::vector<std::vector<decoder_counts>> &tallies)
{
    for (size_t i = 0; i < count; ++i) {
        for (const std::vector<decoder_counts> &tally : tallies)
            for (int32_t d = 0; d < SWEEP_DECODERS; ++d)
                add_counts(&points[i].by[d], tally[i * SWEEP_DECODERS + static_cast<size_t>(d)]);
        points[i].trials = std::max(points[i].trials, target[i]);
    }
}

} // namespace

void extend_points(sweep_point *points, const int64_t *target, size_t count, uint32_t size, uint64_t seed,
                   int32_t threads, const std::vector<int32_t> &decoders)
{
    const std::vector<task> tasks = plan_tasks(points, target, count);
    if (tasks.empty())
        return;
    threads = std::clamp(threads, 1, static_cast<int32_t>(std::min<size_t>(tasks.size(), SWEEP_MAX_THREADS)));
    const run_plan plan{points, target, count, size, seed, &decoders, &tasks};

    std::atomic<size_t> next{0};
    // Each thread's counts, SWEEP_DECODERS a point.
    std::vector<std::vector<decoder_counts>> tallies(static_cast<size_t>(threads),
                                                     std::vector<decoder_counts>(count * SWEEP_DECODERS));
    std::vector<std::thread> pool;
    for (int32_t t = 1; t < threads; ++t) {
        try {
            pool.emplace_back(work, std::cref(plan), &next, tallies[static_cast<size_t>(t)].data());
        } catch (const std::system_error &) {
            break; // no more threads: those running take the trials left
        }
    }
    work(plan, &next, tallies[0].data());
    for (std::thread &t : pool)
        t.join();
    merge_tallies(points, target, count, tallies);
}

} // namespace vantor
