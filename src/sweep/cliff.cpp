#include "sweep/cliff.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace vantor {

namespace {

// A sweep under way: its points and the trials wanted at each of them.
struct sweep_run {
    const sweep_config *config;
    int32_t kind;
    std::vector<sweep_point> points;
    std::vector<int64_t> target;
};

void extend(sweep_run *run)
{
    const sweep_config &c = *run->config;
    extend_points(run->points.data(), run->target.data(), run->points.size(), c.size, c.seed, c.threads, c.decoders);
}

void sort_points(std::vector<sweep_point> *points)
{
    std::sort(points->begin(), points->end(), [](const sweep_point &a, const sweep_point &b) {
        return a.level != b.level ? a.level < b.level : a.rate < b.rate;
    });
}

// Every level at every rate of the grid, config.trials trials each.
void run_grid(sweep_run *run, const std::vector<double> &grid)
{
    for (const int32_t level : run->config->levels)
        for (const double rate : grid)
            run->points.push_back(sweep_point{run->kind, level, rate, 0, {}});
    run->target.assign(run->points.size(), run->config->trials);
    extend(run);
}

struct rate_span {
    double low;
    double high;
};

// A decoder's cliff at a level among the first `grid_points` points (the
// grid, whose points of a level follow each other in rate order): from the
// last rate with every file exact, before the first with a failure, to the
// first rate from that failure on with no file exact (`highest` if none).
// False when no trial failed, or one failed at the lowest rate.
bool decoder_cliff(const std::vector<sweep_point> &points, size_t grid_points, int32_t level, int32_t decoder,
                   double highest, rate_span *span)
{
    double last_exact = 0.0;
    double first_lost = 0.0;
    bool failed = false;
    for (size_t i = 0; i < grid_points; ++i) {
        const sweep_point &p = points[i];
        if (p.level != level)
            continue;
        if (!failed && all_exact(p, decoder))
            last_exact = p.rate;
        else
            failed = true;
        if (failed && p.by[decoder].results[TRIAL_EXACT] == 0 && first_lost == 0.0)
            first_lost = p.rate;
    }
    if (!failed || last_exact == 0.0)
        return false;
    *span = rate_span{last_exact, first_lost == 0.0 ? highest : first_lost};
    return true;
}

// A level's cliff: from the lowest last rate with every file exact to the
// highest first rate with none, over the decoders; low is 0 when no decoder
// has a cliff there.
rate_span level_cliff(const sweep_run &run, size_t grid_points, int32_t level, double highest)
{
    rate_span cliff{0.0, 0.0};
    for (const int32_t d : run.config->decoders) {
        rate_span span{};
        if (!decoder_cliff(run.points, grid_points, level, d, highest, &span))
            continue;
        cliff.low = cliff.low == 0.0 ? span.low : std::min(cliff.low, span.low);
        cliff.high = std::max(cliff.high, span.high);
    }
    return cliff;
}

// Raises the grid rates of a level's cliff to the cliff's trials and adds
// config.refine rates to it, each halving (on a log scale) the widest gap
// between its rates. The added points get their targets from the caller.
void refine_cliff(sweep_run *run, size_t grid_points, int32_t level, const rate_span &cliff)
{
    const sweep_config &config = *run->config;
    std::vector<double> rates;
    for (size_t i = 0; i < grid_points; ++i) {
        const sweep_point &p = run->points[i];
        if (p.level == level && p.rate >= cliff.low && p.rate <= cliff.high) {
            rates.push_back(p.rate);
            run->target[i] = config.cliff_trials;
        }
    }
    for (int32_t k = 0; k < config.refine && rates.size() >= 2; ++k) {
        size_t widest = 0;
        for (size_t i = 1; i + 1 < rates.size(); ++i)
            if (rates[i + 1] / rates[i] > rates[widest + 1] / rates[widest])
                widest = i;
        const double rate = std::sqrt(rates[widest] * rates[widest + 1]);
        rates.insert(rates.begin() + static_cast<std::ptrdiff_t>(widest) + 1, rate);
        run->points.push_back(sweep_point{run->kind, level, rate, 0, {}});
    }
}

// Every level's cliff refined and run with the cliff's trials.
void run_cliffs(sweep_run *run, double highest)
{
    const size_t grid_points = run->points.size();
    for (const int32_t level : run->config->levels) {
        const rate_span cliff = level_cliff(*run, grid_points, level, highest);
        if (cliff.low != 0.0)
            refine_cliff(run, grid_points, level, cliff);
    }
    run->target.resize(run->points.size(), run->config->cliff_trials);
    extend(run);
}

// Where a decoder's exact files end at a level among the first `existing`
// points (ordered by level and rate): the last point before the first one
// with a failure, and that one; `existing` for either when there is none.
struct exact_edge {
    size_t last_exact;
    size_t first_failed;
};

exact_edge find_edge(const std::vector<sweep_point> &points, size_t existing, int32_t level, int32_t decoder)
{
    exact_edge edge{existing, existing};
    for (size_t i = 0; i < existing; ++i) {
        if (points[i].level != level)
            continue;
        if (!all_exact(points[i], decoder)) {
            edge.first_failed = i;
            break;
        }
        edge.last_exact = i;
    }
    return edge;
}

// Adds a point at `rate` with the cliff's trials, unless one added this
// round (for another decoder) has it already.
void add_rate(sweep_run *run, size_t existing, int32_t level, double rate)
{
    for (size_t i = existing; i < run->points.size(); ++i)
        if (run->points[i].level == level && run->points[i].rate == rate)
            return;
    run->points.push_back(sweep_point{run->kind, level, rate, 0, {}});
    run->target.push_back(run->config->cliff_trials);
}

// What one decoder at a level still needs: its last rate with every file
// exact raised to the cliff's trials, or else, while its first failure lies
// more than the resolution above that rate, the rate halfway between (on a
// log scale) added. Returns whether it asked for trials.
bool pin_decoder(sweep_run *run, size_t existing, int32_t level, int32_t decoder)
{
    const sweep_config &config = *run->config;
    const exact_edge edge = find_edge(run->points, existing, level, decoder);
    if (edge.last_exact == existing)
        return false;
    const sweep_point &last = run->points[edge.last_exact];
    if (last.trials < config.cliff_trials) {
        run->target[edge.last_exact] = config.cliff_trials;
        return true;
    }
    if (config.resolution <= 1.0 || edge.first_failed == existing ||
        run->points[edge.first_failed].rate <= last.rate * config.resolution)
        return false;
    const double rate = std::sqrt(last.rate * run->points[edge.first_failed].rate);
    add_rate(run, existing, level, rate);
    return true;
}

// One round of pin_decoder over the levels and decoders, with the points
// sorted and every target cleared first; returns whether any trials are
// wanted.
bool pin_round(sweep_run *run)
{
    sort_points(&run->points);
    const size_t existing = run->points.size();
    run->target.assign(existing, 0);
    bool more = false;
    for (const int32_t level : run->config->levels)
        for (const int32_t d : run->config->decoders)
            if (pin_decoder(run, existing, level, d))
                more = true;
    return more;
}

double seconds_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

} // namespace

