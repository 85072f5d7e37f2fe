// vantor-decode: gets the protected file back from a stream of channel words.
#include <cerrno>
#include <cmath>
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
#include "digest/sha256.h"
#include "output/output.h"
#include "text/safe_name.h"
#include "reader/reader.h"

using namespace vantor;

namespace {

constexpr int EXIT_USAGE = 1;
constexpr int EXIT_UNREADABLE = 2;
constexpr int EXIT_NO_STREAM = 3;
constexpr int EXIT_DAMAGED = 4;
constexpr int EXIT_OUTPUT = 5;
constexpr off_t MAX_STREAM_FILE = 64 << 20; // far beyond the largest stream
constexpr size_t MAX_LISTING_FILE = 64 << 20; // a sha256sum listing read whole

const char *const USAGE_LINE = "Usage: vantor-decode [options] [STREAM]\n";
const char *const HELP_TEXT =
    "Usage: vantor-decode [options] [STREAM]\n"
    "Recover the file protected in STREAM (default vtr_out.sym).\n"
    "\n"
    "Options:\n"
    "  -o, --output PATH   write the file to PATH instead of its stored name in the\n"
    "                      current directory; \"-\" writes to standard output\n"
    "  -f, --force         replace an existing output file\n"
    "  -c, --check         decode and report only, write nothing\n"
    "  -s, --salvage       when some data cannot be recovered, still write the file,\n"
    "                      lost bytes as zero, and list the lost byte ranges\n"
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
    "      --json          the report as one JSON object on standard output\n"
    "  -h, --help          show this help and exit\n"
    "      --version       show the release and exit\n"
    "\n"
    "Exit status:\n"
    "  0  the file was recovered exactly (with --check: it can be)\n"
    "  1  usage error\n"
    "  2  the stream file cannot be read\n"
    "  3  no stream found\n"
    "  4  damage beyond repair (with --salvage the partial file is still written),\n"
    "     or the SHA-256 is not the one expected (nothing written)\n"
    "  5  the output cannot be written\n";

struct options {
    const char *stream = "vtr_out.sym";
    const char *output = nullptr;
    bool force = false;
    bool check = false;
    bool salvage = false;
    bool verbose = false;
    bool json = false;
    bool strict_inner = false;
    const char *expect_sha256 = nullptr; // as given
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

// The stream file's bytes, mapped where possible, read otherwise.
struct stream_file {
    const uint8_t *bytes = nullptr;
    size_t length = 0;
    void *mapping = nullptr;
    std::vector<uint8_t> copy;
    ~stream_file()
    {
        if (mapping)
            munmap(mapping, length);
    }
};

// Returns 0 and fills file, or prints the reason and returns EXIT_UNREADABLE.
int read_stream_file(const char *path, stream_file *file)
{
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        fprintf(stderr, "vantor-decode: %s: cannot open: %s\n", path, strerror(errno));
        return EXIT_UNREADABLE;
    }
    struct stat st;
    int status = 0;
    if (fstat(fd, &st) != 0) {
        fprintf(stderr, "vantor-decode: %s: cannot examine: %s\n", path, strerror(errno));
        status = EXIT_UNREADABLE;
    } else if (!S_ISREG(st.st_mode)) {
        fprintf(stderr, "vantor-decode: %s: not a regular file\n", path);
        status = EXIT_UNREADABLE;
    } else if (st.st_size > MAX_STREAM_FILE) {
        fprintf(stderr, "vantor-decode: %s: %lld bytes is too large for a stream file\n", path,
                static_cast<long long>(st.st_size));
        status = EXIT_UNREADABLE;
    } else if (st.st_size > 0) {
        const size_t size = static_cast<size_t>(st.st_size);
        void *map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (map != MAP_FAILED) {
            file->mapping = map;
            file->bytes = static_cast<const uint8_t *>(map);
            file->length = size;
        } else {
            file->copy.resize(size);
            size_t got = 0;
            while (got < size) {
                const ssize_t n = read(fd, file->copy.data() + got, size - got);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0) {
                    fprintf(stderr, "vantor-decode: %s: read error: %s\n", path, strerror(errno));
                    status = EXIT_UNREADABLE;
                    break;
                }
                if (n == 0)
                    break; // the file shrank while being read
                got += static_cast<size_t>(n);
            }
            file->copy.resize(got);
            file->bytes = file->copy.data();
            file->length = got;
        }
    }
    close(fd);
    return status;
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
    std::string text;
    int error_number = 0;
    bool too_large = false;
    const int fd = open(arg, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error_number = errno;
    } else {
        char buffer[1 << 16];
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                error_number = errno;
            if (n <= 0)
                break;
            text.append(buffer, static_cast<size_t>(n));
            if (text.size() > MAX_LISTING_FILE) {
                too_large = true;
                break;
            }
        }
        close(fd);
    }
    if (error_number != 0) {
        fprintf(stderr, "vantor-decode: --expect-sha256: %s is neither 64 hex digits nor a readable file: %s\n%s", arg,
                strerror(error_number), USAGE_LINE);
        return EXIT_USAGE;
    }
    if (too_large) {
        fprintf(stderr, "vantor-decode: --expect-sha256: %s: over 64 MiB is too large for a sha256sum listing\n%s",
                arg, USAGE_LINE);
        return EXIT_USAGE;
    }
    const size_t bad_line = parse_sha256_listing(text, &exp->listing);
    if (bad_line != 0) {
        fprintf(stderr, "vantor-decode: --expect-sha256: %s: line %zu is not of sha256sum's form \"HEX  NAME\"\n%s",
                arg, bad_line, USAGE_LINE);
        return EXIT_USAGE;
    }
    if (exp->listing.empty()) {
        fprintf(stderr, "vantor-decode: --expect-sha256: %s holds no SHA-256 line\n%s", arg, USAGE_LINE);
        return EXIT_USAGE;
    }
    return -1;
}

