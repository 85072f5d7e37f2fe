/*
 * Turns the finished counts of sweeps and campaigns into text: CSV with a line per point and
 * decoder, Markdown tables, and short plain summaries. The functions return strings and leave the
 * writing to their caller. Measured points go to the CSV builders as they are, while the Markdown
 * tables read rows that already hold one level's summaries by kind and decoder, with empty_row
 * giving the blank state they expect. The tables choose their columns from the set of decoders
 * that ran, so header and cells must test the same conditions. Kinds, decoders, levels and results
 * are plain integers used directly as array indices, so callers must pass values in range.
 */
#include "sweep/report.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "driver/run_state.h"
#include "format/format.h"
#include "sweep/trial_steps.h"

namespace vantor {

namespace {

// The attribute lets the compiler check arguments against the format string. It sits on a separate
// declaration because GCC does not accept it after the declarator of a function definition.
std::string format(const char *format, ...) __attribute__((format(printf, 1, 2)));

// One call yields at most 511 characters, as the buffer also holds the terminating zero. Longer
// pieces, such as the table headers, are therefore joined as strings rather than passed through
// here.
std::string format(const char *format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    // The size bound makes vsnprintf cut overlong text instead of writing past the buffer; the
    // result is still terminated.
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// Takes a share, not a percentage, and keeps three significant digits: 0.012345 becomes "1.23 %".
std::string percent(double rate) { return format("%.3g %%", 100.0 * rate); }

// Levels are handled as indices into redundancy_levels, but the output shows the argument stored
// there. Use this wherever a level is printed, or the tables and the CSV files will disagree.
int32_t argument_of(int32_t level) { return redundancy_levels[level].argument; }
int32_t parity_of(int32_t level) { return LEVEL_PARITY[level]; }

// int64_t is long on some platforms and long long on others, while %lld needs exactly long long,
// so 64-bit counts pass through this cast.
long long ll(int64_t v) { return static_cast<long long>(v); }

// Puts a comma where a multiple of three digits is left: in 1234567 six remain at i = 1 and three
// at i = 4, giving "1,234,567".
std::string thousands(int64_t v)
{
    const std::string digits = std::to_string(v);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // The check for '-' stops a comma right after the sign: "-123456" has seven characters, so
        // six remain at i = 1, yet the result is "-123,456".
        if (i > 0 && (digits.size() - i) % 3 == 0 && digits[i - 1] != '-')
            out += ',';
        out += digits[i];
    }
    return out;
}

// The default stands for SWEEP_SLIPS_ERASURES, so a newly added kind needs its own case or it will
// be printed under that name.
const char *kind_name(int32_t kind)
{
    switch (kind) {
    case SWEEP_DIGIT_ERRORS: return "digit errors";
    case SWEEP_WORD_ERASURES: return "erasures";
    case SWEEP_LOST_WORDS: return "lost words";
    case SWEEP_INSERTED_WORDS: return "inserted words";
    default: return "slips among unreadable words";
    }
}

// A rate per word of a kind that shifts words: slips are rare, so no percent.
std::string per_word(double rate) { return format("%.3g", rate); }

// The Markdown rule under a table's header line: a "---" a column.
std::string rule(const std::string &header)
{
    // A row of n columns has n + 1 bars, hence the loop stops at one: "| A | B |" has three bars
    // and gives "|---|---|". A bar inside a column title would be counted as a column.
    std::string md = "|";
    for (size_t bars = static_cast<size_t>(std::count(header.begin(), header.end(), '|')); bars > 1; --bars)
        md += "---|";
    return md + "\n";
}

// The points of a CSV file, ordered by level and rate (or share): each
// level's run of points, once for each decoder.
template <class Row>
void for_each_row(const std::vector<sweep_point> &points, const std::vector<int32_t> &decoders, const Row &row)
{
    // Levels are grouped by adjacency alone, so points of one level must stand together. With two
    // points at level 0, one at level 1 and the decoders strict and soft, the order is both level
    // 0 points for strict, both for soft, then the level 1 point for strict and for soft.
    for (size_t from = 0; from < points.size();) {
        // The scan starts at from itself, so a run holds at least one point and the outer loop
        // moves forward.
        size_t to = from;
        while (to < points.size() && points[to].level == points[from].level)
            ++to;
        for (const int32_t d : decoders)
            for (size_t i = from; i < to; ++i)
                row(points[i], d);
        from = to;
    }
}

} // namespace

// The kind argument picks the columns, while the theory is computed from the kind stored in a
// point, so the points passed in should be of that one kind. The table is used just for kinds that
// do not shift words.
std::string points_csv(const std::vector<sweep_point> &points, int32_t kind, const std::vector<int32_t> &decoders,
                       const inner_pattern_table *table, uint32_t size)
{
    const bool slips = slip_kind(kind);
    std::string csv =
        "level,decoder,parity,blocks,size,rate,trials,exact,refused,no_stream,wrong,exact_share,"
        "blocks_decoded,blocks_wrong,blocks_misplaced,blocks_wrong_in_recovered,theory_exact,"
        "theory_block_failure,theory_word_erased,theory_word_wrong";
    // Slip kinds get one more column, so the header and the two branches that end a row must
    // change together.
    csv += slips ? ",no_slip\n" : "\n";
    for_each_row(points, decoders, [&](const sweep_point &p, int32_t d) {
        const decoder_counts &c = p.by[d];
        // The text ends in a comma because the theory fields follow in a second call. exact_share
        // is a floating-point division by the point's trials, which must be above zero to give a
        // number.
        csv += format("%d,%s,%d,%d,%u,%.6g,%lld,%lld,%lld,%lld,%lld,%.6g,%lld,%lld,%lld,%lld,", argument_of(p.level),
                      decoder_name(d), parity_of(p.level), sweep_blocks(p.level, size), size, p.rate, ll(p.trials),
                      ll(c.results[TRIAL_EXACT]), ll(c.results[TRIAL_REFUSED]), ll(c.results[TRIAL_NO_STREAM]),
                      ll(c.results[TRIAL_WRONG]),
                      static_cast<double>(c.results[TRIAL_EXACT]) / static_cast<double>(p.trials), ll(c.blocks_decoded),
                      ll(c.blocks_wrong), ll(c.blocks_misplaced), ll(c.blocks_wrong_in_recovered));
        if (slips) {
            // The row already ends in a comma, so these four commas leave the four theory columns
            // empty and put the no-slip share in the last one.
            csv += format(",,,,%.6g\n", no_slip_share(p.level, size, p.rate));
        } else {
            // The theory does not depend on the decoder, so a point's values are repeated on the
            // line of each decoder.
            const theory_point t = sweep_theory(table, p.kind, p.level, size, p.rate);
            csv +=
                format("%.6g,%.6g,%.6g,%.6g\n", t.file_exact, t.block_failure, t.data_word.erased, t.data_word.wrong);
        }
    });
    return csv;
}

// Here a point's rate is a share of its level's erasure limit, not a rate a word. The erasure_rate
// column is the product: a share of 0.4 with a limit of 0.25 would give 0.1. The slip rate is the
// same constant on all lines.
std::string shares_csv(const std::vector<sweep_point> &points, const std::vector<int32_t> &decoders, uint32_t size)
{
    std::string csv =
        "level,decoder,parity,blocks,size,share,erasure_rate,slip_rate,trials,exact,refused,no_stream,wrong,"
        "exact_share,blocks_decoded,blocks_wrong,blocks_misplaced,blocks_wrong_in_recovered,no_slip\n";
    for_each_row(points, decoders, [&](const sweep_point &p, int32_t d) {
        const decoder_counts &c = p.by[d];
        csv += format("%d,%s,%d,%d,%u,%.6g,%.6g,%.6g,%lld,%lld,%lld,%lld,%lld,%.6g,%lld,%lld,%lld,%lld,%.6g\n",
                      argument_of(p.level), decoder_name(d), parity_of(p.level), sweep_blocks(p.level, size), size,
                      p.rate, p.rate * SWEEP_ERASURE_LIMIT[p.level], SWEEP_SHARE_SLIP_RATE, ll(p.trials),
                      ll(c.results[TRIAL_EXACT]), ll(c.results[TRIAL_REFUSED]), ll(c.results[TRIAL_NO_STREAM]),
                      ll(c.results[TRIAL_WRONG]),
                      static_cast<double>(c.results[TRIAL_EXACT]) / static_cast<double>(p.trials), ll(c.blocks_decoded),
                      ll(c.blocks_wrong), ll(c.blocks_misplaced), ll(c.blocks_wrong_in_recovered),
                      no_slip_share(p.level, size, SWEEP_SHARE_SLIP_RATE));
    });
    return csv;
}

// Needs no measured points: it evaluates the model at rates spaced between low and high. The rates
// are the same for each level because the arguments to log_spaced do not change, so the curves of
// different levels can be compared line by line.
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

// A burst that was not measured is written as -1, the value empty_row sets, whereas the Markdown
// table shows a dash for it.
std::string bursts_csv(const std::vector<level_row> &rows, const std::vector<int32_t> &decoders)
{
    std::string csv = "level,parity,decoder,longest_unreadable_burst\n";
    for (const level_row &row : rows)
        for (const int32_t d : decoders)
            csv += format("%d,%d,%s,%d\n", argument_of(row.level), parity_of(row.level), decoder_name(d), row.burst[d]);
    return csv;
}

// Rows should start from here. Bursts are set to -1 because the tables take a value of 0 or more
// as measured, so a burst left at zero would be printed as "0 words".
level_row empty_row(int32_t level)
{
    level_row row{};
    row.level = level;
    for (int32_t &burst : row.burst)
        burst = -1;
    return row;
}

namespace {

// Which decoders a sweep ran, by sweep_decoder.
struct decoders_run {
    // Holds membership but not order. Code that prints a line per decoder still walks the decoders
    // vector, so its lines follow the order given there.
    bool ran[SWEEP_DECODERS];

