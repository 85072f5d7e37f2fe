#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "decode/decode.h"
#include "text/printable.h"

namespace vantor::decoder {

stream_file::~stream_file()
{
    if (mapping)
        munmap(mapping, length);
}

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
            *error = e == EFBIG
                         ? shown + ": over " + std::to_string(MAX_STREAM_FILE) + " bytes is too large for a stream file"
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