// Returns -1 and sets *hex to the digest that the listing gives for the file:
// its lines for the stored name, else those for the name it is written under
// (safe_name); or prints why there is none and returns EXIT_USAGE.
int look_up_expected(const char *arg, const expectation &exp, const reader_result &res, const char *safe_name,
                     std::string *hex)
{
    const std::string stored(reinterpret_cast<const char *>(res.name), static_cast<size_t>(res.name_length));
    for (const std::string &name : {stored, std::string(safe_name)}) {
        hex->clear();
        for (const sha256_line &line : exp.listing) {
            if (line.name != name)
                continue;
            if (!hex->empty() && *hex != line.hex) {
                fprintf(stderr, "vantor-decode: --expect-sha256: %s gives two digests for %s\n%s", arg, safe_name,
                        USAGE_LINE);
                return EXIT_USAGE;
            }
            *hex = line.hex;
        }
        if (!hex->empty())
            return -1;
    }
    fprintf(stderr, "vantor-decode: --expect-sha256: %s has no line for the stored name %s\n%s", arg, safe_name,
            USAGE_LINE);
    return EXIT_USAGE;
}

void report_text(const options &opt, const reader_result &res, const char *safe_name, const digest_check &digest)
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
    fprintf(stderr, "stream:        %s, %lld words\n", opt.stream, static_cast<long long>(res.words_read));
    if (res.level >= 0)
        fprintf(stderr, "level:         %d (%d parity symbols a block)\n", redundancy_levels[res.level].argument,
                res.parity_count);
    if (res.header_valid) {
        fprintf(stderr, "stored name:   %s\n", safe_name);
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
        if (res.worst_block >= 0)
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
}

