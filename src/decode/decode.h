// vantor-decode's parts: the options, reading a stream and the digest
// expected, decoding one stream and writing its file, and the reports.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "cli/cli.h"
#include "cli/exit_status.h"
#include "digest/sha256.h"
#include "output/output.h"
#include "pool/parallel.h"

#include <vantor/vantor.h>

namespace vantor::decoder {

constexpr size_t MAX_LISTING_FILE = 64 << 20; // a sha256sum listing read whole
// Stream files larger than this are read (and decoded) one at a time, and
// the memory they took is given back after each.
constexpr size_t LARGE_STREAM_FILE = 16 << 20;

extern const cli_program PROGRAM;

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
    unsigned jobs = default_jobs();
    const char *expect_sha256 = nullptr; // as given
    const char *files_from = nullptr;    // --files-from: a list of streams, "-" for standard input
    bool null_separated = false;         // -0: the list's names end in NUL, not a newline
    std::vector<char> listed;            // the list's bytes, each name ended by a NUL; streams point into it
    bool to_stdout() const { return output && strcmp(output, "-") == 0; }
    bool several() const { return streams.size() > 1 || files_from != nullptr; }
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
    std::optional<decode_status> reader_status; // none when the stream was not read
    const char *result = "";
    std::string error;
    std::string written; // where the file went, empty when nowhere
};

// Memory that the streams of a run are read into, kept from one stream to
// the next and shrunk only after a large stream file. A large buffer is asked for in huge pages:
// faulting a large stream's memory in page by page costs several times the
// read itself. Where the system gives none it is made of small pages.
class stream_buffer {
public:
    stream_buffer() = default;
    stream_buffer(const stream_buffer &) = delete;
    stream_buffer &operator=(const stream_buffer &) = delete;
    ~stream_buffer();
    uint8_t *data() const { return data_; }
    size_t size() const { return size_; }
    // Makes size() at least `size`, keeping the first `keep` bytes; false,
    // with nothing changed, when the memory cannot be had.
    [[nodiscard]] bool reserve(size_t size, size_t keep);
    // Gives the memory back; size() is then 0.
    void release();

private:
    uint8_t *data_ = nullptr;
    size_t size_ = 0;
};

// The stream file's bytes, read whole into `buffer` (never mapped: a file
// cut short under a mapping ends the process with SIGBUS), and which file it
// is. The stream is the buffer's first `length` bytes.
struct stream_file {
    const uint8_t *bytes = nullptr;
    size_t length = 0;
    stream_buffer buffer;
    bool identified = false;
    file_identity id{};
};

// Standard output for the JSON report: each stream's line is written whole,
// in one write where the system takes it so, as soon as the stream is done.
// After a write has failed nothing more is written there, so that a line cut
// short is never followed by others; the failure is told once.
class json_output {
public:
    void put(const std::string &line);
    bool failed() const { return failed_; }

private:
    bool failed_ = false;
};

// What one stream's decoding gives before anything of it is written or
// reported.
struct decoded_stream {
    stream_outcome out;
    digest_check digest;
    std::optional<decode_result> res; // none when the stream could not be read
    std::string safe_name;            // the name its file is written under
    bool identified = false;          // the stream is a file, which `id` names
    file_identity id{};
    bool no_expected_digest = false; // the listing of --expect-sha256 gives none; out.error says why
    uint64_t writes_before = 0;      // the files the run had written when it was read
};

// What a run keeps from one stream to the next: the files written so far
// (and their count, which the threads decoding ahead read), the JSON
// report's output, and the lock that one large stream file at a time holds.
struct batch {
    std::vector<file_identity> written;
    std::atomic<uint64_t> writes{0};
    json_output json;
    std::mutex large_file;
};

// Options (options.cpp). parse_options returns -1 to go on, else the exit
// status; usage_error prints a usage error and returns EXIT_USAGE.
int parse_options(int argc, char **argv, options *opt);
int usage_error(const std::string &message);

// Inputs (inputs.cpp): the stream file, and what --expect-sha256 gives.
// With `large`, a file over LARGE_STREAM_FILE is read only once the lock is
// had, and it is left held.
int read_stream_file(const char *path, stream_file *file, std::string *error,
                     std::unique_lock<std::mutex> *large = nullptr);
int read_stream_list(options *opt);
int read_expectation(const char *arg, expectation *exp);
bool look_up_expected(const char *arg, const expectation &exp, const decode_result &res, const char *safe_name,
                      std::string *hex, std::string *error);

// One stream (run.cpp): decoded into `file`'s buffer, its blocks on `jobs`
// threads, printing and writing nothing; then, in the order of the
// arguments, its file written and its report given.
decoded_stream decode_stream(const options &opt, const char *stream, const expectation &expect, unsigned jobs,
                             stream_file *file, batch *run);
stream_outcome finish_stream(const options &opt, const char *stream, decoded_stream decoded, batch *run);

// Every stream of the run (batch.cpp): decoded on opt.jobs threads, a few
// streams ahead of the one being reported, each finished in the order of the
// arguments with its reports flushed. Returns false when a report could not
// be written.
bool decode_streams(const options &opt, const expectation &expect, batch *run, std::vector<stream_outcome> *outcomes);

// The reports (report.cpp).
std::string shown_path(const char *path);
void report_text(const options &opt, const char *stream, const decode_result &res, const char *safe_name,
                 const digest_check &digest, const stream_outcome &out);
// The JSON report of one stream as one line; res is nullptr when the stream
// could not be read.
std::string json_report_line(const options &opt, const char *stream, const decode_result *res, const char *safe_name,
                             const digest_check &digest, const stream_outcome &out);
std::string result_text(const options &opt, const decode_result &res, const digest_check &digest,
                        const stream_outcome &out);
void print_error(const options &opt, const char *stream, const std::string &message);
void print_summary(const std::vector<stream_outcome> &outcomes);

} // namespace vantor::decoder
