#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "decode/decode.h"
#include "text/printable.h"

namespace vantor::decoder {

namespace {

constexpr size_t HUGE_PAGE = size_t{2} << 20;
// From this size on, a buffer's small pages would take longer to fault in
// than a huge page to clear.
constexpr size_t HUGE_PAGES_FROM = size_t{256} << 10;

} // namespace

stream_buffer::~stream_buffer()
{
    if (data_)
        munmap(data_, size_);
}

void stream_buffer::release()
{
    if (data_)
        munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
}

bool stream_buffer::reserve(size_t size, size_t keep)
{
    if (size <= size_)
        return true;
    const bool huge = size >= HUGE_PAGES_FROM;
    const size_t unit = huge ? HUGE_PAGE : static_cast<size_t>(std::max(sysconf(_SC_PAGESIZE), 4096L));
    const size_t length = (size + unit - 1) / unit * unit;
    // A huge page needs an address that is a multiple of its size: mapped
    // with room to spare, the start aligned, and the rest given back.
    const size_t spare = huge ? HUGE_PAGE : 0;
    void *const mapped = mmap(nullptr, length + spare, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return false;
    uint8_t *start = static_cast<uint8_t *>(mapped);
    if (huge) {
        const size_t head = (HUGE_PAGE - reinterpret_cast<uintptr_t>(mapped) % HUGE_PAGE) % HUGE_PAGE;
        if (head > 0)
            munmap(start, head);
        if (head < spare)
            munmap(start + head + length, spare - head);
        start += head;
#ifdef MADV_HUGEPAGE
        madvise(start, length, MADV_HUGEPAGE); // advice: without it, small pages
#endif
    }
    if (keep > 0)
        memcpy(start, data_, std::min(keep, size_));
    if (data_)
        munmap(data_, size_);
    data_ = start;
    size_ = length;
    return true;
}

namespace {

// Reads fd to its end into file->buffer and points bytes and length at what
// arrived. The size fstat gave (`expected`) only sizes the buffer: a file
// rewritten meanwhile may be shorter or longer, and the stream is what the
// reads find. Returns 0, an errno value, or EFBIG when more than
// MAX_STREAM_FILE bytes arrive. With `large`, the lock is taken before the
// buffer grows past LARGE_STREAM_FILE.
int read_whole(int fd, size_t expected, stream_file *file, std::unique_lock<std::mutex> *large)
{
    // A byte past the limit tells a file too large, and a byte past the
    // expected end saves growing the buffer for the read that finds the end.
    constexpr size_t most = static_cast<size_t>(MAX_STREAM_FILE) + 1;
    stream_buffer &buffer = file->buffer;
    const auto grow = [&](size_t size, size_t keep) {
        if (large && size > LARGE_STREAM_FILE && !large->owns_lock())
            large->lock();
        return buffer.reserve(size, keep);
    };
    if (!grow(std::min(expected + 1, most), 0))
        return ENOMEM;
    size_t length = 0;
    for (;;) {
        const size_t room = std::min(buffer.size(), most);
        if (length == room) {
            if (length == most)
                return EFBIG;
            if (!grow(std::min(most, std::max(2 * length, length + (size_t{1} << 16))), length))
                return ENOMEM;
            continue;
        }
        const ssize_t n = read(fd, buffer.data() + length, room - length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Standard input left non-blocking by whoever opened it: wait.
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, -1) < 0 && errno != EINTR)
                return errno;
            continue;
        }
        if (n < 0)
            return errno;
        if (n == 0)
            break;
        length += static_cast<size_t>(n);
    }
    file->bytes = buffer.data();
    file->length = length;
    return 0;
}

} // namespace

