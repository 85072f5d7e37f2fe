// vantor-channel: writes a damaged copy of a stream file, as a medium might
// return it; the same copy for the same seed.
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "channel/channel.h"
#include "cli/cli.h"
#include "driver/driver.h"
#include "output/output.h"
#include "text/printable.h"

using namespace vantor;

namespace {

constexpr int EXIT_USAGE = 1;           // bad arguments, or IN cannot be read
constexpr int EXIT_OUTPUT = 2;          // OUT cannot be written
constexpr off_t MAX_IN_FILE = 64 << 20; // far beyond the largest stream

// Printed by fputs, so a percent sign needs no doubling. Two numbers are written out here and have
// to follow the channel's: 64 is CHANNEL_MAX_BURSTS, and 43046720 is 9^8 - 1, the largest value of
// eight digits with nine values each.
const char *const HELP_TEXT =
    "Usage: vantor-channel [options] IN OUT\n"
    "Write to OUT a copy of the stream file IN with simulated damage; the same\n"
    "seed gives the same copy. IN is never changed.\n"
    "\n"
    "Options:\n"
    "  --seed N                 seed of the damage (default 1)\n"
    "  --digit-error-rate P     each digit of each word becomes one of the 8 other\n"
    "                           digits with probability P\n"
    "  --word-erasure-rate P    each word becomes unreadable (0xFFFFFFFF) with\n"
    "                           probability P\n"
    "  --burst START:LENGTH     LENGTH words from word START (counted from 0)\n"
    "                           become random words; may be given up to 64 times\n"
    "  --drop-rate P            each word is lost with probability P\n"
    "  --insert-rate P          a random word is inserted before each word with\n"
    "                           probability P\n"
    "  --truncate WORDS         keep only the first WORDS words\n"
    "  -h, --help               show this help and exit\n"
    "      --version            show the release and exit\n"
    "\n"
    "Rates lie between 0 and 1. The damage applies in this order: bursts, digit\n"
    "errors, erasures, then inserts and drops, then truncation. A random word is\n"
    "uniform over 0 ... 43046720; digit errors leave words above that alone, and\n"
    "inserted words take no other damage. A trailing part-word (1-3 bytes) of IN\n"
    "is copied unchanged to the end of OUT, unless truncation removes it.\n"
    "\n"
    "OUT \"-\" is standard output. A regular file OUT is written in full beside\n"
    "its place and only then given its name, so an interrupted run leaves\n"
    "nothing behind; an existing OUT that is not a regular file (a device, a\n"
    "FIFO) is written into, never replaced. What was done is reported on\n"
    "standard error.\n"
    "\n"
    "Exit status:\n"
    "  0  OUT was written\n"
    "  1  usage error, or IN cannot be read\n"
    "  2  OUT cannot be written\n";

// in and out point into argv and own nothing. channel holds no values until parse_options calls
// channel_defaults, and to_stdout() needs out to be set, which holds once parse_options has
// returned -1.
struct options {
    channel_options channel;
    const char *in = nullptr;
    const char *out = nullptr;
    bool to_stdout() const { return strcmp(out, "-") == 0; }
};

// usage_error adds no newline of its own, so the second string has to end with one.
const cli_program PROGRAM = {"vantor-channel", " (see --help)\n"};

// Leaves *value alone on a refusal. strtod takes forms such as 5e-3, but text left after the
// number, as in 0.5x, is refused.
bool parse_rate(const char *text, double *value)
{
    // strtod does not clear errno on success, so an old ERANGE would refuse a good rate.
    errno = 0;
    char *end = nullptr;
    const double v = strtod(text, &end);
    // end == text catches an argument with no number in it. NaN compares false with both bounds,
    // so it takes isfinite to stop it.
    if (end == text || *end != 0 || errno == ERANGE || !std::isfinite(v) || v < 0.0 || v > 1.0)
        return false;
    *value = v;
    return true;
}

// Cuts at the first colon: 100:20 gives start 100 and length 20, while 1:2:3 fails because
// parse_u64 refuses 2:3. A bad length can leave burst->start already written; the caller counts
// the slot only on success.
bool parse_burst(const char *text, channel_burst *burst)
{
    const char *colon = strchr(text, ':');
    if (!colon)
        return false;
    char start[32];
    const size_t n = static_cast<size_t>(colon - text);
    // At most 31 characters leave room for the terminator, and the largest uint64_t needs only 20.
    if (n == 0 || n >= sizeof start)
        return false;
    memcpy(start, text, n);
    start[n] = 0;
    return parse_u64(start, &burst->start) && parse_u64(colon + 1, &burst->length);
}

// Returns -1 to go on, or the exit status.
int parse_options(int argc, char **argv, options *opt)
{
    // Starting at 256 keeps these values apart from 'h', ':' and '?', and lets refused_option know
    // a long option by optopt > 255.
    enum { OPT_SEED = 256, OPT_DIGIT, OPT_ERASURE, OPT_BURST, OPT_DROP, OPT_INSERT, OPT_TRUNCATE, OPT_VERSION };
    static const struct option long_options[] = {
        {"seed", required_argument, nullptr, OPT_SEED},
        {"digit-error-rate", required_argument, nullptr, OPT_DIGIT},
        {"word-erasure-rate", required_argument, nullptr, OPT_ERASURE},
        {"burst", required_argument, nullptr, OPT_BURST},
        {"drop-rate", required_argument, nullptr, OPT_DROP},
        {"insert-rate", required_argument, nullptr, OPT_INSERT},
        {"truncate", required_argument, nullptr, OPT_TRUNCATE},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, OPT_VERSION},
        {nullptr, 0, nullptr, 0},
    };
    static const char *const short_options = ":h";
    channel_options &ch = opt->channel;
    // Has to come before the loop, which reads burst_count and overwrites just the settings that
    // are given. When an option is repeated the last value stands, except that each --burst adds
    // another.
    channel_defaults(&ch);
    opterr = 0; // getopt's messages name the program by its path
    int c;
    while ((c = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
        double *rate = nullptr;
        const char *name = nullptr;
        switch (c) {
        case OPT_SEED:
            if (!parse_u64(optarg, &ch.seed))
                return usage_errorf(PROGRAM, "--seed: %s is not a whole number from 0 to 18446744073709551615", optarg);
            break;
        case OPT_DIGIT: rate = &ch.digit_error_rate, name = "--digit-error-rate"; break;
        case OPT_ERASURE: rate = &ch.word_erasure_rate, name = "--word-erasure-rate"; break;
        case OPT_DROP: rate = &ch.drop_rate, name = "--drop-rate"; break;
        case OPT_INSERT: rate = &ch.insert_rate, name = "--insert-rate"; break;
        case OPT_BURST:
            // Tested before parse_burst writes to bursts[burst_count], so a 65th --burst is
            // refused instead of landing past the array.
            if (ch.burst_count == CHANNEL_MAX_BURSTS)
                return usage_errorf(PROGRAM, "--burst: at most %d bursts", CHANNEL_MAX_BURSTS);
            if (!parse_burst(optarg, &ch.bursts[ch.burst_count]))
                return usage_errorf(PROGRAM, "--burst: %s is not START:LENGTH, two whole numbers", optarg);
            ++ch.burst_count;
            break;
        case OPT_TRUNCATE: {
            uint64_t words = 0;
            // A larger number would turn negative in the cast, and a negative truncate_words means
            // no truncation. 0 is accepted and keeps no words.
            if (!parse_u64(optarg, &words) || words > static_cast<uint64_t>(INT64_MAX))
                return usage_errorf(PROGRAM, "--truncate: %s is not a whole number of words", optarg);
            ch.truncate_words = static_cast<int64_t>(words);
            break;
        }
        // Returns from inside the loop, so IN and OUT are not needed and later arguments are not
        // looked at; a bad option before it is still refused.
        case 'h': fputs(HELP_TEXT, stdout); return 0;
        case OPT_VERSION: printf("vantor-channel %s.%s\n", PROGRAM_RELEASE, PROGRAM_REVISION); return 0;
        default: return usage_error(PROGRAM, refused_option(c, argv, short_options, long_options));
        }
        // Runs for the rate options alone, since the other cases leave rate null.
        if (rate && !parse_rate(optarg, rate))
            return usage_errorf(PROGRAM, "%s: %s is not a rate between 0 and 1", name, optarg);
    }
    if (argc - optind != 2)
        return usage_errorf(PROGRAM, "%s", argc - optind < 2 ? "IN and OUT are needed" : "only IN and OUT are taken");
    opt->in = argv[optind];
    opt->out = argv[optind + 1];
    if (opt->out[0] == 0)
        return usage_errorf(PROGRAM, "OUT is an empty path");
    return -1;
}

// Reads the whole of IN; returns 0, or prints why not and returns EXIT_USAGE.
// IN's identity goes to *in_id.
int read_input(const options &opt, std::vector<uint8_t> *bytes, file_identity *in_id)
{
    const std::string in_name = printable(opt.in);
    const std::string out_name = printable(opt.out);
    // O_NONBLOCK lets the open of a FIFO return without waiting for a writer, so that the S_ISREG
    // test below can refuse it; O_NOCTTY keeps a terminal from becoming the controlling one.
    const int fd = open(opt.in, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        fprintf(stderr, "vantor-channel: %s: cannot open: %s\n", in_name.c_str(), strerror(errno));
        return EXIT_USAGE;
    }
    int status = 0;
    struct stat in_st;
    struct stat out_st;
    // Examines the open descriptor, not the path, so type, size and identity belong to the very
    // file that is read.
    if (fstat(fd, &in_st) != 0) {
        fprintf(stderr, "vantor-channel: %s: cannot examine: %s\n", in_name.c_str(), strerror(errno));
        status = EXIT_USAGE;
    } else if (!S_ISREG(in_st.st_mode)) {
        fprintf(stderr, "vantor-channel: %s: not a regular file\n", in_name.c_str());
        status = EXIT_USAGE;
    } else if (in_st.st_size > MAX_IN_FILE) {
        fprintf(stderr, "vantor-channel: %s: %lld bytes is too large for a stream file\n", in_name.c_str(),
                static_cast<long long>(in_st.st_size));
        status = EXIT_USAGE;
    } else if (!opt.to_stdout() && stat(opt.out, &out_st) == 0 && out_st.st_dev == in_st.st_dev &&
               out_st.st_ino == in_st.st_ino) {
        // Equal device and inode mean one file, also when OUT is a hard or symbolic link to IN. An
        // OUT that does not exist fails stat and passes.
        fprintf(stderr, "vantor-channel: %s is the same file as %s; OUT must differ from IN\n", out_name.c_str(),
                in_name.c_str());
        status = EXIT_USAGE;
    } else {
        // main passes this identity on as policy.protect, so that the write can refuse IN too;
        // OUTPUT_PROTECTED is then reported as "it is IN".
        in_id->device = in_st.st_dev;
        in_id->inode = in_st.st_ino;
        // The limit is given again because the file may have grown since fstat; reading then ends
        // with EFBIG.
        const int error = read_to_end(fd, static_cast<size_t>(MAX_IN_FILE), bytes);
        if (error != 0) {
            fprintf(stderr, "vantor-channel: %s: read error: %s\n", in_name.c_str(), strerror(error));
            status = EXIT_USAGE;
        }
    }
    close(fd);
    return status;
}

// Gives the noun alone, unlike vantor::plural of cli.h, which puts the count before it. Inside
// this unnamed namespace it hides that one; an unqualified call from main() would be ambiguous, as
// both take the same arguments.
const char *plural(uint64_t n, const char *one, const char *many) { return n == 1 ? one : many; }

// Prints to standard error, so that standard output carries nothing but the copy when OUT is "-".
void report(const options &opt, const channel_counts &k)
{
    const channel_options &ch = opt.channel;
    fprintf(stderr, "in:            %s, %" PRIu64 " words", printable(opt.in).c_str(), k.words_in);
    if (k.part_word_bytes)
        fprintf(stderr, " and a part-word of %" PRIu64 " bytes", k.part_word_bytes);
    fprintf(stderr, "\nseed:          %" PRIu64 "\n", ch.seed);
    fprintf(stderr, "bursts:        %" PRIu64 " %s replaced by random words (%d %s)\n", k.burst_words,
            plural(k.burst_words, "word", "words"), ch.burst_count,
            plural(static_cast<uint64_t>(ch.burst_count), "burst", "bursts"));
    fprintf(stderr, "digit errors:  %" PRIu64 " %s changed in %" PRIu64 " %s\n", k.digit_errors,
            plural(k.digit_errors, "digit", "digits"), k.digit_error_words,
            plural(k.digit_error_words, "word", "words"));
    fprintf(stderr, "erasures:      %" PRIu64 " %s made unreadable\n", k.words_erased,
            plural(k.words_erased, "word", "words"));
    fprintf(stderr, "inserts:       %" PRIu64 " random %s inserted\n", k.words_inserted,
            plural(k.words_inserted, "word", "words"));
    fprintf(stderr, "drops:         %" PRIu64 " %s lost\n", k.words_dropped, plural(k.words_dropped, "word", "words"));
    fprintf(stderr, "truncation:    %" PRIu64 " %s cut away", k.words_truncated,
            plural(k.words_truncated, "word", "words"));
    if (k.part_word_bytes && !k.part_word_kept)
        fputs(", and the part-word", stderr);
    fprintf(stderr, "\nout:           %s, %" PRIu64 " words",
            opt.to_stdout() ? "standard output" : printable(opt.out).c_str(), k.words_out);
    if (k.part_word_kept)
        fprintf(stderr, " and the part-word of %" PRIu64 " bytes, copied unchanged", k.part_word_bytes);
    fputs("\n", stderr);
}

} // namespace

