// The channel model and vantor-channel: what each kind of damage does, its
// order, its counts and its seeds; the program's arguments, its report and
// the files it leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "channel/channel.h"
#include "driver/driver.h"
#include "gf9/inner_code.h"
#include "reader/reader.h"
#include "stream/stream.h"
#include "test_support.h"

using namespace vantor;
using namespace vantor_test;

namespace {

// Words are laid lowest byte first whatever the host's byte order, so 0x01020304 becomes 04 03 02
// 01. The extra bytes 0xA0, 0xA1 and so on follow the last whole word; with extra from 1 to 3 they
// form a part-word at the end of the stream.
std::vector<uint8_t> bytes_of(const std::vector<uint32_t> &words, size_t extra = 0)
{
    std::vector<uint8_t> b;
    for (const uint32_t w : words)
        for (int k = 0; k < 4; ++k)
            b.push_back(static_cast<uint8_t>(w >> (8 * k)));
    for (size_t i = 0; i < extra; ++i)
        b.push_back(static_cast<uint8_t>(0xA0 + i));
    return b;
}

// Random channel words, one in ten above the largest channel word.
std::vector<uint32_t> test_words(size_t n, uint64_t seed)
{
    // The words come from the channel's own generator, so a seed fixes the test input. Places 9,
    // 19, 29 and so on get values from CHANNEL_WORD_MAX + 1 to CHANNEL_WORD_MAX + 1000. The
    // erasure test counts each UNREADABLE_WORD in the output as an erasure, so no word made here
    // may have that value.
    channel_rng rng;
    rng_seed(&rng, seed);
    std::vector<uint32_t> w(n);
    for (size_t i = 0; i < n; ++i)
        w[i] =
            i % 10 == 9 ? CHANNEL_WORD_MAX + 1 + static_cast<uint32_t>(rng_next(&rng) % 1000) : rng_channel_word(&rng);
    return w;
}

// The setter is a plain function pointer, so the lambdas handed in cannot capture anything. It
// runs after the defaults are filled in, which leaves a case differing from them just in the
// fields it sets.
channel_options options_with(void (*set)(channel_options &))
{
    channel_options opt;
    channel_defaults(&opt);
    set(opt);
    return opt;
}

// The output of one pass through the channel, cut to its real length, with the counts the channel
// reported for that pass.
struct transmitted {
    std::vector<uint8_t> bytes;
    channel_counts counts;
};

// Runs the channel once in memory and checks, for every caller, that the length returned is the
// one reported in bytes_out.
transmitted transmit(const std::vector<uint8_t> &in, const channel_options &opt)
{
    transmitted t;
    // The capacity depends on the options as well as on the input size, since inserts can make the
    // output longer than the input. The buffer must have this size before the call; afterwards it
    // shrinks to the length returned.
    t.bytes.resize(channel_output_capacity(in.size(), &opt));
    t.bytes.resize(channel_transmit(t.bytes.data(), in.data(), in.size(), &opt, &t.counts));
    EXPECT_EQ(t.bytes.size(), t.counts.bytes_out);
    return t;
}

// Counts the places, 0 to 8, at which two channel words differ. It compares digits and not bits,
// because a digit error may change several bits of the packed word. Both arguments must be channel
// words, so callers pass over larger values first.
int32_t digits_apart(uint32_t a, uint32_t b)
{
    int32_t da[8];
    int32_t db[8];
    unpack_word(da, a);
    unpack_word(db, b);
    int32_t n = 0;
    for (int32_t k = 0; k < 8; ++k)
        n += da[k] != db[k];
    return n;
}

// Whether `part` is `whole` with some words left out, order kept.
bool is_subsequence(const std::vector<uint32_t> &part, const std::vector<uint32_t> &whole)
{
    // j is the next word of `part` still to be found. Taking the earliest match is enough, as it
    // leaves the longest rest of `whole` for later words. With part {1, 3} and whole {1, 2, 3}, j
    // goes 1, 1, 2 and the answer is true; an empty part is true at once.
    size_t j = 0;
    for (const uint32_t w : whole)
        if (j < part.size() && part[j] == w)
            ++j;
    return j == part.size();
}

// Runs the program in the temporary directory, so tests can give short relative names such as
// in.sym and look for the results under dir.
run_result channel_cli(const temp_dir &dir, std::vector<std::string> args)
{
    args.insert(args.begin(), VANTOR_CHANNEL_BINARY);
    return run_program(args, dir.path());
}

} // namespace

