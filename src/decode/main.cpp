// vantor-decode: gets the protected file back from a stream of channel words.
#include <cerrno>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "driver/driver.h"
#include "driver/run_state.h"
#include "cli/cli.h"
#include "digest/sha256.h"
#include "output/output.h"
#include "reader/reader.h"
#include "text/printable.h"
#include "text/safe_name.h"

using namespace vantor;

namespace {

constexpr int EXIT_USAGE = 1;
constexpr int EXIT_UNREADABLE = 2;
constexpr int EXIT_NO_STREAM = 3;
constexpr int EXIT_DAMAGED = 4;
constexpr int EXIT_OUTPUT = 5;
constexpr off_t MAX_STREAM_FILE = 64 << 20; // far beyond the largest stream
constexpr size_t MAX_LISTING_FILE = 64 << 20; // a sha256sum listing read whole

const cli_program PROGRAM = {"vantor-decode", "\nUsage: vantor-decode [options] [STREAM...]\n"};
const char *const HELP_TEXT =
    "Usage: vantor-decode [options] [STREAM...]\n"
    "Recover the file protected in each STREAM, in turn (default vtr_out.sym;\n"
    "\"-\" reads standard input).\n"
    "\n"
    "Options:\n"
    "  -o, --output PATH   write the file to PATH instead of its stored name in the\n"
    "                      current directory; a directory puts it there under its\n"
    "                      stored name (with several streams PATH must be one);\n"
    "                      \"-\" writes to standard output\n"
    "  -c, --stdout        write the file to standard output, as -o -\n"
    "  -f, --force         replace an existing output file (a device or FIFO is\n"
    "                      written into, and the stream itself is never replaced)\n"
    "  -t, --test          decode and report only, write nothing (also --check)\n"
    "  -s, --salvage       when some data cannot be recovered, still write the file,\n"
    "                      lost bytes as zero, and list the lost byte ranges\n"
    "  -q, --quiet         no report; only errors that stop a file being written\n"
    "  -v, --verbose       one report line per block\n"
    "      --inner MODE    how words the inner code cannot settle are read:\n"
    "                      soft (the nearest symbol, and retries that erase the\n"
    "                      least reliable symbols; the default) or strict (an\n"
    "                      erasure, one try a block)\n"
    "      --expect-sha256 ARG\n"
    "                      write the file only if its SHA-256 (the report's\n"
    "                      \"sha-256:\" line) is ARG: 64 hex digits, or the line for\n"
    "                      the stored name (or the name the file is written under)\n"
    "                      in a file of sha256sum's format; a mismatch writes\n"
    "                      nothing and exits with status 4\n"
    "      --json          the report as JSON on standard output, one object a\n"
    "                      line for each stream\n"
    "  -h, --help          show this help and exit\n"
    "      --version       show the release and exit\n"
    "\n"
    "Exit status (with several streams, the highest of them):\n"
    "  0  the file was recovered exactly (with --test: it can be)\n"
    "  1  usage error\n"
    "  2  the stream file cannot be read\n"
    "  3  no stream found\n"
    "  4  damage beyond repair (with --salvage the partial file is still written),\n"
    "     or the SHA-256 is not the one expected (nothing written)\n"
    "  5  the output or the report cannot be written\n";

struct options {
    std::vector<const char *> streams; // "-" is standard input
    const char *output = nullptr;      // a path, "-", or a directory
    bool output_is_directory = false;
    bool force = false;
    bool test = false;
    bool salvage = false;
    bool verbose = false;
    bool quiet = false;
    bool json = false;
    bool strict_inner = false;
    const char *expect_sha256 = nullptr; // as given
    bool to_stdout() const { return output && strcmp(output, "-") == 0; }
    bool several() const { return streams.size() > 1; }
};

// What --expect-sha256 gave: a digest, or a listing to look the file up in.
struct expectation {
    std::string hex; // lowercase, when the argument was a digest
    std::vector<sha256_line> listing;
};

// The digest the file is checked against, its outcome, and the file's own.
struct digest_check {
    std::string actual;   // empty when there is no file content
    std::string expected; // empty without --expect-sha256, or when a listing cannot name the file
    bool mismatch() const { return !actual.empty() && !expected.empty() && actual != expected; }
};

// How one stream ended, for the report: the exit status, a word for the
// outcome, and the message of an error that is not the stream's damage.
struct stream_outcome {
    int status = 0;
    int32_t reader_status = -1; // reader_status, -1 when the stream was not read
    const char *result = "";
    std::string error;
    std::string written; // where the file went, empty when nowhere
};

const char *severity_name(int32_t severity)
{
    return severity == PROBLEM_ERROR ? "error" : severity == PROBLEM_WARNING ? "warning" : "note";
}

const char *outcome_name(int32_t outcome)
{
    switch (outcome) {
    case BLOCK_CLEAN: return "clean";
    case BLOCK_CORRECTED: return "corrected";
    case BLOCK_UNCORRECTABLE: return "uncorrectable";
    default: return "missing";
    }
}

int percent(double share) { return static_cast<int>(std::lround(share * 100.0)); }

std::string shown_path(const char *path) { return strcmp(path, "-") == 0 ? "standard input" : printable(path); }

// The stream file's bytes, mapped where possible, read otherwise, and which
// file it is.
struct stream_file {
    const uint8_t *bytes = nullptr;
    size_t length = 0;
    void *mapping = nullptr;
    std::vector<uint8_t> copy;
    bool identified = false;
    file_identity id{};
    stream_file() = default;
    stream_file(const stream_file &) = delete;
    stream_file &operator=(const stream_file &) = delete;
    ~stream_file()
    {
        if (mapping)
            munmap(mapping, length);
    }
};

// Returns 0 and fills file, or returns EXIT_UNREADABLE with the reason in
// *error. "-" is standard input, read to its end whatever it is.
int read_stream_file(const char *path, stream_file *file, std::string *error)
{
    const std::string shown = shown_path(path);
    const bool standard_input = strcmp(path, "-") == 0;
    const int fd = standard_input ? 0 : open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *error = shown + ": cannot open: " + strerror(errno);
        return EXIT_UNREADABLE;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        *error = shown + ": cannot examine: " + strerror(errno);
    } else if (S_ISDIR(st.st_mode) || (!standard_input && !S_ISREG(st.st_mode))) {
        *error = shown + ": not a regular file";
    } else if (S_ISREG(st.st_mode) && st.st_size > MAX_STREAM_FILE) {
        *error = shown + ": " + std::to_string(st.st_size) + " bytes is too large for a stream file";
    } else {
        if (S_ISREG(st.st_mode)) {
            file->identified = true;
            file->id = {st.st_dev, st.st_ino};
        }
        void *map = S_ISREG(st.st_mode) && st.st_size > 0
                        ? mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0)
                        : MAP_FAILED;
        if (map != MAP_FAILED) {
            file->mapping = map;
            file->bytes = static_cast<const uint8_t *>(map);
            file->length = static_cast<size_t>(st.st_size);
        } else if (const int e = read_to_end(fd, static_cast<size_t>(MAX_STREAM_FILE), &file->copy); e != 0) {
            *error = e == EFBIG ? shown + ": over " + std::to_string(MAX_STREAM_FILE) + " bytes is too large for a stream file"
                                : shown + ": read error: " + strerror(e);
        } else {
            file->bytes = file->copy.data();
            file->length = file->copy.size();
        }
    }
    if (!standard_input)
        close(fd);
    return error->empty() ? 0 : EXIT_UNREADABLE;
}