int main(int argc, char **argv)
{
    // A file-size limit cuts the write short with EFBIG, reported below.
    signal(SIGXFSZ, SIG_IGN);
    options opt;
    int status = parse_options(argc, argv, &opt);
    // --help and --version end here with 0, a usage error with 1; only -1 goes on.
    if (status >= 0)
        return status;

    std::vector<uint8_t> in;
    file_identity in_id{};
    status = read_input(opt, &in, &in_id);
    if (status != 0)
        return status;

    // The four spare bytes keep the vector from being empty, so out.data() points to storage even
    // if the capacity is 0. The capacity is an upper bound: only the first `length` bytes are
    // written out below.
    std::vector<uint8_t> out(channel_output_capacity(in.size(), &opt.channel) + 4);
    channel_counts counts;
    // The options already meet channel_check_options: parse_rate keeps each rate within 0..1, and
    // parse_options stops burst_count at CHANNEL_MAX_BURSTS.
    const size_t length = channel_transmit(out.data(), in.data(), in.size(), &opt.channel, &counts);

    if (opt.to_stdout()) {
        // Goes straight to the descriptor; nothing was printed through stdout on this path, so no
        // buffered text can mix with the copy.
        if (const int error = write_fully(1, out.data(), length); error != 0) {
            fprintf(stderr, "vantor-channel: cannot write to standard output: %s\n", strerror(error));
            return EXIT_OUTPUT;
        }
    } else {
        int error_number = 0;
        const output_policy policy{.replace = true, .protect = &in_id, .named_temporary = false};
        const int32_t written = write_output_file(opt.out, out.data(), length, &policy, &error_number);
        if (written != OUTPUT_WRITTEN) {
            fprintf(stderr, "vantor-channel: cannot write %s: %s\n", printable(opt.out).c_str(),
                    written == OUTPUT_PROTECTED ? "it is IN" : strerror(error_number));
            return EXIT_OUTPUT;
        }
    }
    // Reached only once OUT is written, so a failed run prints its error and no counts.
    report(opt, counts);
    return 0;
}
