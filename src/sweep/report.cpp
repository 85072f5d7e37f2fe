#include "sweep/report.h"

#include <cstdarg>
#include <cstdio>

#include "driver/run_state.h"

namespace vantor {

namespace {

std::string format(const char *format, ...) __attribute__((format(printf, 1, 2)));

std::string format(const char *format, ...)
{
    char buffer[256];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

std::string percent(double rate) { return format("%.3g %%", 100.0 * rate); }

int32_t argument_of(int32_t level) { return redundancy_levels[level].argument; }
int32_t parity_of(int32_t level) { return redundancy_levels[level].parity_count; }

long long ll(int64_t v) { return static_cast<long long>(v); }

std::string thousands(int64_t v)
{
    const std::string digits = std::to_string(v);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0 && digits[i - 1] != '-')
            out += ',';
        out += digits[i];
    }
    return out;
}

} // namespace

std::string points_csv(const std::vector<sweep_point> &points, const inner_pattern_table *table, uint32_t size)
{
    std::string csv = "level,parity,blocks,size,rate,trials,exact,refused,no_stream,wrong,exact_share,theory_exact,"
                      "theory_block_failure,theory_word_erased,theory_word_wrong\n";
    for (const sweep_point &p : points) {
        const theory_point t = sweep_theory(table, p.kind, p.level, size, p.rate);
        csv += format("%d,%d,%d,%u,%.6g,%lld,%lld,%lld,%lld,%lld,%.6g,%.6g,%.6g,%.6g,%.6g\n", argument_of(p.level),
                      parity_of(p.level), sweep_blocks(p.level, size), size, p.rate, ll(p.trials),
                      ll(p.counts[TRIAL_EXACT]), ll(p.counts[TRIAL_REFUSED]), ll(p.counts[TRIAL_NO_STREAM]),
                      ll(p.counts[TRIAL_WRONG]), static_cast<double>(p.counts[TRIAL_EXACT]) / static_cast<double>(p.trials),
                      t.file_exact, t.block_failure, t.data_word.erased, t.data_word.wrong);
    }
    return csv;
}

std::string theory_csv(const std::vector<int32_t> &levels, int32_t kind, double low, double high, int32_t count,
                       const inner_pattern_table *table, uint32_t size)
{
    std::string csv = "level,parity,blocks,size,rate,word_correct,word_wrong,word_erased,block_failure,file_exact\n";
    for (const int32_t level : levels)
        for (const double rate : log_spaced(low, high, count)) {
            const theory_point t = sweep_theory(table, kind, level, size, rate);
            csv += format("%d,%d,%d,%u,%.6g,%.6g,%.6g,%.6g,%.6g,%.6g\n", argument_of(level), parity_of(level),
                          sweep_blocks(level, size), size, rate, t.data_word.correct, t.data_word.wrong, t.data_word.erased,
                          t.block_failure, t.file_exact);
        }
    return csv;
}

std::string bursts_csv(const std::vector<level_row> &rows)
{
    std::string csv = "level,parity,longest_unreadable_burst\n";
    for (const level_row &row : rows)
        csv += format("%d,%d,%d\n", argument_of(row.level), parity_of(row.level), row.burst);
    return csv;
}

std::string table_markdown(const std::vector<level_row> &rows, uint32_t size)
{
    std::string md = "| Level | Parity symbols a block | Blocks | Digit errors: all exact up to | Theory: 99 % up to | "
                     "Word erasures: all exact up to | Theory: 99 % up to | Longest unreadable burst in a block | "
                     "Wrong files reported as recovered |\n"
                     "|---|---|---|---|---|---|---|---|---|\n";
    for (const level_row &row : rows) {
        md += format("| %d | %d | %d |", argument_of(row.level), parity_of(row.level), sweep_blocks(row.level, size));
        for (int32_t kind = 0; kind < 2; ++kind) {
            const level_summary &s = row.summary[kind];
            if (!row.has[kind])
                md += " – | – |";
            else if (s.exact_up_to == 0.0)
                md += format(" below the lowest rate | %s |", percent(s.theory_99).c_str());
            else
                md += format(" %s (%lld trials) | %s |", percent(s.exact_up_to).c_str(), ll(s.exact_trials),
                             percent(s.theory_99).c_str());
        }
        md += row.burst >= 0 ? format(" %d words |", row.burst) : std::string(" – |");
        std::string wrong;
        for (int32_t kind = 0; kind < 2; ++kind)
            if (row.has[kind])
                wrong += format("%s%lld of %s %s", wrong.empty() ? " " : "; ", ll(row.summary[kind].wrong),
                                thousands(row.summary[kind].trials).c_str(),
                                kind == SWEEP_DIGIT_ERRORS ? "(digit errors)" : "(erasures)");
        md += wrong + " |\n";
    }
    return md;
}

} // namespace vantor