TEST(ChannelRng, RandomWordsCoverTheChannelWordsUniformly)
{
    channel_rng rng;
    rng_seed(&rng, 7);
    // Each tenth of the range should get 9000 of the 90000 words. The tolerance of five times the
    // square root of 9000, about 474, is wide for chance but narrow enough to show a skewed range
    // reduction.
    const int32_t n = 90000;
    int32_t tenths[10] = {};
    uint32_t low = UINT32_MAX;
    uint32_t high = 0;
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t w = rng_channel_word(&rng);
        // This has to stop the test rather than just record a failure: a larger word could index
        // past the ten counters below.
        ASSERT_LE(w, CHANNEL_WORD_MAX);
        // Dividing by CHANNEL_WORD_MAX + 1 keeps the largest word in tenth 9; dividing by
        // CHANNEL_WORD_MAX would put it in a tenth that does not exist.
        ++tenths[static_cast<uint64_t>(w) * 10 / (CHANNEL_WORD_MAX + 1)];
        low = std::min(low, w);
        high = std::max(high, w);
    }
    for (const int32_t t : tenths)
        EXPECT_NEAR(t, n / 10, 5 * std::sqrt(n / 10.0));
    // The tenths alone would not show a range that stops a little short, so the lowest and highest
    // words seen must also come close to both ends.
    EXPECT_LT(low, 5000u);
    EXPECT_GT(high, CHANNEL_WORD_MAX - 5000);
}

TEST(ChannelRng, KnownSequences)
{
    // Reference values of splitmix64 (seed 0) and xoshiro256** (state 1, 2,
    // 3, 4): a stream damaged with a seed is the same on every platform.
    channel_rng rng;
    // Seeding fills the four state words with successive splitmix64 outputs, so even seed 0 gives
    // a state that is not all zeros. xoshiro256** would never leave an all-zero state.
    rng_seed(&rng, 0);
    EXPECT_EQ(rng.s[0], 0xE220A8397B1DCDAFull);
    EXPECT_EQ(rng.s[1], 0x6E789E6AA1B965F4ull);
    EXPECT_EQ(rng.s[2], 0x06C45D188009454Full);
    EXPECT_EQ(rng.s[3], 0xF88BB8A8724C81ECull);
    // The state is set directly, without rng_seed, so that the generator step is checked apart
    // from the seeding.
    rng = channel_rng{{1, 2, 3, 4}};
    EXPECT_EQ(rng_next(&rng), 11520u);
    EXPECT_EQ(rng_next(&rng), 0u);
    EXPECT_EQ(rng_next(&rng), 1509978240u);
    EXPECT_EQ(rng_next(&rng), 1215971899390074240u);
    // Thresholds are on a scale of 53 bits, the precision of a double. A rate of 1.0 gives 2^53,
    // one more than the largest 53-bit number, and a rate of 0.0 gives 0.
    EXPECT_EQ(chance_threshold(1.0), uint64_t{1} << 53);
    EXPECT_EQ(chance_threshold(0.0), 0u);
}

TEST(ChannelOptions, RatesAndBurstCountAreChecked)
{
    // One change to the default options and the code channel_check_options must return for it.
    struct Case {
        void (*set)(channel_options &);
        int32_t expected;
    };
    // The limits themselves are valid: rates of exactly 1.0 and exactly CHANNEL_MAX_BURSTS bursts
    // pass. NaN needs its own case because it compares false with everything, so a check written
    // as "below 0 or above 1" would let it through.
    const Case cases[] = {
        {[](channel_options &) {}, CHANNEL_OPTIONS_OK},
        {[](channel_options &o) {
             // All four rates are set at once, to show that the check looks at each rate by itself
             // and not at their sum.
             o.digit_error_rate = 1.0, o.word_erasure_rate = 1.0, o.drop_rate = 1.0, o.insert_rate = 1.0;
         },
         CHANNEL_OPTIONS_OK},
        {[](channel_options &o) { o.digit_error_rate = -0.01; }, CHANNEL_BAD_RATE},
        {[](channel_options &o) { o.word_erasure_rate = 1.5; }, CHANNEL_BAD_RATE},
        {[](channel_options &o) { o.drop_rate = std::numeric_limits<double>::quiet_NaN(); }, CHANNEL_BAD_RATE},
        {[](channel_options &o) { o.insert_rate = std::numeric_limits<double>::infinity(); }, CHANNEL_BAD_RATE},
        {[](channel_options &o) { o.burst_count = CHANNEL_MAX_BURSTS; }, CHANNEL_OPTIONS_OK},
        {[](channel_options &o) { o.burst_count = CHANNEL_MAX_BURSTS + 1; }, CHANNEL_BAD_BURST_COUNT},
        {[](channel_options &o) { o.burst_count = -1; }, CHANNEL_BAD_BURST_COUNT},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const channel_options opt = options_with(cases[i].set);
        EXPECT_EQ(channel_check_options(&opt), cases[i].expected);
    }
}