// Returns 0 and fills file, or returns EXIT_UNREADABLE with the reason in
// *error. "-" is standard input, read to its end whatever it is.
int read_stream_file(const char *path, stream_file *file, std::string *error, std::unique_lock<std::mutex> *large)
{
    file->bytes = nullptr;
    file->length = 0;
    file->identified = false;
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
    } else if (S_ISREG(st.st_mode) && st.st_size > static_cast<off_t>(MAX_STREAM_FILE)) {
        *error = shown + ": " + std::to_string(st.st_size) + " bytes is too large for a stream file";
    } else {
        if (S_ISREG(st.st_mode)) {
            file->identified = true;
            file->id = {st.st_dev, st.st_ino};
        }
        const size_t expected = S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) : 0;
        if (const int e = read_whole(fd, expected, file, large); e != 0)
            *error = e == EFBIG
                         ? shown + ": over " + std::to_string(MAX_STREAM_FILE) + " bytes is too large for a stream file"
                         : shown + ": read error: " + strerror(e);
    }
    if (!standard_input)
        close(fd);
    return error->empty() ? 0 : EXIT_UNREADABLE;
}

namespace {

constexpr size_t MAX_STREAM_LIST = size_t{1} << 30; // some ten million names

// Points opt->streams at the names of opt->listed, each ended by a NUL;
// empty names are passed over. Returns -1, or EXIT_USAGE for a name "-".
int take_listed_names(options *opt)
{
    size_t line = 1;
    for (size_t start = 0; start < opt->listed.size(); ++line) {
        const char *name = opt->listed.data() + start;
        const size_t length = strlen(name);
        if (strcmp(name, "-") == 0)
            return usage_errorf(PROGRAM, "--files-from: %s: name %zu is \"-\"; name a file called so as ./-",
                                printable(opt->files_from).c_str(), line);
        if (length > 0)
            opt->streams.push_back(name);
        start += length + 1;
    }
    return -1;
}

} // namespace

// Reads the list that --files-from names, whole, and appends its names to
// opt->streams: one a line, or ended by NUL bytes with -0. Returns -1, or
// the usage error of a list that cannot be read or used.
int read_stream_list(options *opt)
{
    if (!opt->files_from)
        return opt->null_separated ? usage_error("-0 needs --files-from") : -1;
    const bool from_stdin = strcmp(opt->files_from, "-") == 0;
    if (from_stdin &&
        std::any_of(opt->streams.begin(), opt->streams.end(), [](const char *s) { return strcmp(s, "-") == 0; }))
        return usage_error("standard input (-) cannot be both the list of --files-from and a stream");
    if (from_stdin && isatty(0))
        return usage_error("--files-from -: standard input is a terminal; the list is not typed in");
    std::vector<uint8_t> bytes;
    const int fd = from_stdin ? 0 : open(opt->files_from, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    const int error = fd < 0 ? errno : read_to_end(fd, MAX_STREAM_LIST, &bytes);
    if (fd > 0)
        close(fd);
    const std::string shown = from_stdin ? "standard input" : printable(opt->files_from);
    if (error == EFBIG)
        return usage_errorf(PROGRAM, "--files-from: %s: over 1 GiB is too large for a list of streams", shown.c_str());
    if (error != 0)
        return usage_errorf(PROGRAM, "--files-from: %s: cannot read: %s", shown.c_str(), strerror(error));
    const char separator = opt->null_separated ? '\0' : '\n';
    if (!opt->null_separated && std::find(bytes.begin(), bytes.end(), uint8_t{0}) != bytes.end())
        return usage_errorf(PROGRAM, "--files-from: %s holds a NUL byte; a list of names ended by NUL needs -0",
                            shown.c_str());
    opt->listed.assign(bytes.begin(), bytes.end());
    std::replace(opt->listed.begin(), opt->listed.end(), separator, '\0');
    if (!opt->listed.empty() && opt->listed.back() != '\0')
        opt->listed.push_back('\0');
    return take_listed_names(opt);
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
bool look_up_expected(const char *arg, const expectation &exp, const decode_result &res, const char *safe_name,
                      std::string *hex, std::string *error)
{
    const std::string stored = res.name.value_or("");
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

} // namespace vantor::decoder