std::vector<double> log_spaced(double low, double high, int32_t count)
{
    std::vector<double> rates;
    rates.reserve(static_cast<size_t>(std::max(count, 0)));
    for (int32_t i = 0; i < count; ++i)
        rates.push_back(count == 1 ? low : low * std::pow(high / low, static_cast<double>(i) / (count - 1)));
    return rates;
}

std::vector<sweep_point> run_sweep(const sweep_config &config, int32_t kind, const std::vector<double> &grid,
                                   sweep_timing *timing)
{
    using clock = std::chrono::steady_clock;
    const auto started = clock::now();
    sweep_run run{&config, kind, {}, {}};
    run_grid(&run, grid);
    const auto grid_done = clock::now();
    timing->grid_seconds = seconds_between(started, grid_done);
    timing->rates_added = 0;

    if (config.cliff_trials > 0) {
        const size_t grid_points = run.points.size();
        run_cliffs(&run, grid.empty() ? 0.0 : grid.back());
        // The last rate before a decoder's first failure at a level is what
        // the summary reports: it too gets the cliff's trials, and the first
        // failure is pinned down to the resolution.
        while (pin_round(&run))
            extend(&run);
        timing->rates_added = run.points.size() - grid_points;
    }
    timing->cliff_seconds = seconds_between(grid_done, clock::now());
    sort_points(&run.points);
    return run.points;
}

} // namespace vantor