TEST(ChannelDamage, DigitErrorsChangeDigitsAtTheRateAndSpareOtherWords)
{
    // Of the 20000 words 2000 lie above CHANNEL_WORD_MAX, which leaves 18000 whose digits can be
    // damaged.
    const auto words = test_words(20000, 1);
    const auto in = bytes_of(words);
    for (const double p : {0.01, 0.2, 1.0}) {
        SCOPED_TRACE(p);
        channel_options opt;
        channel_defaults(&opt);
        opt.digit_error_rate = p;
        const transmitted t = transmit(in, opt);
        const auto out = words_of(t.bytes);
        ASSERT_EQ(out.size(), words.size());
        uint64_t changed = 0;
        uint64_t changed_words = 0;
        // Counts digits by how far they moved, modulo 9: a 7 that became a 2 counts under (2 - 7 +
        // 9) % 9 = 4. Index 0 holds the unchanged digits, and indexes 1 to 8 add up to `changed`.
        int64_t offsets[9] = {};
        for (size_t i = 0; i < words.size(); ++i) {
            // A word above the largest channel word must come through as it was. It is passed over
            // before unpack_word, which is used here on channel words alone.
            if (words[i] > CHANNEL_WORD_MAX) {
                ASSERT_EQ(out[i], words[i]) << i;
                continue;
            }
            ASSERT_LE(out[i], CHANNEL_WORD_MAX);
            const int32_t d = digits_apart(words[i], out[i]);
            changed += static_cast<uint64_t>(d);
            changed_words += d > 0;
            int32_t a[8];
            int32_t b[8];
            unpack_word(a, words[i]);
            unpack_word(b, out[i]);
            for (int32_t k = 0; k < 8; ++k)
                ++offsets[(b[k] - a[k] + 9) % 9];
        }
        // The channel's own counts must equal what a comparison of input and output finds. A word
        // with several wrong digits adds each of them to digit_errors but just 1 to
        // digit_error_words.
        EXPECT_EQ(t.counts.digit_errors, changed);
        EXPECT_EQ(t.counts.digit_error_words, changed_words);
        const double digits = 8.0 * 18000;
        // The tolerance is five standard deviations of a binomial count, plus 1. At rate 0.01 that
        // is 1440 expected and about 190 either way; at rate 1.0 the deviation is 0 and the 1 is
        // all that remains.
        EXPECT_NEAR(static_cast<double>(changed), digits * p, 5 * std::sqrt(digits * p * (1 - p)) + 1);
        // A wrong digit is any of the 8 others alike.
        for (int32_t k = 1; k < 9; ++k)
            EXPECT_NEAR(static_cast<double>(offsets[k]), static_cast<double>(changed) / 8,
                        5 * std::sqrt(static_cast<double>(changed) / 8) + 1);
        // With every digit hit, none may keep its value: a digit error must never draw the right
        // digit again.
        if (p == 1.0) {
            EXPECT_EQ(offsets[0], 0);
        }
    }
}