nlohmann::json report_json(const options &opt, const reader_result &res, const char *safe_name,
                           const digest_check &digest, int status, const char *written)
{
    nlohmann::json j;
    j["stream"] = opt.stream;
    j["status"] = status;
    j["words_read"] = res.words_read;
    j["leader_offset"] = res.leader_offset;
    j["level"] = res.level >= 0 ? nlohmann::json(redundancy_levels[res.level].argument) : nlohmann::json(nullptr);
    j["parity_symbols"] = res.parity_count;
    if (res.header_valid) {
        j["stored_name"] = std::string(reinterpret_cast<const char *>(res.name), static_cast<size_t>(res.name_length));
        j["file_name"] = safe_name;
        j["size"] = res.file_size;
        j["blocks_expected"] = res.blocks_expected;
    }
    const auto hex_or_null = [](const std::string &hex) { return hex.empty() ? nlohmann::json(nullptr) : nlohmann::json(hex); };
    j["sha256"] = hex_or_null(digest.actual);
    j["sha256_expected"] = hex_or_null(digest.expected);
    j["sha256_match"] =
        digest.actual.empty() || digest.expected.empty() ? nlohmann::json(nullptr) : nlohmann::json(!digest.mismatch());
    j["blocks_found"] = res.blocks_found;
    j["blocks_lost"] = res.blocks_failed;
    j["trailer_found"] = res.trailer_found;
    j["digits_corrected"] = res.digits_corrected;
    j["words_erased"] = res.words_erased;
    j["symbols_corrected"] = res.symbols_corrected;
    j["erasures_filled"] = res.erasures_filled;
    j["slips_repaired"] = res.slips_repaired;
    j["worst_block"] = res.worst_block >= 0 ? nlohmann::json(res.worst_block + 1) : nlohmann::json(nullptr);
    j["worst_margin"] = res.worst_margin;
    j["recovered"] = res.status == READER_OK;
    j["written"] = written ? nlohmann::json(written) : nlohmann::json(nullptr);
    nlohmann::json problems = nlohmann::json::array();
    for (int32_t i = 0; i < res.problem_count; ++i) {
        const reader_problem &p = res.problems[i];
        problems.push_back({{"severity", severity_name(p.severity)},
                            {"word", p.word_offset >= 0 ? nlohmann::json(p.word_offset) : nlohmann::json(nullptr)},
                            {"text", p.text}});
    }
    j["problems"] = problems;
    nlohmann::json lost = nlohmann::json::array();
    for (int32_t i = 0; i < res.lost_count; ++i)
        lost.push_back({res.lost[i].first, res.lost[i].last});
    j["lost_ranges"] = lost;
    if (opt.verbose && res.header_valid) {
        nlohmann::json blocks = nlohmann::json::array();
        for (int32_t k = 0; k < res.blocks_expected; ++k) {
            const block_report &b = res.blocks[k];
            blocks.push_back({{"block", k + 1},
                              {"outcome", outcome_name(b.outcome)},
                              {"word", b.word_offset},
                              {"words", b.words},
                              {"digits_corrected", b.digits_corrected},
                              {"words_erased", b.words_erased},
                              {"errors", b.outer_errors},
                              {"erasures", b.outer_erasures},
                              {"slip", b.slip},
                              {"words_lost", b.words_lost},
                              {"words_inserted", b.words_inserted}});
        }
        j["blocks"] = blocks;
    }
    return j;
}

int parse_options(int argc, char **argv, options *opt)
{
    enum { OPT_JSON = 256, OPT_VERSION, OPT_INNER, OPT_EXPECT_SHA256 };
    static const struct option long_options[] = {
        {"output", required_argument, nullptr, 'o'}, {"force", no_argument, nullptr, 'f'},
        {"check", no_argument, nullptr, 'c'},        {"salvage", no_argument, nullptr, 's'},
        {"verbose", no_argument, nullptr, 'v'},      {"json", no_argument, nullptr, OPT_JSON},
        {"help", no_argument, nullptr, 'h'},         {"version", no_argument, nullptr, OPT_VERSION},
        {"inner", required_argument, nullptr, OPT_INNER},
        {"expect-sha256", required_argument, nullptr, OPT_EXPECT_SHA256},
        {nullptr, 0, nullptr, 0},
    };
    static const char *const short_options = ":o:fcsvh";
    opterr = 0; // getopt's own messages name the program by its path
    int c;
    while ((c = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
        switch (c) {
        case 'o': opt->output = optarg; break;
        case 'f': opt->force = true; break;
        case 'c': opt->check = true; break;
        case 's': opt->salvage = true; break;
        case 'v': opt->verbose = true; break;
        case OPT_JSON: opt->json = true; break;
        case OPT_EXPECT_SHA256: opt->expect_sha256 = optarg; break;
        case OPT_INNER:
            if (strcmp(optarg, "strict") != 0 && strcmp(optarg, "soft") != 0) {
                fprintf(stderr, "vantor-decode: --inner: %s is neither soft nor strict\n%s", optarg, USAGE_LINE);
                return EXIT_USAGE;
            }
            opt->strict_inner = strcmp(optarg, "strict") == 0;
            break;
        case 'h': fputs(HELP_TEXT, stdout); return 0;
        case OPT_VERSION: printf("vantor-decode %s.%s\n", PROGRAM_RELEASE, PROGRAM_REVISION); return 0;
        default: {
            // What getopt refused (':' a missing argument), named as given;
            // a short option by its letter, as inside a cluster
            // argv[optind - 1] is not the one refused.
            const char *arg = argv[optind - 1];
            const bool long_option = strncmp(arg, "--", 2) == 0 &&
                                     (optopt == 0 || optopt > 255 || strchr(short_options, optopt) != nullptr);
            const std::string name =
                long_option ? std::string(arg, strcspn(arg, "=")) : std::string("-") + static_cast<char>(optopt);
            const char *problem = c == ':'         ? " needs an argument"
                                  : !long_option   ? ": unknown option"
                                  : optopt != 0    ? " takes no argument"
                                                   : ": unknown or ambiguous option";
            fprintf(stderr, "vantor-decode: %s%s\n%s", name.c_str(), problem, USAGE_LINE);
            return EXIT_USAGE;
        }
        }
    }
    if (argc - optind > 1) {
        fprintf(stderr, "vantor-decode: one stream file at most\n%s", USAGE_LINE);
        return EXIT_USAGE;
    }
    if (optind < argc)
        opt->stream = argv[optind];
    if (opt->output && opt->output[0] == 0) {
        fprintf(stderr, "vantor-decode: --output needs a path\n%s", USAGE_LINE);
        return EXIT_USAGE;
    }
    if (opt->json && opt->output && strcmp(opt->output, "-") == 0 && !opt->check) {
        fprintf(stderr, "vantor-decode: --json and --output - both need standard output\n%s", USAGE_LINE);
        return EXIT_USAGE;
    }
    return -1;
}

} // namespace

