#include "sweep/report.h"

#include <cstdarg>
#include <cstdio>

#include "driver/run_state.h"
#include "format/format.h"

namespace vantor {

namespace {

std::string format(const char *format, ...) __attribute__((format(printf, 1, 2)));

std::string format(const char *format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

std::string percent(double rate) { return format("%.3g %%", 100.0 * rate); }

int32_t argument_of(int32_t level) { return redundancy_levels[level].argument; }
int32_t parity_of(int32_t level) { return LEVEL_PARITY[level]; }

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

const char *kind_name(int32_t kind)
{
    switch (kind) {
    case SWEEP_DIGIT_ERRORS: return "digit errors";
    case SWEEP_WORD_ERASURES: return "erasures";
    case SWEEP_LOST_WORDS: return "lost words";
    default: return "inserted words";
    }
}

// A rate per word of a kind that shifts words: slips are rare, so no percent.
std::string per_word(double rate) { return format("%.3g", rate); }

void add_totals(block_totals *to, const block_totals &from)
{
    to->sent += from.sent;
    to->decoded += from.decoded;
    to->wrong += from.wrong;
    to->misplaced += from.misplaced;
    to->wrong_in_recovered += from.wrong_in_recovered;
}

} // namespace

std::string points_csv(const std::vector<sweep_point> &points, int32_t kind, const std::vector<int32_t> &decoders,
                       const inner_pattern_table *table, uint32_t size)
{
    const bool slips = slip_kind(kind);
    std::string csv =
        "level,decoder,parity,blocks,size,rate,trials,exact,refused,no_stream,wrong,exact_share,"
        "blocks_decoded,blocks_wrong,blocks_misplaced,blocks_wrong_in_recovered,theory_exact,"
        "theory_block_failure,theory_word_erased,theory_word_wrong";
    csv += slips ? ",no_slip\n" : "\n";
    // The points come ordered by level and rate: each level's run of
    // points, once for each decoder.
    for (size_t from = 0; from < points.size();) {
        size_t to = from;
        while (to < points.size() && points[to].level == points[from].level)
            ++to;
        for (const int32_t d : decoders)
            for (size_t i = from; i < to; ++i) {
                const sweep_point &p = points[i];
                const decoder_counts &c = p.by[d];
                csv += format("%d,%s,%d,%d,%u,%.6g,%lld,%lld,%lld,%lld,%lld,%.6g,%lld,%lld,%lld,%lld,",
                              argument_of(p.level), decoder_name(d), parity_of(p.level), sweep_blocks(p.level, size),
                              size, p.rate, ll(p.trials), ll(c.results[TRIAL_EXACT]), ll(c.results[TRIAL_REFUSED]),
                              ll(c.results[TRIAL_NO_STREAM]), ll(c.results[TRIAL_WRONG]),
                              static_cast<double>(c.results[TRIAL_EXACT]) / static_cast<double>(p.trials),
                              ll(c.blocks_decoded), ll(c.blocks_wrong), ll(c.blocks_misplaced),
                              ll(c.blocks_wrong_in_recovered));
                if (slips) {
                    csv += format(",,,,%.6g\n", no_slip_share(p.level, size, p.rate));
                } else {
                    const theory_point t = sweep_theory(table, p.kind, p.level, size, p.rate);
                    csv += format("%.6g,%.6g,%.6g,%.6g\n", t.file_exact, t.block_failure, t.data_word.erased,
                                  t.data_word.wrong);
                }
            }
        from = to;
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
                          sweep_blocks(level, size), size, rate, t.data_word.correct, t.data_word.wrong,
                          t.data_word.erased, t.block_failure, t.file_exact);
        }
    return csv;
}

std::string bursts_csv(const std::vector<level_row> &rows, const std::vector<int32_t> &decoders)
{
    std::string csv = "level,parity,decoder,longest_unreadable_burst\n";
    for (const level_row &row : rows)
        for (const int32_t d : decoders)
            csv += format("%d,%d,%s,%d\n", argument_of(row.level), parity_of(row.level), decoder_name(d), row.burst[d]);
    return csv;
}

namespace {

std::string limits_table(const std::vector<level_row> &rows, const std::vector<int32_t> &decoders,
                         const bool ran[SWEEP_DECODERS], bool both, uint32_t size)
{
    std::string md =
        "| Level | Parity symbols a block | Blocks | Digit errors: all exact up to, strict | soft | "
        "soft / strict | Theory (strict): 99 % up to | Word erasures: all exact up to, strict | soft | "
        "soft / strict | Theory (strict): 99 % up to | Longest unreadable burst in a block: strict | "
        "soft | Wrong files reported as recovered |\n"
        "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    for (const level_row &row : rows) {
        md += format("| %d | %d | %d |", argument_of(row.level), parity_of(row.level), sweep_blocks(row.level, size));
        for (const int32_t kind : {SWEEP_DIGIT_ERRORS, SWEEP_WORD_ERASURES}) {
            const level_summary *s = row.summary[kind];
            for (int32_t d = 0; d < SWEEP_DECODERS; ++d)
                if (!row.has[kind] || !ran[d])
                    md += " – |";
                else if (s[d].exact_up_to == 0.0)
                    md += " below the lowest rate |";
                else
                    md += format(" %s (%lld trials) |", percent(s[d].exact_up_to).c_str(), ll(s[d].exact_trials));
            const double strict = s[DECODER_STRICT].exact_up_to;
            const double soft = s[DECODER_SOFT].exact_up_to;
            md += row.has[kind] && both && strict > 0.0 && soft > 0.0 ? format(" %.2f |", soft / strict)
                                                                      : std::string(" – |");
            md += row.has[kind] ? format(" %s |", percent(s[DECODER_STRICT].theory_99).c_str()) : std::string(" – |");
        }
        for (int32_t d = 0; d < SWEEP_DECODERS; ++d)
            md += ran[d] && row.burst[d] >= 0 ? format(" %d words |", row.burst[d]) : std::string(" – |");
        std::string wrong;
        for (int32_t kind = SWEEP_DIGIT_ERRORS; kind <= SWEEP_WORD_ERASURES; ++kind) {
            if (!row.has[kind])
                continue;
            wrong += wrong.empty() ? " " : "; ";
            for (size_t i = 0; i < decoders.size(); ++i)
                wrong += format("%s%s %lld", i > 0 ? ", " : "", decoder_name(decoders[i]),
                                ll(row.summary[kind][decoders[i]].wrong));
            wrong += format(" of %s (%s)", thousands(row.summary[kind][decoders[0]].trials).c_str(), kind_name(kind));
        }
        md += (wrong.empty() ? " –" : wrong) + " |\n";
    }
    return md;
}

std::string slips_table(const std::vector<level_row> &rows, const std::vector<int32_t> &decoders, uint32_t size)
{
    std::string md =
        "| Damage | Decoder | Level | Blocks | Stream words | All exact up to (rate a word) | "
        "Half come back at | No slip in the stream: 99 % up to | Trials | Exact | Refused | No stream | "
        "Wrong files reported as recovered |\n"
        "|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    for (const int32_t kind : {SWEEP_LOST_WORDS, SWEEP_INSERTED_WORDS})
        for (const int32_t d : decoders)
            for (const level_row &row : rows) {
                if (!row.has[kind])
                    continue;
                const level_summary &s = row.summary[kind][d];
                const int32_t blocks = sweep_blocks(row.level, size);
                const std::string exact =
                    s.exact_up_to == 0.0
                        ? std::string("below the lowest rate")
                        : format("%s (%lld trials)", per_word(s.exact_up_to).c_str(), ll(s.exact_trials));
                const std::string half = s.half_at_lowest     ? std::string("at or below the lowest rate")
                                         : s.half_rate == 0.0 ? std::string("above the highest rate")
                                                              : per_word(s.half_rate);
                md += format("| %s | %s | %d | %d | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", kind_name(kind),
                             decoder_name(d), argument_of(row.level), blocks,
                             thousands(static_cast<int64_t>(stream_word_count(blocks))).c_str(), exact.c_str(),
                             half.c_str(), per_word(s.no_slip_99).c_str(), thousands(s.trials).c_str(),
                             thousands(s.results[TRIAL_EXACT]).c_str(), thousands(s.results[TRIAL_REFUSED]).c_str(),
                             thousands(s.results[TRIAL_NO_STREAM]).c_str(), thousands(s.wrong).c_str());
            }
    return md;
}

std::string blocks_table(const std::vector<level_row> &rows, const std::vector<int32_t> &decoders)
{
    std::string md =
        "| Damage | Decoder | Level | Blocks sent | Decoded | Wrong | From another block's words | "
        "Wrong in files reported as recovered | Past the cliff: sent | decoded | wrong | wrong / decoded |\n"
        "|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    auto line = [&](const char *damage, int32_t d, const std::string &level, const block_totals &all,
                    const block_totals &past) {
        const std::string share =
            past.decoded > 0 ? format("%.3g", static_cast<double>(past.wrong) / static_cast<double>(past.decoded))
                             : std::string("–");
        md += format("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", damage, decoder_name(d),
                     level.c_str(), thousands(all.sent).c_str(), thousands(all.decoded).c_str(),
                     thousands(all.wrong).c_str(), thousands(all.misplaced).c_str(),
                     thousands(all.wrong_in_recovered).c_str(), thousands(past.sent).c_str(),
                     thousands(past.decoded).c_str(), thousands(past.wrong).c_str(), share.c_str());
    };
    for (int32_t kind = 0; kind < SWEEP_KINDS; ++kind)
        for (const int32_t d : decoders) {
            block_totals all{};
            block_totals past{};
            bool any = false;
            for (const level_row &row : rows) {
                if (!row.has[kind])
                    continue;
                const level_summary &s = row.summary[kind][d];
                line(kind_name(kind), d, std::to_string(argument_of(row.level)), s.blocks, s.past_cliff);
                add_totals(&all, s.blocks);
                add_totals(&past, s.past_cliff);
                any = true;
            }
            if (any && rows.size() > 1)
                line(kind_name(kind), d, "all", all, past);
        }
    return md;
}

} // namespace