TEST(ChannelDamage, ErasuresBurstsAndTheirOrder)
{
    const auto words = test_words(5000, 2);
    const auto in = bytes_of(words);
    channel_options opt;
    channel_defaults(&opt);
    opt.word_erasure_rate = 0.1;
    // A burst is a start and a length in words. The four here cover an overlap, a cut at the end
    // and a start beyond it in one run.
    opt.bursts[0] = {100, 50};
    opt.bursts[1] = {120, 50};   // overlaps the first: words 100..169
    opt.bursts[2] = {4990, 100}; // cut at the end: words 4990..4999
    opt.bursts[3] = {9000, 5};   // beyond the end
    opt.burst_count = 4;
    const transmitted t = transmit(in, opt);
    const auto out = words_of(t.bytes);
    ASSERT_EQ(out.size(), words.size());
    // The first two bursts cover 100 to 169, which is 70 words with the overlap counted once, the
    // third covers 10 and the fourth none. Burst words that are erased later still count here.
    EXPECT_EQ(t.counts.burst_words, 80u);
    uint64_t erased = 0;
    uint64_t replaced = 0;
    for (size_t i = 0; i < words.size(); ++i) {
        // The two ranges the bursts should reach, worked out by hand from the starts and lengths
        // above.
        const bool burst = (i >= 100 && i < 170) || i >= 4990;
        if (out[i] == UNREADABLE_WORD) {
            ++erased; // erasures come after bursts and cover them too
            continue;
        }
        if (burst) {
            // A burst also replaces words that were above CHANNEL_WORD_MAX, so whatever stood
            // there before, a burst word that is still readable is a channel word.
            EXPECT_LE(out[i], CHANNEL_WORD_MAX);
            replaced += out[i] != words[i];
        } else {
            ASSERT_EQ(out[i], words[i]) << i;
        }
    }
    EXPECT_EQ(t.counts.words_erased, erased);
    // 5000 words at rate 0.1 give 500 on average with a variance of 450, so the tolerance is about
    // 106.
    EXPECT_NEAR(static_cast<double>(erased), 500, 5 * std::sqrt(450));
    // About 72 of the 80 burst words should escape erasure. The bound is well below that, since a
    // random word may also happen to equal the one it replaces.
    EXPECT_GT(replaced, 50u);

    // The erasures do not depend on the bursts or on the digit errors: each
    // kind draws from its own generator.
    channel_options erasures_only;
    channel_defaults(&erasures_only);
    erasures_only.word_erasure_rate = 0.1;
    channel_options with_digits = erasures_only;
    with_digits.digit_error_rate = 0.3;
    const auto a = words_of(transmit(in, erasures_only).bytes);
    const auto b = words_of(transmit(in, with_digits).bytes);
    for (size_t i = 0; i < words.size(); ++i) {
        // The three runs use the same default seed, so the erased places must agree word for word,
        // whether bursts, digit errors or neither came with them.
        ASSERT_EQ(a[i] == UNREADABLE_WORD, out[i] == UNREADABLE_WORD) << i;
        ASSERT_EQ(a[i] == UNREADABLE_WORD, b[i] == UNREADABLE_WORD) << i;
    }
}

TEST(ChannelDamage, SameSeedSameCopyAndHigherRatesAddToTheDamage)
{
    // The three extra bytes put a part-word at the end, so the comparison of copies covers it
    // together with every kind of damage set below.
    const auto in = bytes_of(test_words(3000, 3), 3);
    channel_options opt;
    channel_defaults(&opt);
    opt.seed = 42;
    opt.digit_error_rate = 0.02;
    opt.word_erasure_rate = 0.01;
    opt.drop_rate = 0.01;
    opt.insert_rate = 0.01;
    opt.bursts[0] = {10, 10};
    opt.burst_count = 1;
    const transmitted first = transmit(in, opt);
    EXPECT_EQ(transmit(in, opt).bytes, first.bytes);
    opt.seed = 43;
    EXPECT_NE(transmit(in, opt).bytes, first.bytes);

    // The digits hit at one rate are among those hit at a higher rate, with
    // the same wrong values.
    const auto words = words_of(in);
    channel_options low;
    channel_defaults(&low);
    low.digit_error_rate = 0.05;
    // Copying `low` keeps the seed and all other options the same, so the digit error rate is the
    // one difference between the two runs.
    channel_options high = low;
    high.digit_error_rate = 0.15;
    const auto at_low = words_of(transmit(in, low).bytes);
    const auto at_high = words_of(transmit(in, high).bytes);
    for (size_t i = 0; i < words.size(); ++i) {
        // Words above CHANNEL_WORD_MAX take no digit errors and have no eight digits to compare.
        if (words[i] > CHANNEL_WORD_MAX)
            continue;
        int32_t w[8];
        int32_t l[8];
        int32_t h[8];
        unpack_word(w, words[i]);
        unpack_word(l, at_low[i]);
        unpack_word(h, at_high[i]);
        for (int32_t k = 0; k < 8; ++k)
            if (l[k] != w[k]) {
                // The check goes one way: a digit damaged at 0.05 must be damaged alike at 0.15,
                // while digits damaged just at the higher rate are not looked at. Neither run
                // drops or inserts words, so index i means the same word in all three lists.
                ASSERT_EQ(h[k], l[k]) << i << " " << k;
            }
    }
}

