// vantor-sweep's options.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

#include "driver/run_state.h"
#include "pool/parallel.h"
#include "sweep/main_options.h"
#include "text/printable.h"

namespace vantor::sweeper {

// Passed to the usage_error and usage_errorf calls below. What those return travels up through
// parse_options to main, which returns it as the exit status.
const cli_program PROGRAM = {"vantor-sweep", "\nUsage: vantor-sweep [options]\n"};

// The sweep walks this table in order, so its order is also that of the runs and their progress
// lines. The second field is the stem of the CSV names ("digit-errors" gives digit-errors.csv and
// digit-errors-theory.csv), the third the title in progress lines. Low and high bound the default
// log-spaced grid; the theory file covers them too, widened by the rates given: with --digit-rates
// 0.0005,0.6 it runs from 0.0005 to 0.6, not from 0.001 to 0.5.
const sweep_range ranges[SWEEP_KINDS] = {
    {SWEEP_DIGIT_ERRORS, "digit-errors", "digit error rate", 0.001, 0.5},
    {SWEEP_WORD_ERASURES, "word-erasures", "word erasure rate", 0.001, 0.8},
    // Slips are rare events: a stream of 713 blocks has 221,157 words, so at
    // 1e-7 one file in 45 sees a slip, at 1e-2 every block sees three.
    {SWEEP_LOST_WORDS, "lost-words", "lost-word rate", 1e-7, 0.01},
    {SWEEP_INSERTED_WORDS, "inserted-words", "inserted-word rate", 1e-7, 0.01},
    // Not rates but shares of each level's erasure limit; the default is
    // DEFAULT_SHARES, not a range.
    {SWEEP_SLIPS_ERASURES, "slips-erasures", "slips among unreadable words", 0.2, 0.8},
};

namespace {

// Printed with fputs, not as a format, so its percent signs stand single. The default ranges, the
// accepted names and the limits are written out by hand here and again in `ranges`, the name
// tables and the usage messages below; a change to one has to be made in the others.
const char *const HELP_TEXT =
    "Usage: vantor-sweep [options]\n"
    "       vantor-sweep --campaign NAME [--digest] [--trials N] [--seed N] [--threads N]\n"
    "       vantor-sweep --campaign NAME [--digest] --trial N [--seed N]\n"
    "Send random files through encoder, channel and decoder at a range of digit\n"
    "error rates, word erasure rates, lost-word rates and inserted-word rates,\n"
    "and with slips among unreadable words, count how many come back exact, and\n"
    "compute the same for digit errors and erasures from the codes' parameters.\n"
    "Writes CSV files and tables. With --campaign, run the trials of one\n"
    "campaign instead and print what came of them.\n"
    "\n"
    "Options:\n"
    "  --levels LIST         redundancy arguments, comma-separated (default\n"
    "                        10,20,40,70)\n"
    "  --sweep KINDS         the kinds of damage, comma-separated: digit (digits\n"
    "                        wrong), erasure (words unreadable), lost (words lost),\n"
    "                        inserted (random words inserted), slips-erasures\n"
    "                        (words lost or inserted among unreadable words), both\n"
    "                        (digit and erasure), slips (lost and inserted) or all\n"
    "                        (default both)\n"
    "  --inner LIST          the decoders, comma-separated, each with its decision\n"
    "                        for words the inner code cannot settle: strict (such\n"
    "                        a word is an erasure, a block gets one try), soft\n"
    "                        (the decoder's default, with the list decoder of the\n"
    "                        outer code as its last resort), soft-no-list (soft\n"
    "                        without the list decoder), both (strict and soft) or\n"
    "                        all (the three); default both. Every damaged copy is\n"
    "                        decoded by each\n"
    "  --no-list             run soft-no-list in place of soft: --inner soft\n"
    "                        --no-list is the decoder without the list decoder\n"
    "  --digit-rates LIST    digit error rates, comma-separated (default: --points\n"
    "                        log-spaced from 0.001 to 0.5)\n"
    "  --erasure-rates LIST  word erasure rates (default: --points log-spaced from\n"
    "                        0.001 to 0.8)\n"
    "  --lost-rates LIST     rates a word at which words are lost (default: --points\n"
    "                        log-spaced from 1e-07 to 0.01)\n"
    "  --inserted-rates LIST rates a word at which random words are inserted\n"
    "                        (default: --points log-spaced from 1e-07 to 0.01)\n"
    "  --shares LIST         slips-erasures: the shares of each level's erasure\n"
    "                        limit at which words are made unreadable, comma-\n"
    "                        separated, above 0 and at most 1 (default\n"
    "                        0.2,0.4,0.6,0.8)\n"
    "  --points N            rates in a default range (default 20)\n"
    "  --trials N            trials at every rate (default 200)\n"
    "  --slip-trials N       trials at every rate of lost and inserted words\n"
    "                        (default: --trials)\n"
    "  --share-trials N      trials at every share of slips-erasures (default:\n"
    "                        --slip-trials)\n"
    "  --cliff-trials N      trials at the rates between a level's last rate with\n"
    "                        every file exact and its first with none, the lowest\n"
    "                        and the highest of the decoders (default 1000)\n"
    "  --refine N            rates added there for each level (default 6)\n"
    "  --resolution R        then rates are added, with the cliff's trials, until\n"
    "                        each decoder's last rate with every file exact and its\n"
    "                        first with a failure lie within the ratio R (1.001\n"
    "                        to 100, default 1.1; 0: none added)\n"
    "  --size BYTES          size of the random files (default 65535)\n"
    "  --threads N           threads (default: one for each processor it may run on)\n"
    "  --seed N              seed of the files and the damage (default 1)\n"
    "  --no-bursts           skip the search for the longest unreadable burst\n"
    "  -o, --output DIR      directory for the results (default .)\n"
    "  -q, --quiet           no progress lines\n"
    "  -h, --help            show this help and exit\n"
    "  --campaign NAME       run a campaign's trials (--trials of them, default\n"
    "                        200) instead of the sweep: slip-mixed, three-slips or\n"
    "                        end-pair; it takes --trials, --trial, --digest,\n"
    "                        --seed, --threads and -q, and none of the sweep's\n"
    "                        options\n"
    "  --digest              with --campaign: read each trial knowing the file's\n"
    "                        SHA-256, which chooses among the readings of blocks\n"
    "                        the stream leaves ambiguous, as vantor-decode's\n"
    "                        --expect-sha256 does\n"
    "  --trial N             with --campaign: run trial N alone and say what it did\n"
    "                        and what came of it\n"
    "\n"
    "Damage: a digit error changes a digit into one of the 8 others, an erasure\n"
    "makes a word unreadable; a lost word is taken out of the stream, an inserted\n"
    "word (uniformly random) goes in before a word. Each is decided for every\n"
    "digit or word of the whole stream, leader, header and frame words included.\n"
    "Slips among unreadable words: the words of a level's stream are made\n"
    "unreadable at a share of the level's erasure limit (the highest erasure rate\n"
    "at which every file came back in the committed report: 3.68, 10.6, 25.5 and\n"
    "51.5 % at levels 10, 20, 40 and 70), then at each word, with probability\n"
    "2e-05, the word is lost or a random word goes in before it (half each).\n"
    "\n"
    "Campaigns: each trial takes a random level, a random file of 2,048 to 65,535\n"
    "bytes and the campaign's damage, is read by the decoder with its defaults,\n"
    "and is fixed by the seed, the campaign and its number.\n"
    "  slip-mixed   words unreadable at a rate uniform in [0, 0.8 x the level's\n"
    "               erasure limit], digits wrong at a rate uniform in [0, 1 %],\n"
    "               then one word lost or one random word inserted (half each)\n"
    "               anywhere in the stream, frame sequences included\n"
    "  three-slips  no damage but three slips (each lost or inserted) at random\n"
    "               places in one block, not the first\n"
    "  end-pair     no damage but, in one block (not the first), its first word\n"
    "               lost and a random word inserted after its last, or a word\n"
    "               inserted before its first and its last lost; or the same one\n"
    "               or two words in from the ends\n"
    "A campaign prints a table a level (trials, exact, refused, no stream,\n"
    "wrong), one a variant (the kind of slip, the mix of kinds, the ends), and\n"
    "the numbers of the first trials that came back wrong.\n"
    "\n"
    "Files written to DIR: digit-errors.csv, word-erasures.csv, lost-words.csv,\n"
    "inserted-words.csv and slips-erasures.csv, for the kinds swept, one line a\n"
    "level, decoder and rate (share):\n"
    "  level,decoder,parity,blocks,size,rate,trials,exact,refused,no_stream,wrong,\n"
    "  exact_share,blocks_decoded,blocks_wrong,blocks_misplaced,\n"
    "  blocks_wrong_in_recovered,theory_exact,theory_block_failure,\n"
    "  theory_word_erased,theory_word_wrong\n"
    "with decoder strict, soft or soft-no-list; blocks_decoded counts the blocks\n"
    "reported clean or corrected, blocks_wrong those of them read from their own\n"
    "words whose bytes are not the file's, blocks_misplaced those read from another\n"
    "block's words (more than half of the words read not the block's own, wherever\n"
    "lost or inserted words moved them), blocks_wrong_in_recovered the wrong or\n"
    "misplaced blocks in files reported as recovered. The theory is that of the\n"
    "strict decoder; it leaves lost and inserted words out, so their files have the\n"
    "theory fields empty and one more, no_slip: the share of streams that lose (or\n"
    "gain) no word at all, (1 - rate)^words, which needs no repair; it is not a\n"
    "prediction, as the decoder repairs a word lost or inserted in a block.\n"
    "slips-erasures.csv has share,erasure_rate,slip_rate in place of rate, the same\n"
    "counts, no theory and no_slip last.\n"
    "digit-errors-theory.csv and word-erasures-theory.csv hold the theory on a fine\n"
    "grid, bursts.csv (level,parity,decoder,longest_unreadable_burst) the burst\n"
    "search, and table.md the summary, also written to standard output: for digit\n"
    "errors and erasures each decoder's highest rate with every file exact, with\n"
    "the ratios soft / strict and soft / soft-no-list; for lost and inserted words,\n"
    "a line a kind, decoder and level with that rate, the rate at which half the\n"
    "files come back, the rate up to which 99 % of streams have no slip at all, and\n"
    "the trials, exact, refused, no stream and wrong over all rates; and the blocks\n"
    "of every kind, over all rates and past each decoder's cliff (from its first\n"
    "rate with a failure), and where soft and soft-no-list both ran, the soft\n"
    "decoder's past the soft-no-list decoder's cliff: the damage the list decoder\n"
    "was tried on; and for slips among unreadable words a line a decoder, level\n"
    "and share (and one over the shares) with the trials, exact, refused, no\n"
    "stream and wrong.\n"
    "\n"
    "Exit status:\n"
    "  0  done, and no wrong file was reported as recovered\n"
    "  1  usage error\n"
    "  2  a result file cannot be written\n"
    "  3  done, but a decoder (any of them) reported a wrong file as recovered,\n"
    "     under any kind of damage or in any trial of the campaign\n";

// Parses a whole number within [low, high], both ends included. Both bounds must be 0 or more,
// since they are compared as unsigned: a negative low would turn into a huge number and refuse
// nearly everything. On failure *value keeps what it held, so a default in the options survives.
bool parse_count(const char *text, int64_t low, int64_t high, int64_t *value)
{
    uint64_t v = 0;
    // Compared before the cast: a number above INT64_MAX is refused here, as high is at most that,
    // and cannot turn negative below.
    if (!parse_u64(text, &v) || v < static_cast<uint64_t>(low) || v > static_cast<uint64_t>(high))
        return false;
    *value = static_cast<int64_t>(v);
    return true;
}

// Comma-separated items, each handed to `item`; false on an empty item.
template <typename F> bool split_list(const char *text, F item)
{
    // For "10,20" the first pass finds the comma at 2 and hands on "10", the second starts at 3,
    // finds no comma and hands on "20". The items before a bad one have been handed on by the time
    // false is returned, so callers must drop or ignore what they gathered.
    std::string s(text);
    size_t from = 0;
    for (;;) {
        const size_t comma = s.find(',', from);
        const std::string part = s.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        // The item's text lives only for this pass of the loop; a callback that wants to keep it
        // must copy it.
        if (part.empty() || !item(part.c_str()))
            return false;
        if (comma == std::string::npos)
            return true;
        // After a trailing comma this equals the length of the text, which substr accepts: the
        // next item is empty and the list is refused. So "10," fails just as "10,,20" and "" do.
        from = comma + 1;
    }
}

// Replaces the rates with those in the text, each above 0 and at most 1. A list that parses holds
// at least one rate, which matters because an empty vector is how the sweep knows to use the
// default grid. After a failure the vector may hold the items before the bad one; the caller then
// ends the run with a usage error.
bool parse_rates(const char *text, std::vector<double> *rates)
{
    rates->clear();
    const bool ok = split_list(text, [&](const char *part) {
        char *end = nullptr;
        const double v = strtod(part, &end);
        // Written as a negated range so that NaN, which strtod accepts and which fails every
        // comparison, is refused along with 0, negatives and infinity. The test of *end refuses
        // trailing text such as "0.1x".
        if (end == part || *end != 0 || !(v > 0.0 && v <= 1.0))
            return false;
        rates->push_back(v);
        return true;
    });
    // The theory file takes the first and last rate of the grid as its lowest and highest, so the
    // order matters beyond looks.
    std::sort(rates->begin(), rates->end());
    // unique drops only neighbours that are equal, hence the sort before it. "0.1,0.01,0.1"
    // becomes 0.01, 0.1, and no rate is run twice.
    rates->erase(std::unique(rates->begin(), rates->end()), rates->end());
    return ok;
}

// Turns redundancy arguments, as the user writes them, into the level numbers the sweep works
// with. Earlier contents are dropped, so the last --levels on the command line counts.
bool parse_levels(const char *text, std::vector<int32_t> *levels)
{
    levels->clear();
    const bool ok = split_list(text, [&](const char *part) {
        uint64_t arg = 0;
        if (!parse_u64(part, &arg))
            return false;
        // Compared in 64 bits, without narrowing what was typed: cut to 32 bits, 4294967306 would
        // pass for 10.
        for (const redundancy_level_row &row : redundancy_levels)
            if (static_cast<uint64_t>(row.argument) == arg) {
                levels->push_back(row.level);
                return true;
            }
        // A number that is no row's argument fails the whole list; nothing is rounded to a near
        // level.
        return false;
    });
    // Sorted and freed of repeats, so "40,10,40" gives two levels. The sweep makes one result row
    // for each entry, and a repeat would be swept and counted twice.
    std::sort(levels->begin(), levels->end());
    levels->erase(std::unique(levels->begin(), levels->end()), levels->end());
    return ok;
}

// The kinds of --sweep: each name and the kinds it stands for.
struct kind_name {
    const char *name;
    // Indexed by sweep_kind, as opt->kinds is, so a new kind needs a column in every row of the
    // table below.
    bool kinds[SWEEP_KINDS];
};
// The columns are digit errors, word erasures, lost words, inserted words and slips among
// unreadable words. "both" and "slips" stand for pairs, and "slips" leaves out the last column,
// which is reached by its own name or by "all".
const kind_name kind_names[] = {
    {"digit", {true, false, false, false, false}},          {"erasure", {false, true, false, false, false}},
    {"lost", {false, false, true, false, false}},           {"inserted", {false, false, false, true, false}},
    {"slips-erasures", {false, false, false, false, true}}, {"both", {true, true, false, false, false}},
    {"slips", {false, false, true, true, false}},           {"all", {true, true, true, true, true}},
};

// The decoders of --inner: each name and the decoders it stands for.
struct decoder_list_name {
    const char *name;
    bool decoders[SWEEP_DECODERS]; // by sweep_decoder
};
// "both" here is strict and soft, without soft-no-list; that one is run by its own name, by "all",
// or through --no-list.
const decoder_list_name decoder_names[] = {
    {"strict", {true, false, false}}, {"soft", {false, true, false}}, {"soft-no-list", {false, false, true}},
    {"both", {true, true, false}},    {"all", {true, true, true}},
};

// The decoders named, in ascending order, without repeats.
bool parse_decoders(const char *text, std::vector<int32_t> *decoders)
{
    // Names only set flags, so overlapping ones merge: "both,strict" sets strict twice and gives
    // strict and soft. The order typed is lost on purpose of the flags: "soft,strict" gives the
    // same vector as "strict,soft".
    bool chosen[SWEEP_DECODERS] = {false, false, false};
    const bool ok = split_list(text, [&](const char *part) {
        for (const decoder_list_name &n : decoder_names)
            if (strcmp(part, n.name) == 0) {
                for (int32_t d = 0; d < SWEEP_DECODERS; ++d)
                    chosen[d] = chosen[d] || n.decoders[d];
                return true;
            }
        return false;
    });
    // The vector is cleared only after the whole list has parsed, so a bad name leaves the earlier
    // choice as it was.
    if (!ok)
        return false;
    decoders->clear();
    for (int32_t d = 0; d < SWEEP_DECODERS; ++d)
        if (chosen[d])
            decoders->push_back(d);
    return true;
}

// Sets the kinds to the union of those named. The flags are gathered apart from `kinds` and start
// all false, so --sweep replaces the default and an earlier --sweep instead of adding to them:
// "lost" alone turns digit errors and erasures off.
bool parse_kinds(const char *text, bool kinds[SWEEP_KINDS])
{
    bool chosen[SWEEP_KINDS] = {};
    const bool ok = split_list(text, [&](const char *part) {
        for (const kind_name &k : kind_names)
            if (strcmp(part, k.name) == 0) {
                for (int32_t i = 0; i < SWEEP_KINDS; ++i)
                    chosen[i] = chosen[i] || k.kinds[i];
                return true;
            }
        return false;
    });
    // `kinds` is a pointer to the caller's array, written only when every name was known.
    if (ok)
        std::copy(chosen, chosen + SWEEP_KINDS, kinds);
    return ok;
}

// Codes getopt_long returns for options that have no short form. They start at 256, above any
// character value, so they cannot be mistaken for 'o', 'q', 'h' or the '?' and ':' that
// getopt_long returns for a refused option.
enum option_code {
    OPT_LEVELS = 256,
    OPT_SWEEP,
    OPT_INNER,
    // From here to OPT_SHARES the codes must stay consecutive: parse_choice_option subtracts this
    // one to get the index of the kind. A code put between them would send rates to the wrong
    // kind.
    OPT_DIGIT_RATES,
    OPT_ERASURE_RATES,
    OPT_LOST_RATES,
    OPT_INSERTED_RATES,
    OPT_SHARES, // the rate options in the order of sweep_kind
    OPT_POINTS,
    OPT_TRIALS,
    OPT_SLIP_TRIALS,
    OPT_SHARE_TRIALS,
    OPT_CLIFF,
    OPT_REFINE,
    OPT_RESOLUTION,
    OPT_SIZE,
    OPT_THREADS,
    OPT_SEED,
    OPT_NO_BURSTS,
    OPT_NO_LIST,
    OPT_CAMPAIGN,
    OPT_TRIAL,
    OPT_DIGEST,
};

// A new option needs a row here, a code above and a case in parse_option, without which it is
// reported as refused. If campaigns may take it, sweep_only must name it as well. getopt_long also
// accepts unambiguous abbreviations, but an exact name wins, so --trial is not read as short for
// --trials. The row of zeros ends the table for getopt_long.
const struct option long_options[] = {
    {"levels", required_argument, nullptr, OPT_LEVELS},
    {"sweep", required_argument, nullptr, OPT_SWEEP},
    {"inner", required_argument, nullptr, OPT_INNER},
    {"digit-rates", required_argument, nullptr, OPT_DIGIT_RATES},
    {"erasure-rates", required_argument, nullptr, OPT_ERASURE_RATES},
    {"lost-rates", required_argument, nullptr, OPT_LOST_RATES},
    {"inserted-rates", required_argument, nullptr, OPT_INSERTED_RATES},
    {"shares", required_argument, nullptr, OPT_SHARES},
    {"points", required_argument, nullptr, OPT_POINTS},
    {"trials", required_argument, nullptr, OPT_TRIALS},
    {"slip-trials", required_argument, nullptr, OPT_SLIP_TRIALS},
    {"share-trials", required_argument, nullptr, OPT_SHARE_TRIALS},
    {"cliff-trials", required_argument, nullptr, OPT_CLIFF},
    {"refine", required_argument, nullptr, OPT_REFINE},
    {"resolution", required_argument, nullptr, OPT_RESOLUTION},
    {"size", required_argument, nullptr, OPT_SIZE},
    {"threads", required_argument, nullptr, OPT_THREADS},
    {"seed", required_argument, nullptr, OPT_SEED},
    {"no-bursts", no_argument, nullptr, OPT_NO_BURSTS},
    {"no-list", no_argument, nullptr, OPT_NO_LIST},
    {"campaign", required_argument, nullptr, OPT_CAMPAIGN},
    {"trial", required_argument, nullptr, OPT_TRIAL},
    {"digest", no_argument, nullptr, OPT_DIGEST},
    {"output", required_argument, nullptr, 'o'},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

// Must differ from OPTION_TAKEN and from every exit status, since parse_option returns all of them
// through one int. It does not leave parse_options, which turns it into a usage error.
constexpr int OPTION_REFUSED = -2; // what getopt refused

// The options that choose levels, kinds, decoders or rates.
int parse_choice_option(int c, const char *arg, options *opt)
{
    // The rate options by sweep_kind.
    static const char *const rate_options[SWEEP_KINDS] = {"--digit-rates", "--erasure-rates", "--lost-rates",
                                                          "--inserted-rates", "--shares"};
    // parse_option sends only the codes handled here, so the default branch is not reached through
    // it. The parsers take the text as it stands, and the messages quote it whole, not the item
    // that failed.
    switch (c) {
    case OPT_LEVELS:
        if (!parse_levels(arg, &opt->levels))
            return usage_errorf(PROGRAM, "--levels %s: expected redundancy arguments from 10, 20, 40, 70", arg);
        break;
    case OPT_SWEEP:
        if (!parse_kinds(arg, opt->kinds))
            return usage_errorf(PROGRAM,
                                "--sweep %s: expected digit, erasure, lost, inserted, slips-erasures, both, slips or "
                                "all, comma-separated",
                                arg);
        break;
    case OPT_INNER:
        if (!parse_decoders(arg, &opt->decoders))
            return usage_errorf(PROGRAM,
                                "--inner %s: expected strict, soft, soft-no-list, both or all, comma-separated", arg);
        // Kept as typed for the messages of apply_no_list, which runs after all options are read
        // and has only decoder numbers otherwise.
        opt->inner = arg;
        break;
    case OPT_DIGIT_RATES:
    case OPT_ERASURE_RATES:
    case OPT_LOST_RATES:
    case OPT_INSERTED_RATES:
    case OPT_SHARES: {
        // For --lost-rates the codes count 261 - 259 = 2, which picks "--lost-rates" above and the
        // third entry of opt->rates. The rates are stored whether or not --sweep names that kind;
        // a kind not swept leaves them unread.
        const int32_t kind = c - OPT_DIGIT_RATES;
        if (!parse_rates(arg, &opt->rates[kind]))
            return usage_errorf(PROGRAM, "%s %s: expected %s above 0 and at most 1, comma-separated",
                                rate_options[kind], arg, c == OPT_SHARES ? "shares" : "rates");
        break;
    }
    case OPT_CAMPAIGN:
        opt->campaign = campaign_of_name(arg);
        // A negative number means no campaign throughout: it marks an unknown name here, and main
        // and check_campaign read it as a run of the sweep.
        if (opt->campaign < 0)
            return usage_errorf(PROGRAM, "--campaign %s: expected slip-mixed, three-slips or end-pair", arg);
        break;
    default: break;
    }
    return OPTION_TAKEN;
}

// Accepts 0, which adds no rates, or a ratio from 1.001 to 100; what lies between, such as 0.5 or
// 1, is refused. *resolution is written only on success.
bool parse_resolution(const char *text, double *resolution)
{
    // strtod sets errno on a range error but does not clear it, so an error left by an earlier
    // call would refuse a good number.
    char *end = nullptr;
    errno = 0;
    const double r = strtod(text, &end);
    // Without the errno test "1e-400" would underflow to 0 and pass as the request to add no
    // rates. NaN fails both comparisons and is refused.
    if (errno != 0 || end == text || *end != '\0' || !(r == 0.0 || (r >= 1.001 && r <= 100.0)))
        return false;
    *resolution = r;
    return true;
}

// The options that take a number.
int parse_number_option(int c, const char *arg, options *opt)
{
    // Holds the numbers whose field is narrower than 64 bits; the range check comes first, so the
    // casts below lose nothing. The 64-bit counts are parsed straight into the options, which
    // parse_count leaves alone on failure.
    int64_t v = 0;
    switch (c) {
    case OPT_POINTS:
        if (!parse_count(arg, 1, 1000, &v))
            return usage_errorf(PROGRAM, "--points %s: expected a number from 1 to 1000", arg);
        opt->points = static_cast<int32_t>(v);
        break;
    case OPT_TRIALS:
        if (!parse_count(arg, 1, 100000000, &opt->trials))
            return usage_errorf(PROGRAM, "--trials %s: expected a number from 1 to 100000000", arg);
        break;
    // At least 1, because sweep_one_kind takes a count above 0 as given and otherwise falls back
    // to --trials. With --trials 200 --slip-trials 50, lost and inserted words get 50 trials a
    // rate and digit errors 200.
    case OPT_SLIP_TRIALS:
        if (!parse_count(arg, 1, 100000000, &opt->slip_trials))
            return usage_errorf(PROGRAM, "--slip-trials %s: expected a number from 1 to 100000000", arg);
        break;
    // Goes before --slip-trials, which in turn goes before --trials, for slips among unreadable
    // words alone.
    case OPT_SHARE_TRIALS:
        if (!parse_count(arg, 1, 100000000, &opt->share_trials))
            return usage_errorf(PROGRAM, "--share-trials %s: expected a number from 1 to 100000000", arg);
        break;
    // Trials are numbered from 0, so 0 is a real request: a number of 0 or more is what main and
    // check_campaign take as "--trial was given".
    case OPT_TRIAL:
        if (!parse_count(arg, 0, INT64_MAX, &opt->trial))
            return usage_errorf(PROGRAM, "--trial %s: expected a trial number from 0", arg);
        break;
    // Unlike the other trial counts this may be 0, the value sweep_one_kind itself sets for the
    // shares, where no cliff is searched.
    case OPT_CLIFF:
        if (!parse_count(arg, 0, 100000000, &opt->cliff_trials))
            return usage_errorf(PROGRAM, "--cliff-trials %s: expected a number from 0 to 100000000", arg);
        break;
    case OPT_REFINE:
        if (!parse_count(arg, 0, 100, &v))
            return usage_errorf(PROGRAM, "--refine %s: expected a number from 0 to 100", arg);
        opt->refine = static_cast<int32_t>(v);
        break;
    case OPT_RESOLUTION:
        if (!parse_resolution(arg, &opt->resolution))
            return usage_errorf(PROGRAM, "--resolution %s: expected 0 or a ratio from 1.001 to 100", arg);
        break;
    // A size of 0 is accepted and makes the trials run on empty files.
    case OPT_SIZE:
        if (!parse_count(arg, 0, MAX_INPUT_SIZE, &v))
            return usage_errorf(PROGRAM, "--size %s: expected a number of bytes from 0 to %u", arg, MAX_INPUT_SIZE);
        opt->size = static_cast<uint32_t>(v);
        break;
    // Starts at 1, which leaves 0 free to mean "not given" in parse_options.
    case OPT_THREADS:
        if (!parse_count(arg, 1, SWEEP_MAX_THREADS, &v))
            return usage_errorf(PROGRAM, "--threads %s: expected a number from 1 to %d", arg, SWEEP_MAX_THREADS);
        opt->threads = static_cast<int32_t>(v);
        break;
    // Parsed without parse_count, whose result is signed: a seed may use all 64 bits.
    case OPT_SEED:
        if (!parse_u64(arg, &opt->seed))
            return usage_errorf(PROGRAM, "--seed %s: the seed is a whole number from 0 to 18446744073709551615", arg);
        break;
    default: break;
    }
    return OPTION_TAKEN;
}

// One option from getopt_long: OPTION_TAKEN, or the exit status.
int parse_option(int c, const char *arg, options *opt)
{
    // Sorts a code to the parser of its group. `arg` is null for the options declared without an
    // argument, so their cases must not read it.
    switch (c) {
    case OPT_LEVELS:
    case OPT_SWEEP:
    case OPT_INNER:
    case OPT_DIGIT_RATES:
    case OPT_ERASURE_RATES:
    case OPT_LOST_RATES:
    case OPT_INSERTED_RATES:
    case OPT_SHARES:
    case OPT_CAMPAIGN: return parse_choice_option(c, arg, opt);
    case OPT_POINTS:
    case OPT_TRIALS:
    case OPT_SLIP_TRIALS:
    case OPT_SHARE_TRIALS:
    case OPT_TRIAL:
    case OPT_CLIFF:
    case OPT_REFINE:
    case OPT_RESOLUTION:
    case OPT_SIZE:
    case OPT_THREADS:
    case OPT_SEED: return parse_number_option(c, arg, opt);
    case OPT_NO_BURSTS: opt->bursts = false; break;
    case OPT_NO_LIST: opt->no_list = true; break;
    case OPT_DIGEST: opt->digest = true; break;
    case 'o': opt->output = arg; break;
    case 'q': opt->quiet = true; break;
    // Returning 0 ends the run at once with success, and options after --help are not looked at.
    // This works only as long as OPTION_TAKEN is not 0, since main goes on when it sees that
    // value.
    case 'h': fputs(HELP_TEXT, stdout); return 0;
    // Reached for the '?' and ':' of getopt_long, and for a code in long_options that has no case
    // above.
    default: return OPTION_REFUSED;
    }
    return OPTION_TAKEN;
}

// --no-list: soft-no-list in place of the soft decoder, which the decoders
// must have, and not beside it already (the comparison would be lost).
// OPTION_TAKEN, or the exit status.
int apply_no_list(options *opt)
{
    // A reference, so the replacement changes the options themselves.
    std::vector<int32_t> &d = opt->decoders;
    const bool soft = std::find(d.begin(), d.end(), DECODER_SOFT) != d.end();
    const bool no_list = std::find(d.begin(), d.end(), DECODER_NO_LIST) != d.end();
    if (!soft)
        return usage_errorf(PROGRAM, "--no-list: --inner %s has no soft decoder to replace", opt->inner.c_str());
    if (no_list)
        return usage_errorf(PROGRAM, "--no-list: --inner %s runs soft-no-list beside soft already", opt->inner.c_str());
    // The number is swapped where it stands. As soft is there and soft-no-list is not, no repeat
    // can arise: strict and soft become strict and soft-no-list, still two decoders.
    std::replace(d.begin(), d.end(), static_cast<int32_t>(DECODER_SOFT), static_cast<int32_t>(DECODER_NO_LIST));
    return OPTION_TAKEN;
}

// Whether an option is the sweep's alone, not a campaign's.
bool sweep_only(int c)
{
    // The cases list what a campaign accepts, and everything else counts as the sweep's, -o
    // included. A new option is therefore refused beside --campaign until it is added here. --help
    // does not get this far, as parse_option has ended the run by then.
    switch (c) {
    case OPT_TRIALS:
    case OPT_THREADS:
    case OPT_SEED:
    case OPT_CAMPAIGN:
    case OPT_TRIAL:
    case OPT_DIGEST:
    case 'q': return false;
    default: return true;
    }
}

// The long name of an option's code.
const char *option_name(int c)
{
    // Gives the long form even when the short one was typed: -o beside --campaign is reported as
    // --output. The null test skips the closing row.
    for (const struct option &o : long_options)
        if (o.name != nullptr && o.val == c)
            return o.name;
    return "?";
}

// What a campaign cannot take: the sweep's options, and --trials beside
// --trial. OPTION_TAKEN, or the exit status.
int check_campaign(const options &opt, bool trials_given)
{
    // Without a campaign, options that only a campaign reads are refused, not ignored, so that
    // nobody takes a plain sweep for the run they asked for.
    if (opt.campaign < 0) {
        if (opt.trial >= 0)
            return usage_errorf(PROGRAM, "--trial: only a campaign (--campaign) has numbered trials to run alone");
        if (opt.digest)
            return usage_errorf(PROGRAM, "--digest: only a campaign (--campaign) reads with the file's SHA-256");
        return OPTION_TAKEN;
    }
    // 0 stands for "none seen", which no code in long_options uses apart from its closing row.
    if (opt.sweep_option != 0)
        return usage_errorf(PROGRAM, "--%s: an option of the sweep, not of a campaign", option_name(opt.sweep_option));
    // The flag is needed because opt.trials also holds a count when --trials was not typed.
    if (opt.trial >= 0 && trials_given)
        return usage_errorf(PROGRAM, "--trial runs one trial alone; --trials is not taken beside it");
    return OPTION_TAKEN;
}

} // namespace

// Reads the options in two steps: the loop stores each one and checks it alone, then the checks
// that need several together run once all are known. That is why --no-list may stand before
// --inner, and --campaign after the options it forbids. Returns OPTION_TAKEN when the run should
// go on, else the exit status for main to return. Numbers not given keep the values *opt came
// with.
int parse_options(int argc, char **argv, options *opt)
{
    // The leading colon makes getopt_long return ':' for a missing argument and '?' for an unknown
    // option, so the two can be told apart in the message.
    static const char *const short_options = ":o:qh";
    opterr = 0; // getopt's own messages name the program by its path
    int c;
    bool trials_given = false;
    while ((c = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
        const int status = parse_option(c, optarg, opt);
        // The code and both option tables go to refused_option, which supplies the text of the
        // message.
        if (status == OPTION_REFUSED)
            return usage_error(PROGRAM, refused_option(c, argv, short_options, long_options));
        if (status != OPTION_TAKEN)
            return status;
        // Only the first such option is kept, so the message names the one that comes first on the
        // command line. It is noted even without a campaign, as --campaign may still follow, and
        // check_campaign ignores it if none does.
        if (sweep_only(c) && opt->sweep_option == 0)
            opt->sweep_option = c;
        trials_given = trials_given || c == OPT_TRIALS;
    }
    // What getopt_long did not take as an option or its argument is left from optind on; the first
    // of these is named.
    if (optind < argc)
        return usage_errorf(PROGRAM, "%s: no arguments are taken, only options", argv[optind]);
    const int campaign = check_campaign(*opt, trials_given);
    if (campaign != OPTION_TAKEN)
        return campaign;
    // An empty name would put the result files in the root directory, since write_text joins the
    // directory and the name with "/".
    if (opt->output.empty())
        return usage_errorf(PROGRAM, "--output needs a directory");
    if (opt->no_list) {
        const int status = apply_no_list(opt);
        if (status != OPTION_TAKEN)
            return status;
    }
    // --threads cannot give 0, so 0 here means it was not used. The cap of 1u << 20 (1,048,576)
    // keeps the unsigned count well inside int32_t for the cast.
    if (opt->threads == 0)
        opt->threads = static_cast<int32_t>(std::min(default_jobs(), 1u << 20));
    return OPTION_TAKEN;
}

} // namespace vantor::sweeper