    // ran{} clears the flags first, so decoders not listed read as false. A listed value must be
    // below SWEEP_DECODERS, as it is used as an index unchecked.
    explicit decoders_run(const std::vector<int32_t> &decoders) : ran{}
    {
        for (const int32_t d : decoders)
            ran[d] = true;
    }
    bool no_list() const { return ran[DECODER_NO_LIST]; }
    // Whether the list decoder can be told from the decoder without it.
    bool list_beside() const { return ran[DECODER_SOFT] && ran[DECODER_NO_LIST]; }
};

// The column groups must match, in number and order, the cells limits_table writes. The decoder
// columns are built once and used twice, for digit errors and for erasures.
std::string limits_header(const decoders_run &run)
{
    std::string kind_columns = " strict | soft | soft / strict |";
    // The column for the decoder without the list depends on that decoder alone; the ratio column
    // also needs the soft decoder, since it compares the two.
    if (run.no_list())
        kind_columns += " soft-no-list |";
    if (run.list_beside())
        kind_columns += " soft / soft-no-list |";
    const std::string burst_columns = run.no_list() ? " strict | soft | soft-no-list |" : " strict | soft |";
    const std::string header = "| Level | Parity symbols a block | Blocks | Digit errors: all exact up to," +
                               kind_columns + " Theory (strict): 99 % up to | Word erasures: all exact up to," +
                               kind_columns +
                               " Theory (strict): 99 % up to | Longest unreadable burst in a block:" + burst_columns +
                               " Wrong files reported as recovered |\n";
    return header + rule(header);
}

// A decoder's highest rate with every file exact at a level, or a dash.
std::string exact_cell(const level_row &row, int32_t kind, int32_t decoder, const decoders_run &run)
{
    const level_summary &s = row.summary[kind][decoder];
    // A dash means that the kind was not swept at this level or the decoder did not run, which is
    // kept apart from a sweep that found no fully exact rate.
    if (!row.has[kind] || !run.ran[decoder])
        return " – |";
    // Zero stands for no limit found: not even the lowest rate swept had its files all exact.
    if (s.exact_up_to == 0.0)
        return " below the lowest rate |";
    return format(" %s (%lld trials) |", percent(s.exact_up_to).c_str(), ll(s.exact_trials));
}

// The ratio of two decoders' highest rates with every file exact, or a dash.
std::string ratio_cell(const level_row &row, int32_t kind, int32_t above, int32_t below, const decoders_run &run)
{
    // With limits of 0.12 above and 0.08 below the cell reads 1.50. A limit of zero on either side
    // gives a dash, which also keeps the division away from zero.
    const double a = row.summary[kind][above].exact_up_to;
    const double b = row.summary[kind][below].exact_up_to;
    return row.has[kind] && run.ran[above] && run.ran[below] && a > 0.0 && b > 0.0 ? format(" %.2f |", a / b)
                                                                                   : std::string(" – |");
}

// Writes the last cell and ends the table row. For both kinds it reads like " strict 0, soft 2 of
// 4,000 (digit errors); strict 0, soft 1 of 4,000 (erasures) |". The decoders vector must not be
// empty.
std::string wrong_cell(const level_row &row, const std::vector<int32_t> &decoders)
{
    std::string wrong;
    // The loop relies on the two kinds being neighbours in the enum, digit errors first.
    for (int32_t kind = SWEEP_DIGIT_ERRORS; kind <= SWEEP_WORD_ERASURES; ++kind) {
        if (!row.has[kind])
            continue;
        wrong += wrong.empty() ? " " : "; ";
        for (size_t i = 0; i < decoders.size(); ++i)
            wrong += format("%s%s %lld", i > 0 ? ", " : "", decoder_name(decoders[i]),
                            ll(row.summary[kind][decoders[i]].wrong));
        // The number of trials is printed once per kind, after the counts of the decoders, and is
        // read from the first decoder's summary.
        wrong += format(" of %s (%s)", thousands(row.summary[kind][decoders[0]].trials).c_str(), kind_name(kind));
    }
    return (wrong.empty() ? " –" : wrong) + " |\n";
}

std::string limits_table(const std::vector<level_row> &rows, const std::vector<int32_t> &decoders,
                         const decoders_run &run, uint32_t size)
{
    std::string md = limits_header(run);
    for (const level_row &row : rows) {
        md += format("| %d | %d | %d |", argument_of(row.level), parity_of(row.level), sweep_blocks(row.level, size));
        // The kinds follow the order of the header, and the optional cells below use the same
        // tests as limits_header; changing one side alone would shift the later columns.
        for (const int32_t kind : {SWEEP_DIGIT_ERRORS, SWEEP_WORD_ERASURES}) {
            md += exact_cell(row, kind, DECODER_STRICT, run) + exact_cell(row, kind, DECODER_SOFT, run) +
                  ratio_cell(row, kind, DECODER_SOFT, DECODER_STRICT, run);
            if (run.no_list())
                md += exact_cell(row, kind, DECODER_NO_LIST, run);
            if (run.list_beside())
                md += ratio_cell(row, kind, DECODER_SOFT, DECODER_NO_LIST, run);
            // Every decoder's summary has the theory; the first's is there whichever ran.
            md += row.has[kind] ? format(" %s |", percent(row.summary[kind][decoders[0]].theory_99).c_str())
                                : std::string(" – |");
        }
        // The strict and soft columns are present whichever decoders ran, so a decoder that did
        // not run gets a dash. The cell for the decoder without the list is left out together with
        // its header. The enum order must match the header's strict, soft, soft-no-list.
        for (int32_t d = 0; d < SWEEP_DECODERS; ++d)
            if (d != DECODER_NO_LIST || run.no_list())
                md += run.ran[d] && row.burst[d] >= 0 ? format(" %d words |", row.burst[d]) : std::string(" – |");
        md += wrong_cell(row, decoders);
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
    // Nesting kind, decoder, level puts the levels of one decoder under each other. A level at
    // which the kind was not swept gets no line.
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
                // The flag is tested first because it decides the case where the crossing lies at
                // or under the swept range. Without it, a half_rate of zero means that the share
                // of exact files did not fall to half within the range.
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

// Slips among unreadable words: a line a decoder, level and share, and a
// line a decoder and level over its shares.
std::string shares_table(const std::vector<sweep_point> &points, const std::vector<int32_t> &decoders, uint32_t size)
{
    const std::string header =
        "| Damage | Decoder | Level | Blocks | Erasure limit (all exact up to) | Share of it | Word erasure rate | "
        "Slip rate a word | Slips a stream | Trials | Exact | Refused | No stream | Wrong files reported as "
        "recovered |\n";
    std::string md = header + rule(header);
    // Share and erasure rate come in as text so that the total over the shares can put "all" and a
    // dash in those cells; the other cells are worked out from the level or taken from the counts.
    auto line = [&](int32_t d, int32_t level, const std::string &share, const std::string &erasures, int64_t trials,
                    const int64_t *results) {
        const int32_t blocks = sweep_blocks(level, size);
        // The expected number of slips in one undamaged stream: at a rate of 0.001 a word, a
        // stream of 2,500 words would show 2.50.
        const double slips = SWEEP_SHARE_SLIP_RATE * static_cast<double>(stream_word_count(blocks));
        md += format("| %s | %s | %d | %d | %s | %s | %s | %s | %.2f | %s | %s | %s | %s | %s |\n",
                     kind_name(SWEEP_SLIPS_ERASURES), decoder_name(d), argument_of(level), blocks,
                     percent(SWEEP_ERASURE_LIMIT[level]).c_str(), share.c_str(), erasures.c_str(),
                     per_word(SWEEP_SHARE_SLIP_RATE).c_str(), slips, thousands(trials).c_str(),
                     thousands(results[TRIAL_EXACT]).c_str(), thousands(results[TRIAL_REFUSED]).c_str(),
                     thousands(results[TRIAL_NO_STREAM]).c_str(), thousands(results[TRIAL_WRONG]).c_str());
    };
    for (const int32_t d : decoders)
        for (int32_t level = 0; level < LEVEL_COUNT; ++level) {
            int64_t trials = 0;
            int64_t results[TRIAL_RESULTS] = {};
            int32_t shares = 0;
            // The points are filtered anew for each decoder and level, so they may be mixed with
            // other kinds and need no grouping by level. Lines keep the order the shares have in
            // the vector.
            for (const sweep_point &p : points) {
                if (p.kind != SWEEP_SLIPS_ERASURES || p.level != level)
                    continue;
                line(d, level, format("%.3g", p.rate), percent(p.rate * SWEEP_ERASURE_LIMIT[level]), p.trials,
                     p.by[d].results);
                trials += p.trials;
                for (int32_t k = 0; k < TRIAL_RESULTS; ++k)
                    results[k] += p.by[d].results[k];
                ++shares;
            }
            // With one share the total would repeat the line above it, and with none the level was
            // not swept.
            if (shares > 1)
                line(d, level, "all", "–", trials, results);
        }
    return md;
}

// The cells "sent | decoded | wrong | wrong / decoded" of blocks past a cliff.
std::string past_cells(const block_totals &past)
{
    // Nothing decoded means there is no ratio to give, so a dash replaces a division by zero.
    // Three wrong among 400 decoded gives 0.0075.
    const std::string share = past.decoded > 0
                                  ? format("%.3g", static_cast<double>(past.wrong) / static_cast<double>(past.decoded))
                                  : std::string("–");
    return format(" %s | %s | %s | %s |", thousands(past.sent).c_str(), thousands(past.decoded).c_str(),
                  thousands(past.wrong).c_str(), share.c_str());
}

std::string blocks_table(const std::vector<level_row> &rows, const std::vector<int32_t> &decoders,
                         const decoders_run &run)
{
    std::string header =
        "| Damage | Decoder | Level | Blocks sent | Decoded | Wrong | From another block's words | "
        "Wrong in files reported as recovered | Past the cliff: sent | decoded | wrong | "
        "wrong / decoded |";
    // The second group of cliff columns is added before the newline, so that rule counts its bars
    // too.
    if (run.list_beside())
        header += " Past the soft-no-list cliff: sent | decoded | wrong | wrong / decoded |";
    header += "\n";
    std::string md = header + rule(header);
    // past_no_list belongs to the soft decoder alone, but the caller passes it for whichever
    // decoder the line is for; the choice is made below.
    auto line = [&](const char *damage, int32_t d, const std::string &level, const block_totals &all,
                    const block_totals &past, const block_totals &past_no_list) {
        md += format("| %s | %s | %s | %s | %s | %s | %s | %s |", damage, decoder_name(d), level.c_str(),
                     thousands(all.sent).c_str(), thousands(all.decoded).c_str(), thousands(all.wrong).c_str(),
                     thousands(all.misplaced).c_str(), thousands(all.wrong_in_recovered).c_str()) +
              past_cells(past);
        // Decoders other than soft get four dashes here, one for each column of the group, to keep
        // the row as wide as the header.
        if (run.list_beside())
            md += d == DECODER_SOFT ? past_cells(past_no_list) : std::string(" – | – | – | – |");
        md += "\n";
    };
    for (int32_t kind = 0; kind < SWEEP_KINDS; ++kind)
        for (const int32_t d : decoders) {
            // These totals start afresh for each pair of kind and decoder, so the "all" line adds
            // up levels but does not mix decoders or kinds of damage.
            block_totals all{};
            block_totals past{};
            block_totals past_no_list{};
            bool any = false;
            for (const level_row &row : rows) {
                if (!row.has[kind])
                    continue;
                const level_summary &s = row.summary[kind][d];
                line(kind_name(kind), d, std::to_string(argument_of(row.level)), s.blocks, s.past_cliff,
                     row.soft_past_no_list[kind]);
                add_totals(&all, s.blocks);
                add_totals(&past, s.past_cliff);
                add_totals(&past_no_list, row.soft_past_no_list[kind]);
                any = true;
            }
            // A single row needs no sum, as the line would be the same. The flag keeps a kind that
            // was swept at no level from getting a line of zeros.
            if (any && rows.size() > 1)
                line(kind_name(kind), d, "all", all, past, past_no_list);
        }
    return md;
}

// One line of blocks past cliffs, over all levels.
std::string past_line(int32_t kind, int32_t decoder, const char *cliffs, const block_totals &past)
{
    // The cliffs text completes "past the", so it must be a noun phrase without an article.
    return format(
        "%s, %s decoder, past the %s: %s blocks sent, %s decoded, %s wrong, %s from another block's words; "
        "%s wrong in files reported as recovered\n",
        kind_name(kind), decoder_name(decoder), cliffs, thousands(past.sent).c_str(), thousands(past.decoded).c_str(),
        thousands(past.wrong).c_str(), thousands(past.misplaced).c_str(), thousands(past.wrong_in_recovered).c_str());
}

} // namespace

// Joins up to four tables. The limits and slips tables appear when something was measured for
// them, the blocks table is added in any case, and the shares table needs points of its own
// because the rows hold just summaries.
std::string table_markdown(const std::vector<level_row> &rows, const std::vector<int32_t> &decoders, uint32_t size,
                           const std::vector<sweep_point> &shares)
{
    const decoders_run run(decoders);
    bool ran_kind[SWEEP_KINDS] = {};
    // Bursts are looked at apart from the kinds because a run may have measured them without
    // sweeping digit errors or erasures; the limits table is still needed then to show them.
    bool bursts = false;
    for (const level_row &row : rows) {
        for (int32_t kind = 0; kind < SWEEP_KINDS; ++kind)
            ran_kind[kind] = ran_kind[kind] || row.has[kind];
        for (const int32_t d : decoders)
            bursts = bursts || row.burst[d] >= 0;
    }
    std::string md;
    if (ran_kind[SWEEP_DIGIT_ERRORS] || ran_kind[SWEEP_WORD_ERASURES] || bursts)
        md += limits_table(rows, decoders, run, size);
    if (ran_kind[SWEEP_LOST_WORDS] || ran_kind[SWEEP_INSERTED_WORDS]) {
        if (!md.empty())
            md += "\n";
        md += slips_table(rows, decoders, size);
    }
    // Tables need a blank line between them, or Markdown would read the next header as another
    // row. The test avoids an empty line at the top.
    if (!md.empty())
        md += "\n";
    md += blocks_table(rows, decoders, run);
    if (!shares.empty()) {
        md += "\n";
        md += shares_table(shares, decoders, size);
    }
    return md;
}

namespace {

// The cells "trials | exact | refused | no stream | wrong |" of a campaign's counts.
std::string count_cells(const campaign_counts &c)
{
    // Trials are added up from the results instead of being passed in, so the number fits whatever
    // set of counts is given: a level, a variant or the sum over levels.
    int64_t trials = 0;
    for (const int64_t n : c.results)
        trials += n;
    return format(" %s | %s | %s | %s | %s |", thousands(trials).c_str(), thousands(c.results[TRIAL_EXACT]).c_str(),
                  thousands(c.results[TRIAL_REFUSED]).c_str(), thousands(c.results[TRIAL_NO_STREAM]).c_str(),
                  thousands(c.results[TRIAL_WRONG]).c_str());
}

std::string exact_share_cell(const campaign_counts &c)
{
    int64_t trials = 0;
    for (const int64_t n : c.results)
        trials += n;
    // A level or variant with no trials has no share, so it gets a dash. With 150 exact of 200
    // trials the cell reads "75 %".
    return trials > 0
               ? format(" %s |",
                        percent(static_cast<double>(c.results[TRIAL_EXACT]) / static_cast<double>(trials)).c_str())
               : std::string(" – |");
}

// Where word `word` of a stream of `blocks` blocks stands.
std::string word_place(int64_t word, int32_t blocks)
{
    // The stream is cut at ascending borders: leader, header, first frame sequence, blocks,
    // trailer. The offset of block number `blocks`, one past the last, is where the trailer
    // starts. Each test relies on the ones before it having failed, so their order matters.
    const int64_t first = block_word_offset(0);
    const int64_t trailer = block_word_offset(blocks);
    if (word < LEADER_WORDS)
        return format("leader word %lld", ll(word));
    if (word < LEADER_WORDS + HEADER_WORDS)
        return format("header word %lld", ll(word - LEADER_WORDS));
    if (word < first)
        return format("word %lld of the first frame sequence", ll(word - LEADER_WORDS - HEADER_WORDS));
    if (word < trailer) {
        // A slot is a block's symbols followed by a frame sequence. Numbers count from zero, so
        // the word at first + SLOT_WORDS + 5 is word 5 of block 1, and one at BLOCK_SYMBOLS or
        // more within its slot belongs to the frame sequence after that block.
        const int64_t slot = (word - first) / SLOT_WORDS;
        const int64_t at = (word - first) % SLOT_WORDS;
        return at < BLOCK_SYMBOLS
                   ? format("block %lld word %lld", ll(slot), ll(at))
                   : format("word %lld of the frame sequence after block %lld", ll(at - BLOCK_SYMBOLS), ll(slot));
    }
    return format("trailer word %lld", ll(word - trailer));
}

} // namespace

// Shows the same campaign twice, split by level and then by variant, followed by the numbers of
// the trials that gave wrong files so that one can be looked at alone.
std::string campaign_table(int32_t campaign, uint64_t seed, const campaign_results &results)
{
    std::string md = format("Campaign %s, seed %llu: %s trials\n\n", campaign_name(campaign),
                            static_cast<unsigned long long>(seed), thousands(results.trials).c_str());
    const std::string levels_header =
        "| Level | Trials | Exact | Refused | No stream | Wrong files reported as "
        "recovered | Exact share |\n";
    md += levels_header + rule(levels_header);
    // The sum is taken over the levels only; adding the variants as well would count trials twice.
    campaign_counts all{};
    for (int32_t level = 0; level < LEVEL_COUNT; ++level) {
        const campaign_counts &c = results.levels[level];
        md += format("| %d |", argument_of(level)) + count_cells(c) + exact_share_cell(c) + "\n";
        for (int32_t k = 0; k < TRIAL_RESULTS; ++k)
            all.results[k] += c.results[k];
    }
    md += "| all |" + count_cells(all) + exact_share_cell(all) + "\n\n";
    const std::string variants_header =
        "| Variant | Trials | Exact | Refused | No stream | Wrong files reported as recovered | Exact share |\n";
    md += variants_header + rule(variants_header);
    // The position in the vector is the variant's number, from which its name is looked up, so
    // entries must not be reordered or dropped.
    for (size_t v = 0; v < results.variants.size(); ++v)
        md += format("| %s |", campaign_variant_name(campaign, static_cast<int32_t>(v))) +
              count_cells(results.variants[v]) + exact_share_cell(results.variants[v]) + "\n";
    const std::vector<int64_t> &wrong = results.wrong_trials;
    // Without wrong files the text ends after the variants table, with no list and no hint about
    // --trial.
    if (wrong.empty())
        return md;
    md += "\nWrong files in trials ";
    // The list is capped to keep the text short. With a cap of 20 and 35 wrong trials it would
    // show 20 numbers and then "(the first 20 of 35)".
    for (size_t i = 0; i < wrong.size() && i < CAMPAIGN_WRONG_LISTED; ++i)
        md += format("%s%lld", i > 0 ? ", " : "", ll(wrong[i]));
    if (wrong.size() > CAMPAIGN_WRONG_LISTED)
        md += format(" (the first %zu of %s)", CAMPAIGN_WRONG_LISTED,
                     thousands(static_cast<int64_t>(wrong.size())).c_str());
    return md + "; --trial N describes one\n";
}

// Gives one line on the trial as a whole, then an indented line for each of its slips in stored
// order.
std::string campaign_trial_text(const campaign_trial &t)
{
    std::string text =
        format("%s trial %lld: level %d, %s bytes, %d blocks, %s words", campaign_name(t.campaign), ll(t.trial),
               argument_of(t.level), thousands(t.size).c_str(), t.blocks, thousands(t.words).c_str());
    // One rate above zero is enough to print both, so the other may read "0 %".
    if (t.erasure_rate > 0.0 || t.digit_rate > 0.0)
        text += format("; words unreadable at %s, digits wrong at %s", percent(t.erasure_rate).c_str(),
                       percent(t.digit_rate).c_str());
    else
        text += "; no damage but the slips";
    text += format("; %s\n", campaign_variant_name(t.campaign, t.variant));
    for (int32_t i = 0; i < t.slip_count; ++i) {
        const campaign_slip &s = t.slips[i];
        // An inserted word is placed by the word it comes before. Words count from zero, so
        // position t.words is one past the last and has no word to describe; it must be caught
        // before word_place would call it a trailer word.
        if (s.lost)
            text += format("  word %lld lost: %s\n", ll(s.word), word_place(s.word, t.blocks).c_str());
        else if (s.word == t.words)
            text += format("  a random word (%u) inserted after the stream's last word\n", s.value);
        else
            text += format("  a random word (%u) inserted before word %lld: %s\n", s.value, ll(s.word),
                           word_place(s.word, t.blocks).c_str());
    }
    return text;
}

// Gives the totals past the cliffs as plain sentences, summed over the levels. It reads the same
// row fields as blocks_table, so its numbers agree with that table's "all" lines.
std::string blocks_summary(const std::vector<level_row> &rows, const std::vector<int32_t> &decoders)
{
    const decoders_run run(decoders);
    std::string text;
    for (int32_t kind = 0; kind < SWEEP_KINDS; ++kind)
        for (const int32_t d : decoders) {
            block_totals past{};
            block_totals past_no_list{};
            bool any = false;
            for (const level_row &row : rows)
                if (row.has[kind]) {
                    add_totals(&past, row.summary[kind][d].past_cliff);
                    add_totals(&past_no_list, row.soft_past_no_list[kind]);
                    any = true;
                }
            // Skips a kind that no level was swept for, instead of reporting zero blocks as if it
            // had been measured.
            if (!any)
                continue;
            text += past_line(kind, d, "cliffs", past);
            // The second line compares the soft decoder with the one without the list, so it needs
            // both to have run, the same condition that adds the extra columns in blocks_table.
            if (d == DECODER_SOFT && run.list_beside())
                text += past_line(kind, d, "soft-no-list decoder's cliffs", past_no_list);
        }
    return text;
}

} // namespace vantor