TEST(ChannelDamage, DropsAndInserts)
{
    const auto words = test_words(4000, 4);
    const auto in = bytes_of(words);

    channel_options drops;
    channel_defaults(&drops);
    drops.drop_rate = 0.05;
    const transmitted d = transmit(in, drops);
    const auto dropped = words_of(d.bytes);
    EXPECT_EQ(dropped.size(), words.size() - d.counts.words_dropped);
    // 4000 words at 0.05 give 200 on average with a variance of 190, so about 69 either way is
    // allowed. The inserts below have the same numbers.
    EXPECT_NEAR(static_cast<double>(d.counts.words_dropped), 200, 5 * std::sqrt(190));
    // The right length alone would not show words that were changed or moved; the words that are
    // left must be the original ones in their order.
    EXPECT_TRUE(is_subsequence(dropped, words));

    channel_options inserts;
    channel_defaults(&inserts);
    inserts.insert_rate = 0.05;
    const transmitted n = transmit(in, inserts);
    const auto inserted = words_of(n.bytes);
    EXPECT_EQ(inserted.size(), words.size() + n.counts.words_inserted);
    EXPECT_NEAR(static_cast<double>(n.counts.words_inserted), 200, 5 * std::sqrt(190));
    // The arguments are the other way round from the drop check: here the original words must be
    // found, in order, within the longer output.
    EXPECT_TRUE(is_subsequence(words, inserted));

    // Every word lost and one inserted before every word.
    channel_options all;
    channel_defaults(&all);
    all.drop_rate = 1.0;
    all.insert_rate = 1.0;
    const transmitted a = transmit(in, all);
    // The 4000 original words go and 4000 inserted ones stay. An insertion before a word must
    // therefore not depend on whether that word survives.
    EXPECT_EQ(a.counts.words_out, words.size());
    EXPECT_EQ(a.counts.words_dropped, words.size());
    EXPECT_EQ(a.counts.words_inserted, words.size());
}

TEST(ChannelDamage, TruncationAndThePartWord)
{
    const std::vector<uint32_t> words = {1, 2, 3, 4, 5};
    // One input length and limit, with the fate of the whole words and of the part-word.
    // words_truncated counts whole words alone.
    struct Case {
        size_t extra;     // part-word bytes
        int64_t truncate; // -1: none
        size_t words_out;
        bool part_word_kept;
        uint64_t words_truncated;
    };
    // The part-word counts as lying after word 5, so it stays just when the limit is above 5. With
    // limit 6 it is kept; with limit 5 it goes although no whole word is cut and words_truncated
    // is 0. Limit 0 is a real limit that removes everything, unlike -1.
    const Case cases[] = {
        {0, -1, 5, false, 0}, {3, -1, 5, true, 0}, {2, 9, 5, true, 0},  {2, 6, 5, true, 0},
        {2, 5, 5, false, 0},  {2, 3, 3, false, 2}, {1, 0, 0, false, 5}, {0, 5, 5, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.extra) + " bytes, truncate " + std::to_string(c.truncate));
        const auto in = bytes_of(words, c.extra);
        channel_options opt;
        channel_defaults(&opt);
        opt.truncate_words = c.truncate;
        const transmitted t = transmit(in, opt);
        // This counts the part-word found in the input, whether or not it reaches the output.
        EXPECT_EQ(t.counts.part_word_bytes, c.extra);
        EXPECT_EQ(t.counts.words_out, c.words_out);
        EXPECT_EQ(t.counts.part_word_kept, c.part_word_kept);
        EXPECT_EQ(t.counts.words_truncated, c.words_truncated);
        // Without damage the output is the first words_out words of the input, followed by the
        // input's last bytes when the part-word is kept.
        std::vector<uint8_t> expected(in.begin(), in.begin() + static_cast<long>(4 * c.words_out));
        if (c.part_word_kept)
            expected.insert(expected.end(), in.end() - static_cast<long>(c.extra), in.end());
        EXPECT_EQ(t.bytes, expected);
        EXPECT_LE(t.bytes.size(), channel_output_capacity(in.size(), &opt));
    }
    // Truncation counts the words that inserts added.
    channel_options opt;
    channel_defaults(&opt);
    opt.insert_rate = 1.0;
    opt.truncate_words = 4;
    // The 5 words become 10 once one is inserted before each. A limit of 4 then leaves 16 bytes
    // and cuts 6 words, and the part-word goes too because it lies beyond the limit.
    const transmitted t = transmit(bytes_of(words, 2), opt);
    EXPECT_EQ(t.counts.words_out, 4u);
    EXPECT_EQ(t.counts.words_truncated, 6u);
    EXPECT_EQ(t.bytes.size(), 16u);
}

