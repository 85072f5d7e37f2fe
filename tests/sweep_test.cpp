// The reliability sweep: the theory against independent computations, the
// judgement of a trial, the burst search, and a small run of vantor-sweep.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "channel/channel.h"
#include "driver/run_state.h"
#include "gf9/inner_code.h"
#include "reader/reader.h"
#include "sweep/sweep.h"
#include "sweep/theory.h"
#include "test_support.h"

using namespace vantor;
using namespace vantor_test;

namespace {

// P(X > k) for X ~ Binomial(n, q), term by term in logs.
double binomial_tail(int32_t n, double q, int32_t k)
{
    double tail = 0.0;
    for (int32_t i = k + 1; i <= n; ++i)
        tail += std::exp(std::lgamma(n + 1.0) - std::lgamma(i + 1.0) - std::lgamma(n - i + 1.0) + i * std::log(q) +
                         (n - i) * std::log1p(-q));
    return tail;
}

const inner_pattern_table &pattern_table()
{
    static const auto table = [] {
        auto t = std::make_unique<inner_pattern_table>();
        build_inner_pattern_table(t.get());
        return t;
    }();
    return *table;
}

using csv_rows = std::vector<std::map<std::string, std::string>>;

csv_rows parse_csv(const std::string &text)
{
    std::istringstream in(text);
    std::string line;
    std::vector<std::string> header;
    csv_rows rows;
    auto split = [](const std::string &l) {
        std::vector<std::string> cells;
        std::stringstream ss(l);
        std::string cell;
        while (std::getline(ss, cell, ','))
            cells.push_back(cell);
        return cells;
    };
    if (std::getline(in, line))
        header = split(line);
    while (std::getline(in, line)) {
        const auto cells = split(line);
        EXPECT_EQ(cells.size(), header.size()) << line;
        std::map<std::string, std::string> row;
        for (size_t i = 0; i < header.size() && i < cells.size(); ++i)
            row[header[i]] = cells[i];
        rows.push_back(row);
    }
    return rows;
}

std::string text_of(const std::string &path)
{
    const auto bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

run_result sweep_cli(const temp_dir &dir, std::vector<std::string> args)
{
    args.insert(args.begin(), VANTOR_SWEEP_BINARY);
    return run_program(args, dir.path());
}

bool contains(const std::string &text, const std::string &fragment) { return text.find(fragment) != std::string::npos; }

} // namespace

// The table counts every received word near a codeword once; sampling error
// patterns at random and decoding them must give the same shares.
TEST(SweepTheory, InnerPatternSharesAgreeWithSampledDecoding)
{
    const inner_pattern_table &t = pattern_table();
    for (const inner_pattern_shares *s : {&t.bytes, &t.symbols})
        for (int32_t w = 0; w <= 8; ++w) {
            SCOPED_TRACE(w);
            EXPECT_EQ(s->correct[w], w <= 2 ? 1.0 : 0.0); // bounded-distance decoding, radius 2
            EXPECT_NEAR(s->correct[w] + s->wrong[w] + s->erased[w], 1.0, 1e-12);
            EXPECT_LT(s->wrong[w], 0.05);
            if (w >= 3) {
                EXPECT_GT(s->wrong[w], 0.001);
            }
        }

    channel_rng rng;
    rng_seed(&rng, 11);
    const int32_t samples = 60000;
    for (const int32_t w : {3, 4, 8}) {
        SCOPED_TRACE(w);
        int32_t wrong = 0;
        for (int32_t n = 0; n < samples; ++n) {
            const int32_t sent = static_cast<int32_t>(rng_next(&rng) % 256);
            int32_t d[8];
            unpack_word(d, symbol_word_table[static_cast<size_t>(sent)]);
            int32_t places[8] = {0, 1, 2, 3, 4, 5, 6, 7};
            for (int32_t k = 0; k < w; ++k) {
                const int32_t j = k + static_cast<int32_t>(rng_next(&rng) % static_cast<uint64_t>(8 - k));
                std::swap(places[k], places[j]);
                d[places[k]] = (d[places[k]] + 1 + static_cast<int32_t>(rng_next(&rng) % 8)) % 9;
            }
            int32_t digits = 0;
            const int32_t read = word_symbol(pack_word(d, d + 4), &digits);
            ASSERT_NE(read, sent);
            wrong += read >= 0;
        }
        const double p = t.bytes.wrong[w];
        EXPECT_NEAR(static_cast<double>(wrong) / samples, p, 5 * std::sqrt(p * (1 - p) / samples));
    }
}

TEST(SweepTheory, BlockFailureIsTheBinomialTail)
{
    for (const int32_t r : {32, 64, 128, 214})
        for (const double q : {0.01, 0.1, 0.3, 0.6}) {
            SCOPED_TRACE(std::to_string(r) + " " + std::to_string(q));
            // Erasures only: more than r of 306.
            const word_outcome erased{1.0 - q, 0.0, q};
            const double expected = binomial_tail(306, q, r);
            EXPECT_NEAR(block_failure(r, erased, erased), expected, 1e-9 * expected + 1e-300);
            // Errors only: more than r / 2 of 306.
            const word_outcome wrong{1.0 - q, q, 0.0};
            const double errors = binomial_tail(306, q, r / 2);
            EXPECT_NEAR(block_failure(r, wrong, wrong), errors, 1e-9 * errors + 1e-300);
            // Erasures at the data positions only: more than r of 306 - r.
            const word_outcome clean{1.0, 0.0, 0.0};
            const double data = binomial_tail(306 - r, q, r);
            EXPECT_NEAR(block_failure(r, erased, clean), data, 1e-9 * data + 1e-300);
        }
    // A file of N blocks comes back when each does.
    EXPECT_NEAR(file_success(0.01, 100), std::pow(0.99, 100), 1e-12);
    EXPECT_EQ(file_success(1.0, 3), 0.0);
    EXPECT_EQ(file_success(0.0, 714), 1.0);
}

TEST(SweepTrials, ClassifiesWhatTheReaderReturns)
{
    const auto data = random_bytes(500, 12);
    auto res = std::make_unique<reader_result>();
    auto set_ok = [&] {
        res->status = READER_OK;
        res->file_size = 500;
        res->name_length = static_cast<int32_t>(strlen(SWEEP_FILE_NAME));
        memcpy(res->name, SWEEP_FILE_NAME, strlen(SWEEP_FILE_NAME) + 1);
        memcpy(res->data, data.data(), data.size());
    };
    struct Case {
        const char *label;
        void (*spoil)(reader_result &);
        int32_t expected;
    };
    const Case cases[] = {
        {"exact", [](reader_result &) {}, TRIAL_EXACT},
        {"refused", [](reader_result &r) { r.status = READER_DAMAGED; }, TRIAL_REFUSED},
        {"no stream", [](reader_result &r) { r.status = READER_NO_STREAM; }, TRIAL_NO_STREAM},
        {"last byte", [](reader_result &r) { r.data[499] ^= 1; }, TRIAL_WRONG},
        {"first byte", [](reader_result &r) { r.data[0] ^= 0x80; }, TRIAL_WRONG},
        {"size", [](reader_result &r) { r.file_size = 499; }, TRIAL_WRONG},
        {"name", [](reader_result &r) { r.name[0] = 'S'; }, TRIAL_WRONG},
        {"name length", [](reader_result &r) { r.name_length -= 1; }, TRIAL_WRONG},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        set_ok();
        c.spoil(*res);
        EXPECT_EQ(classify_trial(res.get(), data.data(), 500), c.expected);
    }
}

TEST(SweepTrials, TrialsDependOnTheirNumberOnly)
{
    sweep_workspace ws;
    sweep_workspace_init(&ws);
    EXPECT_EQ(run_trial(&ws, SWEEP_DIGIT_ERRORS, 0, 0.0, 1000, 1, 0), TRIAL_EXACT);
    EXPECT_EQ(run_trial(&ws, SWEEP_WORD_ERASURES, 3, 0.01, 1000, 1, 0), TRIAL_EXACT);
    EXPECT_NE(run_trial(&ws, SWEEP_DIGIT_ERRORS, 0, 0.5, 1000, 1, 0), TRIAL_EXACT);

    // The same points on 1 and 4 threads, in one call or in two.
    auto points_at = [](std::vector<double> rates) {
        std::vector<sweep_point> points;
        for (const double rate : rates)
            points.push_back(sweep_point{SWEEP_DIGIT_ERRORS, 0, rate, 0, {0, 0, 0, 0}});
        return points;
    };
    auto one = points_at({0.11, 0.12, 0.13});
    auto four = one;
    const std::vector<int64_t> eight(3, 8);
    const std::vector<int64_t> mixed = {3, 8, 5};
    extend_points(one.data(), eight.data(), 3, 5000, 7, 1);
    extend_points(four.data(), mixed.data(), 3, 5000, 7, 4);
    extend_points(four.data(), eight.data(), 3, 5000, 7, 4);
    int64_t exact = 0;
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(four[i].trials, 8);
        EXPECT_EQ(one[i].trials, 8);
        for (int32_t k = 0; k < TRIAL_RESULTS; ++k)
            EXPECT_EQ(four[i].counts[k], one[i].counts[k]) << i << " " << k;
        EXPECT_EQ(one[i].counts[TRIAL_WRONG], 0);
        exact += one[i].counts[TRIAL_EXACT];
    }
    EXPECT_GT(exact, 0);  // the rates lie on the cliff of level 10:
    EXPECT_LT(exact, 24); // some files come back, not all
}

