// What the programs share on the command line: refusing an argument, the
// message for what getopt refused, whole numbers, and reading a file or a
// pipe to its end. Messages go through printable(), so an argument never
// puts a control character on the terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <getopt.h>
#include <span>
#include <string>
#include <vector>

namespace vantor {

inline constexpr int CLI_EXIT_USAGE = 1;

// How a program words its usage errors: "NAME: MESSAGE" and then `after`
// (for example " (see --help)\n", or "\n" and the usage line).
struct cli_program {
    const char *name;
    const char *after;
};

// Prints the usage error and returns CLI_EXIT_USAGE.
int usage_error(const cli_program &program, const std::string &message);

// usage_error with a printf message.
int usage_errorf(const cli_program &program, const char *format, ...) __attribute__((format(printf, 2, 3)));

// The message for what getopt_long refused, called with opterr 0 and an
// option string that starts with ':': c is ':' for a missing argument, '?'
// for an unknown or ambiguous option or an argument to an option that takes
// none. The option is named as given (up to any '='), a short one by its
// letter.
std::string refused_option(int c, char **argv, const char *short_options, const struct option *long_options);

// A decimal whole number with no sign, blank or trailing text, in range.
[[nodiscard]] bool parse_u64(const char *text, uint64_t *value);

// The argument of --jobs, a whole number from 1 to MAX_JOBS, into *jobs;
// otherwise prints why and returns EXIT_USAGE. Returns -1 when accepted.
inline constexpr unsigned MAX_JOBS = 1024;
[[nodiscard]] int parse_jobs(const cli_program &program, const char *arg, unsigned *jobs);

// Reads fd to its end, handing every piece read, up to buffer.size() bytes,
// to take(bytes, count), which returns 0 to go on or a value that ends the
// reading. Returns 0 at the end, an errno value when a read fails, or what
// take returned.
[[nodiscard]] int read_pieces(int fd, std::span<uint8_t> buffer,
                              const std::function<int(const uint8_t *bytes, size_t count)> &take);

// Reads fd to its end into *bytes. Returns 0, an errno value, or EFBIG when
// more than `limit` bytes arrive.
[[nodiscard]] int read_to_end(int fd, size_t limit, std::vector<uint8_t> *bytes);

// Flushes the reports on standard output and standard error; false when
// either could not be written in full (a JSON report on standard output,
// `json_on_stdout`, is then named in a message on standard error).
[[nodiscard]] bool flush_reports(const cli_program &program, bool json_on_stdout);

// "1 stream", "2 streams": a count and the noun that goes with it.
[[nodiscard]] std::string plural(uint64_t n, const char *one, const char *many);

// main() of a program: SIGXFSZ ignored, so that a write past a file-size
// limit fails with EFBIG and is reported instead of the signal ending the
// program; then run(argc, argv), whose status it returns. An exception
// (only the reports' strings allocate) ends the program with "NAME: error:
// WHAT" and `exception_status`; what was printed before it is flushed at
// the exit, as always.
int run_main(const cli_program &program, int (*run)(int argc, char **argv), int argc, char **argv,
             int exception_status);

} // namespace vantor