TEST(ChannelCli, ArgumentsAndHelp)
{
    temp_dir dir;
    // A readable input must exist, or the argument cases could fail for want of the file and not
    // for the fault they are about.
    write_file(dir.file("in.sym"), bytes_of({1, 2, 3}));
    // Each case gives the arguments, the exit status, and text expected on standard output and on
    // standard error. Bad arguments and an unusable IN give 1, an OUT that cannot be written gives
    // 2. "--d" is ambiguous because both --digit-error-rate and --drop-rate begin with it.
    const std::vector<cli_case> cases = {
        {{"--help"}, 0, "Exit status:", ""},
        {{"-h"}, 0, "--word-erasure-rate P", ""},
        {{"--version"}, 0, "vantor-channel R 02.02\n", ""},
        {{}, 1, "", "vantor-channel: IN and OUT are needed (see --help)\n"},
        {{"in.sym"}, 1, "", "IN and OUT are needed"},
        {{"in.sym", "a", "b"}, 1, "", "only IN and OUT"},
        // What getopt refuses, named as given, with the program's own name.
        {{"--bogus", "in.sym", "o"}, 1, "", "vantor-channel: --bogus: unknown option (see --help)\n"},
        {{"--bogus=3", "in.sym", "o"}, 1, "", "vantor-channel: --bogus: unknown option"},
        {{"-x", "in.sym", "o"}, 1, "", "vantor-channel: -x: unknown option"},
        {{"--d", "0.1", "in.sym", "o"}, 1, "", "--d: ambiguous"},
        {{"in.sym", "o", "--seed"}, 1, "", "vantor-channel: --seed needs an argument"},
        {{"--help=1", "in.sym", "o"}, 1, "", "vantor-channel: --help takes no argument"},
        {{"--digit-error-rate", "1.5", "in.sym", "o"},
         1,
         "",
         "vantor-channel: --digit-error-rate: 1.5 is not a rate between 0 and 1 (see --help)\n"},
        {{"--word-erasure-rate", "-0.1", "in.sym", "o"}, 1, "", "--word-erasure-rate: -0.1 is not a rate"},
        {{"--drop-rate", "nan", "in.sym", "o"}, 1, "", "--drop-rate: nan is not a rate"},
        {{"--insert-rate", "0.1x", "in.sym", "o"}, 1, "", "--insert-rate: 0.1x is not a rate"},
        {{"--insert-rate", "", "in.sym", "o"}, 1, "", "--insert-rate:  is not a rate"},
        {{"--seed", "\x1b[2J", "in.sym", "o"}, 1, "", "--seed: \\x1b[2J is not a whole number"},
        {{"--\x1b[2J", "in.sym", "o"}, 1, "", "vantor-channel: --\\x1b[2J: unknown option"},
        {{"--burst", "5", "in.sym", "o"}, 1, "", "--burst: 5 is not START:LENGTH"},
        {{"--burst", "5:", "in.sym", "o"}, 1, "", "--burst: 5: is not START:LENGTH"},
        {{"--burst", ":5", "in.sym", "o"}, 1, "", "--burst: :5 is not START:LENGTH"},
        {{"--burst", "-1:5", "in.sym", "o"}, 1, "", "--burst: -1:5 is not"},
        {{"--burst", "1:2:3", "in.sym", "o"}, 1, "", "--burst: 1:2:3 is not"},
        {{"--seed", "x", "in.sym", "o"}, 1, "", "--seed: x is not a whole number"},
        {{"--truncate", "-3", "in.sym", "o"}, 1, "", "--truncate: -3 is not a whole number"},
        {{"missing.sym", "o"}, 1, "", "missing.sym: cannot open"},
        {{".", "o"}, 1, "", ".: not a regular file"},
        {{"in.sym", ""}, 1, "", "OUT is an empty path"},
        {{"in.sym", "no/such/dir/o"}, 2, "", "cannot write no/such/dir/o"},
    };
    // The results come back in the order of the cases, so the loop below can pair them by index
    // for checks that apply to every failing case.
    const std::vector<run_result> results = check_cli_cases(VANTOR_CHANNEL_BINARY, cases, dir.path());
    for (size_t i = 0; i < cases.size(); ++i) {
        const cli_case &c = cases[i];
        const run_result &r = results[i];
        SCOPED_TRACE(c.args.empty() ? "no arguments" : c.args[0]);
        if (c.status != 0) { // one line, under the program's own name
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            // rfind with position 0 can match just at the start, so this asks whether the message
            // begins with the program's name.
            EXPECT_EQ(r.err.rfind("vantor-channel: ", 0), 0u) << r.err;
        }
    }
    std::vector<std::string> many;
    // The loop runs one time more than the limit of 64, so the 65th burst is the one that must be
    // refused.
    for (int i = 0; i <= CHANNEL_MAX_BURSTS; ++i) {
        many.push_back("--burst");
        many.push_back(std::to_string(i) + ":1");
    }
    many.push_back("in.sym");
    many.push_back("o");
    const run_result r = channel_cli(dir, many);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "at most 64 bursts")) << r.err;
    // The refusal has to come before OUT is opened. The failing cases above also named o, so this
    // shows that none of them left the file behind.
    EXPECT_FALSE(file_exists(dir.file("o")));
}

