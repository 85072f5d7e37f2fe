// vantor-sweep: measures how often a file comes back through encoder,
// channel and decoder, beside what the codes' parameters predict, and writes
// the numbers as CSV files and a table.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/cli.h"
#include "digest/sha256.h"
#include "driver/run_state.h"
#include "output/output.h"
#include "sweep/main_options.h"
#include "sweep/report.h"
#include "sweep/sweep.h"
#include "sweep/theory.h"
#include "text/printable.h"

using namespace vantor;
using namespace vantor::sweeper;

namespace {

// Declared apart from its definition to carry the attribute, which lets the compiler check the
// arguments from the third on against the format in the second.
void progress(const options &opt, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Writes to standard error, as standard output carries the table. --quiet silences these lines but
// not the error messages, which are printed directly.
void progress(const options &opt, const char *format, ...)
{
    if (opt.quiet)
        return;
    fputs("vantor-sweep: ", stderr);
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputs("\n", stderr);
}

bool write_text(const options &opt, const std::string &name, const std::string &text)
{
    const std::string path = opt.output + "/" + name;
    int error_number = 0;
    const output_policy policy{.replace = true, .protect = nullptr, .named_temporary = false};
    if (write_output_file(path.c_str(), reinterpret_cast<const uint8_t *>(text.data()), text.size(), &policy,
                          &error_number) != OUTPUT_WRITTEN) {
        fprintf(stderr, "vantor-sweep: cannot write %s: %s\n", printable(path).c_str(), strerror(error_number));
        return false;
    }
    return true;
}

// The output directory exists; else says so.
bool output_is_directory(const options &opt)
{
    struct stat st;
    // stat follows symbolic links, so a link to a directory is accepted. main asks this before the
    // sweep, so a mistyped name does not cost a long run; whether files can be created there shows
    // with the first write.
    if (stat(opt.output.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        fprintf(stderr, "vantor-sweep: %s: not a directory\n", printable(opt.output).c_str());
        return false;
    }
    return true;
}

void announce(const options &opt)
{
    // "strict decoder", "strict and soft decoders", "strict, soft and soft-no-list decoders".
    std::string decoders;
    const size_t n = opt.decoders.size();
    for (size_t i = 0; i < n; ++i)
        decoders += std::string(i == 0 ? "" : i + 1 < n ? ", " : " and ") + decoder_name(opt.decoders[i]);
    decoders += n == 1 ? " decoder" : " decoders";
    progress(opt, "%d threads, files of %u bytes, seed %llu, %s", opt.threads, opt.size,
             static_cast<unsigned long long>(opt.seed), decoders.c_str());
}

// What the sweeps came to so far.
struct sweep_results {
    std::vector<level_row> rows;     // one a level
    std::vector<sweep_point> shares; // the points of slips among unreadable words
    int64_t wrong_files;             // reported as recovered, over every kind, level and decoder
    bool written;                    // every result file so far
};

// The rates of a kind: those given, else the default range (the default
// shares for slips among unreadable words).
std::vector<double> grid_of(const options &opt, const sweep_range &range)
{
    std::vector<double> grid = opt.rates[range.kind];
    if (!grid.empty())
        return grid;
    if (range.kind == SWEEP_SLIPS_ERASURES)
        return std::vector<double>(std::begin(DEFAULT_SHARES), std::end(DEFAULT_SHARES));
    return log_spaced(range.low, range.high, opt.points);
}

// Condenses a kind's points into the row of each level, one summary for each decoder. It adds to
// wrong_files, so it must run once for a kind; a second call would count the same files again.
void summarize_kind(const options &opt, int32_t kind, const std::vector<sweep_point> &points,
                    const inner_pattern_table &table, sweep_results *results)
{
    const auto runs = [&opt](int32_t d) {
        return std::find(opt.decoders.begin(), opt.decoders.end(), d) != opt.decoders.end();
    };
    // Comparing soft with soft-no-list past the latter's cliff needs the counts of both decoders.
    // When one did not run, soft_past_no_list stays as empty_row made it, and the report has no
    // columns for it.
    const bool list_beside = runs(DECODER_SOFT) && runs(DECODER_NO_LIST);
    for (level_row &row : results->rows) {
        row.has[kind] = true;
        for (const int32_t d : opt.decoders) {
            row.summary[kind][d] = summarize_level(points, kind, row.level, d, opt.size, &table);
            results->wrong_files += row.summary[kind][d].wrong;
        }
        if (list_beside)
            row.soft_past_no_list[kind] =
                blocks_past_cliff(points, kind, row.level, DECODER_SOFT, DECODER_NO_LIST, opt.size);
    }
}

// The kind's points file, and for the kinds the theory covers, its theory
// file over the default range and the rates given.
void write_kind_files(const options &opt, const sweep_range &range, const std::vector<double> &grid,
                      const std::vector<sweep_point> &points, const inner_pattern_table &table, bool *written)
{
    const std::string csv = range.kind == SWEEP_SLIPS_ERASURES
                                ? shares_csv(points, opt.decoders, opt.size)
                                : points_csv(points, range.kind, opt.decoders, &table, opt.size);
    *written = *written && write_text(opt, std::string(range.name) + ".csv", csv);
    if (shifts_words(range.kind))
        return;
    const double low = std::min(range.low, grid.front());
    const double high = std::max(range.high, grid.back());
    *written = *written && write_text(opt, std::string(range.name) + "-theory.csv",
                                      theory_csv(opt.levels, range.kind, low, high, THEORY_POINTS, &table, opt.size));
}

void sweep_one_kind(const options &opt, const sweep_config &config, const sweep_range &range,
                    const inner_pattern_table &table, sweep_results *results)
{
    const std::vector<double> grid = grid_of(opt, range);
    sweep_config kind_config = config;
    if ((slip_kind(range.kind) || range.kind == SWEEP_SLIPS_ERASURES) && opt.slip_trials > 0)
        kind_config.trials = opt.slip_trials;
    const bool shares = range.kind == SWEEP_SLIPS_ERASURES;
    if (shares) {
        // The shares are where they are measured, with no cliff to search.
        if (opt.share_trials > 0)
            kind_config.trials = opt.share_trials;
        kind_config.cliff_trials = 0;
    }
    sweep_timing timing;
    const std::vector<sweep_point> points = run_sweep(kind_config, range.kind, grid, &timing);
    if (shares)
        progress(opt, "%s: %zu shares x %zu levels, %lld trials each, in %.0f s", range.title, grid.size(),
                 opt.levels.size(), static_cast<long long>(kind_config.trials), timing.grid_seconds);
    else
        progress(opt,
                 "%s: %zu rates x %zu levels, %lld trials each, in %.0f s; %zu rates added and the cliffs' trials "
                 "raised to %lld in %.0f s",
                 range.title, grid.size(), opt.levels.size(), static_cast<long long>(kind_config.trials),
                 timing.grid_seconds, timing.rates_added, static_cast<long long>(opt.cliff_trials),
                 timing.cliff_seconds);
    summarize_kind(opt, range.kind, points, table, results);
    write_kind_files(opt, range, grid, points, table, &results->written);
    if (shares)
        results->shares = points;
}

// Every kind asked for, in the order of `ranges`.
sweep_results sweep_kinds(const options &opt, const inner_pattern_table &table)
{
    const sweep_config config{.levels = opt.levels,
                              .decoders = opt.decoders,
                              .trials = opt.trials,
                              .cliff_trials = opt.cliff_trials,
                              .refine = opt.refine,
                              .resolution = opt.resolution,
                              .size = opt.size,
                              .threads = opt.threads,
                              .seed = opt.seed};
    sweep_results results{{}, {}, 0, true};
    for (const int32_t level : opt.levels)
        results.rows.push_back(empty_row(level));
    for (const sweep_range &range : ranges)
        if (opt.kinds[range.kind])
            sweep_one_kind(opt, config, range, table, &results);
    return results;
}

// The burst search for every level and decoder, each on a thread of its own.
void search_bursts(const options &opt, sweep_results *results)
{
    std::vector<std::thread> searches;
    for (level_row &row : results->rows)
        for (const int32_t d : opt.decoders) {
            const auto search = [&opt, &row, d] {
                sweep_workspace ws;
                sweep_workspace_init(&ws);
                row.burst[d] = longest_erased_burst(&ws, row.level, opt.size, opt.seed, d);
            };
            try {
                searches.emplace_back(search);
            } catch (const std::system_error &) {
                search(); // no thread for it: here
            }
        }
    for (std::thread &t : searches)
        t.join();
    results->written = results->written && write_text(opt, "bursts.csv", bursts_csv(results->rows, opt.decoders));
}

// table.md, also on standard output, and the blocks past the cliffs as
// progress lines.
void write_tables(const options &opt, sweep_results *results)
{
    const std::string md = table_markdown(results->rows, opt.decoders, opt.size, results->shares);
    results->written = results->written && write_text(opt, "table.md", md);
    fputs(md.c_str(), stdout);
    const std::string blocks = blocks_summary(results->rows, opt.decoders);
    for (size_t from = 0, to; from < blocks.size(); from = to + 1) {
        to = blocks.find('\n', from);
        progress(opt, "%s", blocks.substr(from, to - from).c_str());
    }
}

int wrong_status(int64_t wrong_files)
{
    if (wrong_files == 0)
        return 0;
    fprintf(stderr, "vantor-sweep: %lld wrong %s reported as recovered\n", static_cast<long long>(wrong_files),
            wrong_files == 1 ? "file was" : "files were");
    return EXIT_WRONG_FILE;
}

int exit_status(const sweep_results &results)
{
    if (!results.written)
        return EXIT_OUTPUT;
    return wrong_status(results.wrong_files);
}

// The SHA-256 of the file of the trial being read on this thread, for the
// reader's check of a candidate file.
thread_local std::string trial_digest;

bool same_digest(const uint8_t *data, size_t size, void *expected)
{
    return sha256_hex(data, size) == *static_cast<const std::string *>(expected);
}

// The reader's options of every campaign trial: the decoder's defaults,
// and with --digest a check of each candidate file against the file's
// SHA-256, as vantor-decode --expect-sha256 does.
campaign_reader_setup campaign_setup(const options &opt)
{
    if (!opt.digest)
        return nullptr;
    return [](reader_options *options, const uint8_t *data, uint32_t size) {
        trial_digest = sha256_hex(data, size);
        options->check = same_digest;
        options->check_context = &trial_digest;
    };
}

// --campaign with --trial: the trial, what the reader made of it, and the
// exit status.
int describe_trial(const options &opt)
{
    const campaign_trial t = plan_campaign_trial(opt.campaign, opt.seed, opt.trial);
    sweep_workspace ws;
    sweep_workspace_init(&ws);
    const trial_outcome outcome = run_campaign_trial(&ws, t, campaign_setup(opt));
    static const char *const results[TRIAL_RESULTS] = {"exact", "refused", "no stream", "wrong"};
    const reader_result &r = *ws.result;
    fputs(campaign_trial_text(t).c_str(), stdout);
    printf(
        "result: %s; slips repaired %d, blocks failed %d, blocks decoded %d, of them wrong %d and from another "
        "block's words %d\n",
        results[outcome.result], r.slips_repaired, r.blocks_failed, outcome.blocks.decoded, outcome.blocks.wrong,
        outcome.blocks.misplaced);
    return wrong_status(outcome.result == TRIAL_WRONG ? 1 : 0);
}

int run_campaign_of(const options &opt)
{
    if (opt.trial >= 0)
        return describe_trial(opt);
    const auto started = std::chrono::steady_clock::now();
    const campaign_config config{opt.campaign, opt.trials, opt.seed, opt.threads, campaign_setup(opt)};
    const campaign_results results = run_campaign(config);
    fputs(campaign_table(opt.campaign, opt.seed, results).c_str(), stdout);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    progress(opt, "campaign %s: %lld trials on %d threads in %.0f s", campaign_name(opt.campaign),
             static_cast<long long>(opt.trials), opt.threads, seconds);
    return wrong_status(static_cast<int64_t>(results.wrong_trials.size()));
}

} // namespace

int main(int argc, char **argv)
{
    // A file-size limit cuts a write short with EFBIG, which is reported.
    signal(SIGXFSZ, SIG_IGN);
    options opt;
    const int parsed = parse_options(argc, argv, &opt);
    if (parsed != OPTION_TAKEN)
        return parsed;
    if (opt.campaign >= 0)
        return run_campaign_of(opt);
    if (!output_is_directory(opt))
        return EXIT_OUTPUT;

    const auto started = std::chrono::steady_clock::now();
    inner_pattern_table table;
    build_inner_pattern_table(&table);
    announce(opt);
    sweep_results results = sweep_kinds(opt, table);
    if (opt.bursts)
        search_bursts(opt, &results);
    write_tables(opt, &results);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    progress(opt, "done in %.0f s", seconds);
    return exit_status(results);
}
