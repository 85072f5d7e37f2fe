/*
 * Turns command-line text into numbers or a refusal, and reads descriptors to their end. A refusal
 * runs from usage_errorf, which formats it, to usage_error, which prints it and returns the status
 * for the caller to pass on. refused_option depends on getopt's globals optind and optopt, so it
 * has to run before getopt is called again. read_to_end is read_pieces with a callback that
 * appends.
 */
#include "cli/cli.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <unistd.h>

#include "text/printable.h"

namespace vantor {

int usage_error(const cli_program &program, const std::string &message)
{
    fprintf(stderr, "%s: %s%s", program.name, printable(message).c_str(), program.after);
    return CLI_EXIT_USAGE;
}

namespace {

std::string vformat_text(const char *format, va_list args)
{
    // Measuring uses up a va_list, so it works on a copy and leaves args for the real formatting.
    va_list again;
    va_copy(again, args);
    const int length = vsnprintf(nullptr, 0, format, again);
    va_end(again);
    // A formatting error gives a negative length and so an empty text.
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

} // namespace

int usage_errorf(const cli_program &program, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string message = vformat_text(format, args);
    va_end(args);
    return usage_error(program, message);
}

std::string refused_option(int c, char **argv, const char *short_options, const struct option *long_options)
{
    const char *arg = argv[optind - 1]; // getopt has stepped past the element, except inside a cluster
    // Inside a cluster arg is the element before it: for --seed=5 -xq, x is refused while arg is
    // still --seed=5. The optopt tests see that 'x' is no long option's value, and the name
    // becomes -x.
    const bool long_option =
        strncmp(arg, "--", 2) == 0 && (optopt == 0 || optopt > 255 || strchr(short_options, optopt) != nullptr);
    std::string name;
    if (long_option)
        name.assign(arg, strcspn(arg, "="));
    else
        name = std::string("-") + static_cast<char>(optopt);
    if (c == ':')
        return name + " needs an argument";
    if (long_option && optopt != 0)
        return name + " takes no argument";
    int matches = 0; // options that the abbreviation fits
    // With the options of vantor-channel, --d fits digit-error-rate and drop-rate, so matches is 2
    // and the message says ambiguous.
    for (const struct option *o = long_options; long_option && o->name; ++o)
        matches += strncmp(o->name, name.c_str() + 2, name.size() - 2) == 0;
    return name + (matches > 1 ? ": ambiguous, the start of more than one option" : ": unknown option");
}

bool parse_u64(const char *text, uint64_t *value)
{
    // strtoull would wrap -1 to 18446744073709551615. A leading digit also means that some number
    // was read, so testing *end is enough below.
    if (text[0] < '0' || text[0] > '9')
        return false; // no sign, no blank
    errno = 0;
    char *end = nullptr;
    const unsigned long long v = strtoull(text, &end, 10);
    if (errno != 0 || *end != 0)
        return false;
    *value = v;
    return true;
}

int parse_jobs(const cli_program &program, const char *arg, unsigned *jobs)
{
    uint64_t n = 0;
    if (!parse_u64(arg, &n) || n < 1 || n > MAX_JOBS)
        return usage_errorf(program, "--jobs must be a whole number from 1 to %u, not '%s'", MAX_JOBS,
                            printable(arg).c_str());
    *jobs = static_cast<unsigned>(n);
    return -1;
}

int read_pieces(int fd, std::span<uint8_t> buffer, const std::function<int(const uint8_t *bytes, size_t count)> &take)
{
    for (;;) {
        // The buffer must not be empty: a read of 0 bytes would pass for the end.
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
        if (const int refused = take(buffer.data(), static_cast<size_t>(n)); refused != 0)
            return refused;
    }
}

int read_to_end(int fd, size_t limit, std::vector<uint8_t> *bytes)
{
    uint8_t buffer[1 << 16];
    return read_pieces(fd, buffer, [&](const uint8_t *piece, size_t count) {
        // Checked before appending, so exactly `limit` bytes are accepted and one more gives
        // EFBIG; the pieces before it stay in *bytes.
        if (bytes->size() + count > limit)
            return EFBIG;
        bytes->insert(bytes->end(), piece, piece + count);
        return 0;
    });
}

int run_main(const cli_program &program, int (*run)(int argc, char **argv), int argc, char **argv, int exception_status)
{
    signal(SIGXFSZ, SIG_IGN);
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        fprintf(stderr, "%s: error: %s\n", program.name, e.what());
        return exception_status;
    }
}

bool flush_reports(const cli_program &program, bool json_on_stdout)
{
    bool ok = true;
    // ferror catches an earlier failed write that this fflush no longer sees. Standard output goes
    // first, so that the message about it is covered by the flush of standard error.
    if (fflush(stdout) != 0 || ferror(stdout)) {
        if (json_on_stdout)
            fprintf(stderr, "%s: error: writing the report to standard output: %s\n", program.name, strerror(errno));
        ok = false;
    }
    if (fflush(stderr) != 0 || ferror(stderr))
        ok = false;
    return ok;
}

std::string plural(uint64_t n, const char *one, const char *many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace vantor