TEST(ChannelCli, OutMayNotBeIn)
{
    temp_dir dir;
    const auto in = bytes_of(test_words(100, 5));
    write_file(dir.file("in.sym"), in);
    ASSERT_EQ(link(dir.file("in.sym").c_str(), dir.file("hard.sym").c_str()), 0);
    ASSERT_EQ(symlink("in.sym", dir.file("soft.sym").c_str()), 0);
    // One file under four names: the same path, another spelling, a hard link and a symbolic link.
    // Comparing the path strings would catch just the first, so the program must compare the files
    // themselves.
    for (const char *out : {"in.sym", "./in.sym", "hard.sym", "soft.sym"}) {
        SCOPED_TRACE(out);
        // At rate 1 every word would be erased, so if the program wrote to the input at all, the
        // comparison below would show it.
        const run_result r = channel_cli(dir, {"--word-erasure-rate", "1", "in.sym", out});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, "is the same file as in.sym")) << r.err;
        EXPECT_EQ(read_file(dir.file("in.sym")), in);
    }
}

TEST(ChannelCli, DamagedCopyDecodesAndTheReportTellsWhatWasDone)
{
    temp_dir dir;
    const auto data = random_bytes(3000, 6);
    // The buffer is made larger than the encoder needs and is cut to the reported length
    // afterwards.
    std::vector<uint8_t> stream(4 * stream_word_count(20));
    size_t length = 0;
    ASSERT_EQ(
        encode_to_memory(&redundancy_levels[1], "paper.txt", data.data(), 3000, stream.data(), stream.size(), &length),
        STATUS_OK);
    stream.resize(length);
    write_file(dir.file("in.sym"), stream);

    const std::vector<std::string> args = {
        "--seed", "9",      "--digit-error-rate", "0.02", "--word-erasure-rate", "0.02", "--burst", "200:20",
        "in.sym", "out.sym"};
    run_result r = channel_cli(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("in.sym")), stream);
    const auto out = read_file(dir.file("out.sym"));
    // Digit errors, erasures and bursts change words in place, so the length stays the same; just
    // drops, inserts and truncation alter it.
    EXPECT_EQ(out.size(), stream.size());
    EXPECT_NE(out, stream);
    EXPECT_TRUE(contains(r.err, "bursts:        20 words replaced by random words (1 burst)")) << r.err;
    EXPECT_TRUE(contains(r.err, "digit errors:  ")) << r.err;
    EXPECT_TRUE(contains(r.err, "out:           out.sym, " + std::to_string(stream.size() / 4) + " words")) << r.err;
    // The report goes to standard error, which keeps standard output free for the copy when OUT is
    // "-".
    EXPECT_TRUE(r.out.empty());

    const auto res = std::make_unique<reader_result>();
    const reader_options ropt{};
    // Reading the damaged copy back shows that it is still a stream the decoder can use, and not
    // just a file of the right length.
    read_stream(res.get(), out.data(), out.size(), &ropt);
    ASSERT_EQ(res->status, decode_status::ok);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), res->data));

    // The same seed gives the same copy; an existing OUT is replaced, and no
    // temporary file is left beside it.
    write_file(dir.file("out.sym"), {1, 2, 3});
    r = channel_cli(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("out.sym")), out);
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
        names.insert(entry.path().filename().string());
    // The whole directory is compared, so a leftover temporary file would show up whatever it was
    // called.
    EXPECT_EQ(names, (std::set<std::string>{"in.sym", "out.sym"}));

    // A part-word and a truncation.
    auto odd = stream;
    odd.push_back(0x77);
    write_file(dir.file("odd.sym"), odd);
    // With no damage options the copy must equal the input byte for byte, including the single
    // byte after the last whole word.
    r = channel_cli(dir, {"odd.sym", "copy.sym"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("copy.sym")), odd);
    EXPECT_TRUE(contains(r.err, "and the part-word of 1 bytes, copied unchanged")) << r.err;
    r = channel_cli(dir, {"--truncate", "100", "odd.sym", "copy.sym"});
    ASSERT_EQ(r.status, 0) << r.err;
    // 100 words are 400 bytes. The part-word is cut as well, but the report names it separately
    // and does not count it among the words.
    EXPECT_EQ(read_file(dir.file("copy.sym")), std::vector<uint8_t>(stream.begin(), stream.begin() + 400));
    EXPECT_TRUE(contains(r.err, "truncation:    " + std::to_string(stream.size() / 4 - 100) +
                                    " words cut away, and the part-word"))
        << r.err;
}