TEST(SweepTrials, LongestUnreadableBurstIsTheParityCount)
{
    sweep_workspace ws;
    sweep_workspace_init(&ws);
    for (int32_t level = 0; level < REDUNDANCY_LEVEL_COUNT; ++level) {
        SCOPED_TRACE(level);
        EXPECT_EQ(longest_erased_burst(&ws, level, 3000, 1), redundancy_levels[level].parity_count);
    }
}

TEST(SweepCli, SmallSweepWritesItsNumbers)
{
    temp_dir one;
    temp_dir three;
    const std::vector<std::string> args = {"--levels", "40,10", "--digit-rates", "0.3,0.005", "--erasure-rates",
                                           "0.005,0.5", "--trials", "4", "--cliff-trials", "8", "--refine", "2",
                                           "--size", "2000", "-q", "-o", "."};
    auto with_threads = args;
    with_threads.insert(with_threads.end(), {"--threads", "1"});
    const run_result r1 = sweep_cli(one, with_threads);
    ASSERT_EQ(r1.status, 0) << r1.err;
    with_threads.back() = "3";
    const run_result r3 = sweep_cli(three, with_threads);
    ASSERT_EQ(r3.status, 0) << r3.err;
    EXPECT_TRUE(r1.err.empty()) << r1.err;

    for (const char *name : {"digit-errors.csv", "word-erasures.csv", "digit-errors-theory.csv",
                             "word-erasures-theory.csv", "bursts.csv", "table.md"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(text_of(one.file(name)), text_of(three.file(name)));
    }
    EXPECT_EQ(r1.out, text_of(one.file("table.md")));

    for (const char *name : {"digit-errors.csv", "word-erasures.csv"}) {
        SCOPED_TRACE(name);
        const csv_rows rows = parse_csv(text_of(one.file(name)));
        // Per level: the two rates and the two added between them, in order;
        // the cliff's rates, its ends included, have 8 trials.
        ASSERT_EQ(rows.size(), 8u);
        for (size_t i = 0; i < rows.size(); ++i) {
            const auto &row = rows[i];
            SCOPED_TRACE(row.at("level") + " " + row.at("rate"));
            EXPECT_EQ(row.at("level"), i < 4 ? "10" : "40");
            EXPECT_EQ(row.at("parity"), i < 4 ? "32" : "128");
            EXPECT_EQ(row.at("trials"), "8");
            EXPECT_EQ(row.at("wrong"), "0");
            const int trials = std::stoi(row.at("trials"));
            EXPECT_EQ(std::stoi(row.at("exact")) + std::stoi(row.at("refused")) + std::stoi(row.at("no_stream")), trials);
            if (i % 4 > 0) {
                EXPECT_GT(std::stod(row.at("rate")), std::stod(rows[i - 1].at("rate")));
            }
        }
        for (const size_t i : {0u, 4u}) {
            EXPECT_EQ(rows[i].at("exact"), "8");
            EXPECT_EQ(rows[i].at("theory_exact"), "1");
            EXPECT_EQ(rows[i].at("exact_share"), "1");
        }
        EXPECT_EQ(rows[3].at("exact"), "0"); // level 10 at the highest rate
        EXPECT_LT(std::stod(rows[3].at("theory_exact")), 1e-6);
    }
    EXPECT_EQ(parse_csv(text_of(one.file("digit-errors-theory.csv"))).size(), 2 * 401u);
    const csv_rows bursts = parse_csv(text_of(one.file("bursts.csv")));
    ASSERT_EQ(bursts.size(), 2u);
    EXPECT_EQ(bursts[0].at("longest_unreadable_burst"), "32");
    EXPECT_EQ(bursts[1].at("longest_unreadable_burst"), "128");
    const std::string table = text_of(one.file("table.md"));
    EXPECT_TRUE(contains(table, "\n| 10 | 32 | 8 | ")) << table;
    EXPECT_TRUE(contains(table, " (8 trials) | ")) << table;
    EXPECT_TRUE(contains(table, " | 32 words | 0 of 32 (digit errors); 0 of 32 (erasures) |\n| 40 | 128 | 12 | "))
        << table;
    EXPECT_TRUE(contains(table, " | 128 words | 0 of 32 (digit errors); 0 of 32 (erasures) |\n")) << table;
}

TEST(SweepCli, Arguments)
{
    temp_dir dir;
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *out;
        const char *err;
    };
    const Case cases[] = {
        {{"--help"}, 0, "Exit status:", ""},
        {{"--levels", "15"}, 1, "", "--levels 15: expected redundancy arguments"},
        {{"--levels", "10,"}, 1, "", "--levels 10,: expected"},
        {{"--sweep", "bits"}, 1, "", "--sweep bits: expected digit, erasure or both"},
        {{"--digit-rates", "0"}, 1, "", "--digit-rates 0: expected rates above 0"},
        {{"--erasure-rates", "0.1,1.5"}, 1, "", "--erasure-rates 0.1,1.5: expected rates"},
        {{"--trials", "0"}, 1, "", "--trials 0: expected a number"},
        {{"--threads", "0"}, 1, "", "--threads 0: expected a number"},
        {{"--size", "65536"}, 1, "", "--size 65536: expected a number of bytes"},
        {{"extra"}, 1, "", "extra: no arguments are taken"},
        {{"--bogus"}, 1, "", "Usage: vantor-sweep"},
        {{"-o", "missing", "--trials", "1"}, 2, "", "missing: not a directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        const run_result r = sweep_cli(dir, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(contains(r.out, c.out)) << r.out;
        EXPECT_TRUE(contains(r.err, c.err)) << r.err;
    }
}