// Returns -1 and fills *exp from the argument of --expect-sha256, or prints
// why the argument is of no use and returns EXIT_USAGE. A listing is read
// whole here, so that a bad one is refused before anything is decoded; it
// may be a pipe.
int read_expectation(const char *arg, expectation *exp)
{
    if (is_sha256_hex(arg)) {
        exp->hex = lowercase_hex(arg);
        return -1;
    }
    std::vector<uint8_t> bytes;
    const int fd = open(arg, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    const int error = fd < 0 ? errno : read_to_end(fd, MAX_LISTING_FILE, &bytes);
    if (fd >= 0)
        close(fd);
    if (error == EFBIG)
        return usage_errorf(PROGRAM, "--expect-sha256: %s: over 64 MiB is too large for a sha256sum listing", arg);
    if (error != 0)
        return usage_errorf(PROGRAM, "--expect-sha256: %s is neither 64 hex digits nor a readable file: %s", arg,
                            strerror(error));
    const size_t bad_line = parse_sha256_listing(std::string(bytes.begin(), bytes.end()), &exp->listing);
    if (bad_line != 0)
        return usage_errorf(PROGRAM, "--expect-sha256: %s: line %zu is not of sha256sum's form \"HEX  NAME\"", arg,
                            bad_line);
    if (exp->listing.empty())
        return usage_errorf(PROGRAM, "--expect-sha256: %s holds no SHA-256 line", arg);
    return -1;
}

// Sets *hex to the digest that the listing gives for the file: its lines for
// the stored name, else those for the name it is written under (safe_name).
// Returns false with the reason in *error when there is none or two.
bool look_up_expected(const char *arg, const expectation &exp, const reader_result &res, const char *safe_name,
                      std::string *hex, std::string *error)
{
    const std::string stored(reinterpret_cast<const char *>(res.name), static_cast<size_t>(res.name_length));
    for (const std::string &name : {stored, std::string(safe_name)}) {
        hex->clear();
        for (const sha256_line &line : exp.listing) {
            if (line.name != name)
                continue;
            if (!hex->empty() && *hex != line.hex) {
                *error = "--expect-sha256: " + printable(arg) + " gives two digests for " + safe_name;
                return false;
            }
            *hex = line.hex;
        }
        if (!hex->empty())
            return true;
    }
    *error = "--expect-sha256: " + printable(arg) + " has no line for the stored name " + printable(stored);
    return false;
}

std::string stored_name_of(const reader_result &res)
{
    return {reinterpret_cast<const char *>(res.name), static_cast<size_t>(res.name_length)};
}

// The report's "result:" line after the colon.
std::string result_text(const options &opt, const reader_result &res, const digest_check &digest,
                        const stream_outcome &out)
{
    const bool exact = res.status == READER_OK;
    std::string outcome = exact ? "recovered exactly"
                                : res.status == READER_NO_STREAM ? "no stream found"
                                                                 : "damage beyond repair";
    if (digest.mismatch())
        return (exact ? "" : "damage beyond repair; ") + std::string("digest does not match the expected SHA-256; nothing written");
    if (!out.written.empty())
        return outcome + (exact ? "; written to " : "; salvaged to ") + out.written;
    if (strcmp(out.result, "usage") == 0)
        return outcome + "; no expected SHA-256 for it, nothing written";
    if (out.status == EXIT_OUTPUT)
        return outcome + (exact ? ", but not written" : "; salvage not written");
    if (opt.test && exact)
        return outcome + " (test only, nothing written)";
    return outcome;
}

void report_text(const options &opt, const char *stream, const reader_result &res, const char *safe_name,
                 const digest_check &digest, const stream_outcome &out)
{
    for (int32_t i = 0; i < res.problem_count; ++i) {
        const reader_problem &p = res.problems[i];
        if (p.word_offset >= 0)
            fprintf(stderr, "vantor-decode: %s: word %lld: %s\n", severity_name(p.severity),
                    static_cast<long long>(p.word_offset), p.text);
        else
            fprintf(stderr, "vantor-decode: %s: %s\n", severity_name(p.severity), p.text);
    }
    if (res.problems_dropped > 0)
        fprintf(stderr, "vantor-decode: note: %d more problems not listed\n", res.problems_dropped);
    fprintf(stderr, "stream:        %s, %lld words\n", shown_path(stream).c_str(), static_cast<long long>(res.words_read));
    if (res.level >= 0)
        fprintf(stderr, "level:         %d (%d parity symbols a block)\n", redundancy_levels[res.level].argument,
                res.parity_count);
    if (res.header_valid) {
        const std::string stored = printable(stored_name_of(res));
        fprintf(stderr, "stored name:   %s\n", stored.c_str());
        if (stored != safe_name)
            fprintf(stderr, "file name:     %s\n", safe_name);
        fprintf(stderr, "size:          %u bytes\n", res.file_size);
        if (!digest.actual.empty()) {
            fprintf(stderr, "sha-256:       %s%s\n", digest.actual.c_str(),
                    !digest.expected.empty() && !digest.mismatch() ? " (as expected)" : "");
            if (digest.mismatch())
                fprintf(stderr, "expected:      %s\n", digest.expected.c_str());
        }
        fprintf(stderr, "blocks:        %d expected, %d found, %d lost\n", res.blocks_expected, res.blocks_found,
                res.blocks_failed);
    }
    if (res.level >= 0) {
        fprintf(stderr, "inner code:    %lld digits corrected, %lld words erased\n",
                static_cast<long long>(res.digits_corrected), static_cast<long long>(res.words_erased));
        fprintf(stderr, "outer code:    %lld symbols corrected, %lld erasures filled\n",
                static_cast<long long>(res.symbols_corrected), static_cast<long long>(res.erasures_filled));
        fprintf(stderr, "slips:         %d repaired\n", res.slips_repaired);
        if (res.worst_failed)
            fprintf(stderr, "worst block:   %d, beyond repair\n", res.worst_block + 1);
        else if (res.worst_block >= 0)
            fprintf(stderr, "worst block:   %d, %d%% of its correction capacity used\n", res.worst_block + 1,
                    percent(res.worst_margin));
    }
    if (opt.verbose && res.header_valid)
        for (int32_t k = 0; k < res.blocks_expected; ++k) {
            const block_report &b = res.blocks[k];
            fprintf(stderr,
                    "block %d: %s, word %lld, %d words, %d digits corrected, %d words erased, %d errors, %d erasures",
                    k + 1, outcome_name(b.outcome), static_cast<long long>(b.word_offset), b.words, b.digits_corrected,
                    b.words_erased, b.outer_errors, b.outer_erasures);
            if (b.words_lost > 0)
                fprintf(stderr, ", %d lost", b.words_lost);
            if (b.words_inserted > 0)
                fprintf(stderr, ", %d inserted", b.words_inserted);
            fputc('\n', stderr);
        }
    for (int32_t i = 0; i < res.lost_count; ++i)
        fprintf(stderr, "lost bytes:    %u-%u\n", res.lost[i].first, res.lost[i].last);
    fprintf(stderr, "result:        %s\n", result_text(opt, res, digest, out).c_str());
}

constexpr int JSON_FORMAT_VERSION = 1;

nlohmann::ordered_json null_or(bool known, nlohmann::ordered_json value) { return known ? std::move(value) : nlohmann::ordered_json(nullptr); }

// The JSON report of one stream; res is nullptr when the stream could not
// be read. Every field is present on every exit, null where unknown.
nlohmann::ordered_json report_json(const options &opt, const char *stream, const reader_result *res, const char *safe_name,
                           const digest_check &digest, const stream_outcome &out)
{
    const bool read = res != nullptr;
    const bool level = read && res->level >= 0;
    const bool header = read && res->header_valid;
    nlohmann::ordered_json j;
    j["format_version"] = JSON_FORMAT_VERSION;
    j["stream"] = strcmp(stream, "-") == 0 ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(printable(stream));
    j["standard_input"] = strcmp(stream, "-") == 0;
    j["status"] = out.status;
    j["result"] = out.result;
    j["error"] = null_or(!out.error.empty(), out.error);
    j["inner"] = opt.strict_inner ? "strict" : "soft";
    j["salvage"] = opt.salvage;
    j["words_read"] = null_or(read, read ? res->words_read : 0);
    j["leader_offset"] = null_or(read && res->leader_offset >= 0, read ? res->leader_offset : 0);
    j["level"] = null_or(level, level ? redundancy_levels[res->level].argument : 0);
    j["parity_symbols"] = null_or(level, level ? res->parity_count : 0);
    std::string stored_hex;
    if (header)
        for (const char c : stored_name_of(*res)) {
            static const char digits[] = "0123456789abcdef";
            stored_hex += digits[static_cast<uint8_t>(c) >> 4];
            stored_hex += digits[static_cast<uint8_t>(c) & 0x0F];
        }
    j["stored_name"] = null_or(header, header ? stored_name_of(*res) : "");
    j["stored_name_hex"] = null_or(header, stored_hex);
    j["file_name"] = null_or(header, header ? safe_name : "");
    j["size"] = null_or(header, header ? res->file_size : 0);
    j["blocks_expected"] = null_or(header, header ? res->blocks_expected : 0);
    j["blocks_found"] = null_or(level, read ? res->blocks_found : 0);
    j["blocks_lost"] = null_or(header, read ? res->blocks_failed : 0);
    j["trailer_found"] = null_or(read, read && res->trailer_found);
    j["digits_corrected"] = null_or(level, read ? res->digits_corrected : 0);
    j["words_erased"] = null_or(level, read ? res->words_erased : 0);
    j["symbols_corrected"] = null_or(level, read ? res->symbols_corrected : 0);
    j["erasures_filled"] = null_or(level, read ? res->erasures_filled : 0);
    j["slips_repaired"] = null_or(level, read ? res->slips_repaired : 0);
    const bool worst = read && res->worst_block >= 0;
    j["worst_block"] = null_or(worst, worst ? res->worst_block + 1 : 0);
    j["worst_block_failed"] = null_or(worst, worst && res->worst_failed);
    j["worst_margin"] = null_or(worst && !res->worst_failed, worst ? res->worst_margin : 0.0);
    j["sha256"] = null_or(!digest.actual.empty(), digest.actual);
    j["sha256_expected"] = null_or(!digest.expected.empty(), digest.expected);
    j["sha256_match"] = null_or(!digest.actual.empty() && !digest.expected.empty(), !digest.mismatch());
    j["recovered"] = null_or(read, read && res->status == READER_OK);
    j["written"] = null_or(!out.written.empty(), out.written);
    nlohmann::ordered_json problems = nlohmann::ordered_json::array();
    nlohmann::ordered_json lost = nlohmann::ordered_json::array();
    nlohmann::ordered_json blocks = nullptr;
    if (read) {
        for (int32_t i = 0; i < res->problem_count; ++i) {
            const reader_problem &p = res->problems[i];
            problems.push_back({{"severity", severity_name(p.severity)},
                                {"word", null_or(p.word_offset >= 0, p.word_offset)},
                                {"text", p.text}});
        }
        for (int32_t i = 0; i < res->lost_count; ++i)
            lost.push_back({res->lost[i].first, res->lost[i].last});
        if (opt.verbose && header) {
            blocks = nlohmann::ordered_json::array();
            for (int32_t k = 0; k < res->blocks_expected; ++k) {
                const block_report &b = res->blocks[k];
                blocks.push_back({{"block", k + 1},
                                  {"outcome", outcome_name(b.outcome)},
                                  {"word", null_or(b.word_offset >= 0, b.word_offset)},
                                  {"words", b.words},
                                  {"digits_corrected", b.digits_corrected},
                                  {"words_erased", b.words_erased},
                                  {"errors", b.outer_errors},
                                  {"erasures", b.outer_erasures},
                                  {"slip", b.slip},
                                  {"words_lost", b.words_lost},
                                  {"words_inserted", b.words_inserted}});
            }
        }
    }
    j["problems_dropped"] = read ? res->problems_dropped : 0;
    j["problems"] = problems;
    j["lost_ranges"] = lost;
    j["blocks"] = blocks;
    return j;
}

// Prints why the command line is refused; returns EXIT_USAGE.
int usage_error(const std::string &message) { return vantor::usage_error(PROGRAM, message); }

// Standard input holds data (a pipe, a FIFO, a file, a socket) rather than
// being a terminal or /dev/null.
bool standard_input_has_data()
{
    struct stat st;
    return fstat(0, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISREG(st.st_mode) || S_ISSOCK(st.st_mode));
}

int parse_options(int argc, char **argv, options *opt)
{
    enum { OPT_JSON = 256, OPT_VERSION, OPT_INNER, OPT_EXPECT_SHA256 };
    static const struct option long_options[] = {
        {"output", required_argument, nullptr, 'o'}, {"force", no_argument, nullptr, 'f'},
        {"test", no_argument, nullptr, 't'},         {"check", no_argument, nullptr, 't'},
        {"stdout", no_argument, nullptr, 'c'},       {"quiet", no_argument, nullptr, 'q'},
        {"salvage", no_argument, nullptr, 's'},      {"verbose", no_argument, nullptr, 'v'},
        {"json", no_argument, nullptr, OPT_JSON},    {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, OPT_VERSION},
        {"inner", required_argument, nullptr, OPT_INNER},
        {"expect-sha256", required_argument, nullptr, OPT_EXPECT_SHA256},
        {nullptr, 0, nullptr, 0},
    };
    static const char *const short_options = ":o:fctqsvh";
    opterr = 0; // getopt's own messages name the program by its path
    bool stdout_flag = false;
    int c;
    while ((c = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
        switch (c) {
        case 'o': opt->output = optarg; break;
        case 'c': stdout_flag = true; break;
        case 'f': opt->force = true; break;
        case 't': opt->test = true; break;
        case 'q': opt->quiet = true; break;
        case 's': opt->salvage = true; break;
        case 'v': opt->verbose = true; break;
        case OPT_JSON: opt->json = true; break;
        case OPT_EXPECT_SHA256: opt->expect_sha256 = optarg; break;
        case OPT_INNER:
            if (strcmp(optarg, "strict") != 0 && strcmp(optarg, "soft") != 0)
                return usage_error("--inner: " + printable(optarg) + " is neither soft nor strict");
            opt->strict_inner = strcmp(optarg, "strict") == 0;
            break;
        case 'h': fputs(HELP_TEXT, stdout); return 0;
        case OPT_VERSION: printf("vantor-decode %s.%s\n", PROGRAM_RELEASE, PROGRAM_REVISION); return 0;
        default: return usage_error(refused_option(c, argv, short_options, long_options));
        }
    }
    for (int i = optind; i < argc; ++i)
        opt->streams.push_back(argv[i]);
    if (opt->streams.empty()) {
        if (standard_input_has_data())
            return usage_error("standard input is a pipe or a file, and no STREAM is named: "
                               "give - to read the stream from it, or name the stream file");
        opt->streams.push_back("vtr_out.sym");
    }
    const auto reads_stdin = std::count_if(opt->streams.begin(), opt->streams.end(),
                                           [](const char *s) { return strcmp(s, "-") == 0; });
    if (reads_stdin > 1)
        return usage_error("standard input (-) can be read only once");
    if (reads_stdin == 1 && isatty(0))
        return usage_error("standard input (-) is a terminal; a stream is not typed in");
    if (opt->output && opt->output[0] == 0)
        return usage_error("--output needs a path");
    if (stdout_flag) {
        if (opt->output && !opt->to_stdout())
            return usage_error("--stdout and --output " + printable(opt->output) + " name two places for the file");
        opt->output = "-";
    }
    if (opt->json && opt->to_stdout() && !opt->test)
        return usage_error("--json and --output - both need standard output");
    if (opt->output && !opt->to_stdout()) {
        struct stat st;
        opt->output_is_directory = stat(opt->output, &st) == 0 && S_ISDIR(st.st_mode);
        if (opt->several() && !opt->output_is_directory && !opt->test)
            return usage_error("with several streams, --output must name an existing directory; " +
                               printable(opt->output) + " is none");
    }
    return -1;
}

// Where the file of a stream goes: standard output, --output, a file under
// its stored name in --output's directory, or in the current one.
std::string output_path(const options &opt, const char *safe_name)
{
    if (!opt.output)
        return safe_name;
    if (!opt.output_is_directory)
        return opt.output;
    std::string path = opt.output;
    if (path.back() != '/')
        path += '/';
    return path + safe_name;
}

// Prints what went wrong outside the report; with several streams, under the
// stream's name.
void print_error(const options &opt, const char *stream, const std::string &message)
{
    if (opt.several())
        fprintf(stderr, "vantor-decode: %s: error: %s\n", shown_path(stream).c_str(), message.c_str());
    else
        fprintf(stderr, "vantor-decode: error: %s\n", message.c_str());
}

// Decodes one stream, writes its file and reports. Files written by earlier
// streams of the run (`written_before`) are never replaced: two streams of
// one name must not leave only the second.
stream_outcome decode_one(const options &opt, const char *stream, const expectation &expect,
                          std::vector<file_identity> *written_before)
{
    stream_outcome out;
    digest_check digest;
    digest.expected = expect.hex;
    stream_file file;
    if (read_stream_file(stream, &file, &out.error) != 0) {
        out.status = EXIT_UNREADABLE;
        out.result = "unreadable";
        fprintf(stderr, "vantor-decode: %s\n", out.error.c_str());
        if (opt.json)
            printf("%s\n", report_json(opt, stream, nullptr, "", digest, out).dump().c_str());
        else if (opt.several() && !opt.quiet)
            fprintf(stderr, "%s: unreadable\n", shown_path(stream).c_str());
        return out;
    }

    const std::unique_ptr<reader_result> res(new reader_result); // read_stream fills what it reports
    reader_options ropt{};
    ropt.salvage = opt.salvage;
    ropt.strict_inner = opt.strict_inner;
    read_stream(res.get(), file.bytes, file.length, &ropt);
    out.reader_status = res->status;
    out.status = res->status == READER_OK ? 0 : res->status == READER_NO_STREAM ? EXIT_NO_STREAM : EXIT_DAMAGED;
    out.result = res->status == READER_OK ? (opt.test ? "tested" : "recovered")
                 : res->status == READER_NO_STREAM ? "no_stream"
                                                   : "damaged";

    char safe_name[SAFE_NAME_SIZE] = "";
    if (res->header_valid)
        safe_file_name(safe_name, res->name, res->name_length);

    // The digest is settled before anything is written: a file that is not
    // the one expected is never written.
    if (res->data_usable)
        digest.actual = sha256_hex(res->data, res->file_size);
    bool usable = res->data_usable;
    if (opt.expect_sha256 && expect.hex.empty() && res->header_valid &&
               !look_up_expected(opt.expect_sha256, expect, *res, safe_name, &digest.expected, &out.error)) {
        if (!opt.several() && !opt.json) {
            // One stream: a command line that cannot work, refused as such.
            out.status = usage_error(out.error);
            return out;
        }
        out.status = std::max(out.status, EXIT_USAGE);
        out.result = "usage";
        usable = false;
        print_error(opt, stream, out.error);
    }
    if (digest.mismatch()) {
        out.status = EXIT_DAMAGED;
        out.result = "digest_mismatch";
    }

    if (!opt.test && usable && !digest.mismatch()) {
        if (opt.to_stdout()) {
            if (write_fully(1, res->data, res->file_size) != 0)
                out.error = std::string("writing to standard output: ") + strerror(errno);
            else
                out.written = "standard output";
        } else {
            const std::string path = output_path(opt, safe_name);
            const std::string shown = printable(path);
            const output_policy policy{opt.force, file.identified ? &file.id : nullptr, false};
            int error_number = 0;
            file_identity existing{};
            const bool earlier = identify_file(path.c_str(), &existing) &&
                                 std::any_of(written_before->begin(), written_before->end(), [&](const file_identity &w) {
                                     return w.device == existing.device && w.inode == existing.inode;
                                 });
            const int32_t w = earlier ? OUTPUT_EXISTS
                                      : write_output_file(path.c_str(), res->data, res->file_size, &policy, &error_number);
            if (earlier)
                out.error = shown + " was written from an earlier stream of this run; not replaced";
            else if (w == OUTPUT_EXISTS)
                out.error = shown + " exists; use --force to replace it";
            else if (w == OUTPUT_PROTECTED)
                out.error = shown + " is the stream being read; it is never replaced";
            else if (w != OUTPUT_WRITTEN)
                out.error = "cannot write " + shown + ": " + strerror(error_number);
            else
                out.written = shown;
            file_identity id{};
            if (w == OUTPUT_WRITTEN && identify_file(path.c_str(), &id))
                written_before->push_back(id);
        }
        if (out.written.empty()) {
            out.status = EXIT_OUTPUT;
            out.result = "not_written";
            print_error(opt, stream, out.error);
        } else if (res->status != READER_OK) {
            out.result = "salvaged";
        }
    }

    if (opt.json) {
        const std::string text =
            report_json(opt, stream, res.get(), safe_name, digest, out).dump(-1, ' ', false,
                                                                          nlohmann::ordered_json::error_handler_t::replace);
        printf("%s\n", text.c_str());
    } else if (!opt.quiet && (!opt.several() || opt.verbose)) {
        report_text(opt, stream, *res, safe_name, digest, out);
    }
    if (!opt.json && !opt.quiet && opt.several())
        fprintf(stderr, "%s: %s\n", shown_path(stream).c_str(), result_text(opt, *res, digest, out).c_str());
    return out;
}

// The closing line of a run over several streams.
void print_summary(const std::vector<stream_outcome> &outcomes)
{
    int exact = 0, damaged = 0, no_stream = 0, unreadable = 0, not_written = 0, mismatch = 0, no_digest = 0;
    for (const stream_outcome &o : outcomes) {
        exact += o.reader_status == READER_OK;
        damaged += o.reader_status == READER_DAMAGED;
        no_stream += o.reader_status == READER_NO_STREAM;
        unreadable += o.reader_status < 0;
        not_written += strcmp(o.result, "not_written") == 0;
        mismatch += strcmp(o.result, "digest_mismatch") == 0;
        no_digest += strcmp(o.result, "usage") == 0;
    }
    fprintf(stderr,
            "summary:       %zu streams: %d recovered exactly, %d damaged beyond repair, %d without a stream, "
            "%d unreadable",
            outcomes.size(), exact, damaged, no_stream, unreadable);
    if (not_written > 0)
        fprintf(stderr, "; %d not written", not_written);
    if (mismatch > 0)
        fprintf(stderr, "; %d not the expected SHA-256", mismatch);
    if (no_digest > 0)
        fprintf(stderr, "; %d without an expected SHA-256", no_digest);
    fputc('\n', stderr);
}

} // namespace

static int run(int argc, char **argv)
{
    // A file-size limit cuts a write short with EFBIG, which is reported;
    // the signal would end the run with no word.
    signal(SIGXFSZ, SIG_IGN);
    options opt;
    const int parsed = parse_options(argc, argv, &opt);
    if (parsed >= 0)
        return parsed;

    expectation expect;
    if (opt.expect_sha256) {
        const int refused = read_expectation(opt.expect_sha256, &expect);
        if (refused >= 0)
            return refused;
    }

    int status = 0;
    std::vector<stream_outcome> outcomes;
    std::vector<file_identity> written;
    for (const char *stream : opt.streams) {
        outcomes.push_back(decode_one(opt, stream, expect, &written));
        status = std::max(status, outcomes.back().status);
    }
    if (opt.several() && !opt.json && !opt.quiet)
        print_summary(outcomes);
    // A report that cannot be written is an output failure.
    if (fflush(stdout) != 0 || ferror(stdout)) {
        if (opt.json)
            fprintf(stderr, "vantor-decode: error: writing the report to standard output: %s\n", strerror(errno));
        status = std::max(status, EXIT_OUTPUT);
    }
    if (fflush(stderr) != 0 || ferror(stderr))
        status = std::max(status, EXIT_OUTPUT);
    return status;
}

int main(int argc, char **argv)
{
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        // Only the report's strings allocate; running out of memory there
        // still ends with a message and a failure status.
        fprintf(stderr, "vantor-decode: error: %s\n", e.what());
        return EXIT_UNREADABLE;
    }
}