TEST(ChannelCli, OutMayBeStandardOutputOrAFifoAndIsNeverReplacedByAFile)
{
    temp_dir dir;
    const auto in = bytes_of(test_words(100, 5));
    write_file(dir.file("in.sym"), in);

    run_result r = channel_cli(dir, {"in.sym", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Standard output must hold the copy and nothing else, so any report text mixed into it would
    // fail here.
    EXPECT_EQ(std::vector<uint8_t>(r.out.begin(), r.out.end()), in);
    EXPECT_TRUE(contains(r.err, "out:           standard output, 100 words")) << r.err;
    EXPECT_EQ(dir_entries(dir.path()), std::set<std::string>{"in.sym"});

    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink("pipe", dir.file("to-pipe").c_str()), 0);
    for (const char *out : {"pipe", "to-pipe"}) {
        SCOPED_TRACE(out);
        std::vector<uint8_t> got;
        // Opening a FIFO waits for the other end, so the reader needs its own thread while this
        // one runs the program. `got` may be looked at just after the join.
        std::thread reader([&] { got = read_file(fifo); });
        r = channel_cli(dir, {"in.sym", out});
        reader.join();
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(got, in);
        struct stat st;
        // lstat does not follow links, so it tells whether the path itself is still the FIFO and
        // was not replaced by a regular file of that name.
        ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
    }
}

TEST(ChannelCli, NamesArePrintedWithControlsEscaped)
{
    temp_dir dir;
    write_file(dir.file("in\x1b[2J.sym"), bytes_of(test_words(10, 5)));
    // The second name holds the bytes C2 9B, a control character in UTF-8 above the ASCII range,
    // so escaping has to go beyond bytes below 0x20.
    const run_result r = channel_cli(dir, {"in\x1b[2J.sym", "out\xc2\x9b.sym"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "in:            in\\x1b[2J.sym, 10 words")) << r.err;
    EXPECT_TRUE(contains(r.err, "out:           out\\xc2\\x9b.sym, 10 words")) << r.err;
    EXPECT_FALSE(contains(r.err, "\x1b")) << r.err;
    // The escaping is for the report alone; the file on disk has the raw name as given.
    EXPECT_TRUE(file_exists(dir.file("out\xc2\x9b.sym")));
}