static int run(int argc, char **argv)
{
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

    stream_file file;
    int status = read_stream_file(opt.stream, &file);
    if (status != 0)
        return status;

    const std::unique_ptr<reader_result> res(new reader_result); // read_stream fills what it reports
    reader_options ropt{};
    ropt.salvage = opt.salvage;
    ropt.strict_inner = opt.strict_inner;
    read_stream(res.get(), file.bytes, file.length, &ropt);
    status = res->status == READER_OK ? 0 : res->status == READER_NO_STREAM ? EXIT_NO_STREAM : EXIT_DAMAGED;

    char safe_name[SAFE_NAME_SIZE] = "";
    if (res->header_valid)
        safe_file_name(safe_name, res->name, res->name_length);

    // The digest is settled before anything is written: a file that is not
    // the one expected is never written.
    digest_check digest;
    if (res->data_usable)
        digest.actual = sha256_hex(res->data, res->file_size);
    if (opt.expect_sha256 && !expect.hex.empty()) {
        digest.expected = expect.hex;
    } else if (opt.expect_sha256 && res->header_valid) {
        const int found = look_up_expected(opt.expect_sha256, expect, *res, safe_name, &digest.expected);
        if (found >= 0)
            return found;
    }
    if (digest.mismatch())
        status = EXIT_DAMAGED;

    const char *written = nullptr; // where the file went
    bool write_failed = false;
    const std::string path = opt.output ? opt.output : safe_name;
    if (!opt.check && res->data_usable && !digest.mismatch()) {
        const bool to_stdout = opt.output && strcmp(opt.output, "-") == 0;
        if (to_stdout) {
            if (write_fully(1, res->data, res->file_size) != 0) {
                fprintf(stderr, "vantor-decode: error: writing to standard output: %s\n", strerror(errno));
                write_failed = true;
            } else {
                written = "standard output";
            }
        } else {
            int error_number = 0;
            const output_policy policy{opt.force, nullptr, false};
            const int32_t w = write_output_file(path.c_str(), res->data, res->file_size, &policy, &error_number);
            if (w == OUTPUT_EXISTS) {
                fprintf(stderr, "vantor-decode: error: %s exists; use --force to replace it\n", path.c_str());
                write_failed = true;
            } else if (w != OUTPUT_WRITTEN) {
                fprintf(stderr, "vantor-decode: error: cannot write %s: %s\n", path.c_str(), strerror(error_number));
                write_failed = true;
            } else {
                written = path.c_str();
            }
        }
    }
    if (write_failed)
        status = EXIT_OUTPUT;

    if (opt.json) {
        const std::string text =
            report_json(opt, *res, safe_name, digest, status, written).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        printf("%s\n", text.c_str());
    } else {
        report_text(opt, *res, safe_name, digest);
        const char *outcome = res->status == READER_OK ? "recovered exactly"
                              : res->status == READER_NO_STREAM ? "no stream found"
                                                                 : "damage beyond repair";
        if (digest.mismatch())
            fprintf(stderr, "result:        %sdigest does not match the expected SHA-256; nothing written\n",
                    res->status == READER_OK ? "" : "damage beyond repair; ");
        else if (written)
            fprintf(stderr, "result:        %s; %s %s\n", outcome, res->status == READER_OK ? "written to" : "salvaged to",
                    written);
        else
            fprintf(stderr, "result:        %s%s\n", outcome,
                    opt.check && res->status == READER_OK ? " (check only, nothing written)" : "");
    }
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