std::string table_markdown(const std::vector<level_row> &rows, const std::vector<int32_t> &decoders, uint32_t size)
{
    bool ran[SWEEP_DECODERS] = {false, false};
    for (const int32_t d : decoders)
        ran[d] = true;
    const bool both = ran[DECODER_STRICT] && ran[DECODER_SOFT];
    bool ran_kind[SWEEP_KINDS] = {false, false, false, false};
    bool bursts = false;
    for (const level_row &row : rows) {
        for (int32_t kind = 0; kind < SWEEP_KINDS; ++kind)
            ran_kind[kind] = ran_kind[kind] || row.has[kind];
        for (const int32_t d : decoders)
            bursts = bursts || row.burst[d] >= 0;
    }
    std::string md;
    if (ran_kind[SWEEP_DIGIT_ERRORS] || ran_kind[SWEEP_WORD_ERASURES] || bursts)
        md += limits_table(rows, decoders, ran, both, size);
    if (ran_kind[SWEEP_LOST_WORDS] || ran_kind[SWEEP_INSERTED_WORDS]) {
        if (!md.empty())
            md += "\n";
        md += slips_table(rows, decoders, size);
    }
    if (!md.empty())
        md += "\n";
    md += blocks_table(rows, decoders);
    return md;
}

std::string blocks_summary(const std::vector<level_row> &rows, const std::vector<int32_t> &decoders)
{
    std::string text;
    for (int32_t kind = 0; kind < SWEEP_KINDS; ++kind)
        for (const int32_t d : decoders) {
            block_totals past{};
            bool any = false;
            for (const level_row &row : rows)
                if (row.has[kind]) {
                    add_totals(&past, row.summary[kind][d].past_cliff);
                    any = true;
                }
            if (any)
                text += format(
                    "%s, %s decoder, past the cliffs: %s blocks sent, %s decoded, %s wrong, %s from "
                    "another block's words; %s wrong in files reported as recovered\n",
                    kind_name(kind), decoder_name(d), thousands(past.sent).c_str(), thousands(past.decoded).c_str(),
                    thousands(past.wrong).c_str(), thousands(past.misplaced).c_str(),
                    thousands(past.wrong_in_recovered).c_str());
        }
    return text;
}

} // namespace vantor
