/*
 * Turns a stored name into a plain file name and puts data on disk by way of a temporary file. The
 * data goes through the descriptor loop first and only then gets its final name, so a failure on
 * the way ends in removing the temporary file. Errors travel in errno until they are copied out,
 * before a later call can overwrite them.
 */
#include "reader/output.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace vantor {

void safe_file_name(char out[SAFE_NAME_SIZE], const uint8_t *name, int32_t length)
{
    int32_t n = 0;
    // Stops at 80 bytes, which leaves index 80 for the terminator.
    for (int32_t i = 0; i < length && n < static_cast<int32_t>(SAFE_NAME_SIZE) - 1; ++i) {
        const uint8_t c = name[i];
        out[n++] = c == '/' || c == '\\' || c < 0x20 || c == 0x7F ? '_' : static_cast<char>(c);
    }
    out[n] = 0;
    if (n == 0 || strcmp(out, ".") == 0 || strcmp(out, "..") == 0) {
        strncpy(out, FALLBACK_FILE_NAME, SAFE_NAME_SIZE - 1);
        out[SAFE_NAME_SIZE - 1] = 0;
    }
}

int32_t write_fully(int fd, const uint8_t *data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A zero return sets no errno, yet callers read it after -1.
            if (n == 0)
                errno = EIO;
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

// Moves tmp to path; without `replace` fails with EEXIST when path exists.
static int move_into_place(const char *tmp, const char *path, bool replace)
{
    if (replace)
        return rename(tmp, path);
    if (renameat2(AT_FDCWD, tmp, AT_FDCWD, path, RENAME_NOREPLACE) == 0)
        return 0;
    // Only these two errors lead to the hard link; others, EEXIST included, go to the caller.
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // A file system without the no-replace rename: a hard link refuses to
    // replace as well.
    if (link(tmp, path) != 0)
        return -1;
    unlink(tmp);
    return 0;
}

int32_t write_file_atomically(const char *path, const uint8_t *data, size_t size, bool replace, int *error_number)
{
    *error_number = 0;
    struct stat st;
    // lstat also counts a dangling symlink as existing. A path created after this check is caught
    // by the move.
    if (!replace && lstat(path, &st) == 0) {
        *error_number = EEXIST;
        return OUTPUT_EXISTS;
    }
    const char *slash = strrchr(path, '/');
    // Keeps the slash: "out/a.bin" gives "out/", a bare name gives the current directory. Rename
    // and link cannot cross file systems.
    std::string tmp = slash ? std::string(path, static_cast<size_t>(slash - path + 1)) : std::string();
    tmp += ".vantor-partial-XXXXXX";
    const int fd = mkstemp(tmp.data());
    if (fd < 0) {
        *error_number = errno;
        return OUTPUT_FAILED;
    }
    // umask can only be read by setting it, so it is put back at once.
    const mode_t mask = umask(0);
    umask(mask);
    // mkstemp creates the file with mode 0600; this gives it the usual creation mode, 0644 under
    // mask 022.
    int failed = fchmod(fd, 0666 & ~mask) != 0 || write_fully(fd, data, size) != 0;
    if (failed)
        *error_number = errno;
    // close can report a delayed write error; an earlier error is kept.
    if (close(fd) != 0 && !failed) {
        failed = 1;
        *error_number = errno;
    }
    if (!failed && move_into_place(tmp.c_str(), path, replace) != 0) {
        failed = 1;
        *error_number = errno;
    }
    if (failed) {
        unlink(tmp.c_str());
        return *error_number == EEXIST ? OUTPUT_EXISTS : OUTPUT_FAILED;
    }
    return OUTPUT_WRITTEN;
}

} // namespace vantor
