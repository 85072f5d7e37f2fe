#include "encode/files.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/driver.h"

namespace vantor {

namespace {

// Reads exactly file_size bytes. Only a regular file is read: a FIFO or a
// device has no size to trust and could block the run.
int32_t read_input(const encode_files *files, uint32_t file_size)
{
    struct stat st;
    if (fstat(files->input_fd, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    size_t got = 0;
    while (got < file_size) {
        const ssize_t n = read(files->input_fd, files->input + got, file_size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        got += static_cast<size_t>(n);
    }
    return 0;
}

// True when path itself names the entry OUTPUT_FILE_NAME of the current
// directory, whatever that entry is: removing it would take the input's name
// away before the input is opened (vtr_out.sym a symlink to another file).
bool names_output_entry(const char *path)
{
    const char *slash = strrchr(path, '/');
    if (strcmp(slash ? slash + 1 : path, OUTPUT_FILE_NAME) != 0)
        return false;
    char dir[PATH_MAX] = ".";
    if (slash) {
        const size_t length = static_cast<size_t>(slash - path + 1);
        if (length >= sizeof dir)
            return false;
        memcpy(dir, path, length);
        dir[length] = 0;
    }
    struct stat dir_st;
    struct stat cwd_st;
    return stat(dir, &dir_st) == 0 && stat(".", &cwd_st) == 0 && dir_st.st_dev == cwd_st.st_dev &&
           dir_st.st_ino == cwd_st.st_ino;
}

// True when the input, with every symlink followed, is the entry
// OUTPUT_FILE_NAME of the current directory, which the run is about to
// remove. The entry itself is not followed: when it is a symlink to the
// input, removing it leaves the input whole. Names are compared, not inodes,
// so a hard link to the output under another name is an input like any
// other. The directory part is compared by identity, so that the current
// directory reached through a bind mount is still recognised.
bool input_is_output_file(const char *path)
{
    if (names_output_entry(path))
        return true;
    char *resolved = realpath(path, nullptr);
    if (!resolved)
        return false;
    char *slash = strrchr(resolved, '/');
    bool same = false;
    if (slash && strcmp(slash + 1, OUTPUT_FILE_NAME) == 0) {
        slash[1] = 0; // the directory, "/" kept for the root
        struct stat dir;
        struct stat cwd;
        same =
            stat(resolved, &dir) == 0 && stat(".", &cwd) == 0 && dir.st_dev == cwd.st_dev && dir.st_ino == cwd.st_ino;
    }
    free(resolved);
    return same;
}

// The writer's sink for the output file: write(2) until every byte is
// stored or a write fails.
size_t store_to_file(void *context, const uint8_t *bytes, size_t n)
{
    const int fd = *static_cast<const int *>(context);
    size_t stored = 0;
    while (stored < n) {
        const ssize_t got = write(fd, bytes + stored, n - stored);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        stored += static_cast<size_t>(got);
    }
    return stored;
}

int32_t fail(run_state *rs, int32_t status)
{
    rs->stream.status = status;
    return status;
}

} // namespace

int32_t size_input(run_state *rs, const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0) {
        rs->stream.status = STATUS_STAT;
        return -1;
    }
    return take_input_size(rs, st.st_size) == 0 ? 0 : -1;
}

int32_t encode_input(run_state *rs, encode_files *files, const char *path)
{
    if (input_is_output_file(path))
        return fail(rs, STATUS_OPEN_OUTPUT);
    unlink(OUTPUT_FILE_NAME);
    files->output_fd = open(OUTPUT_FILE_NAME, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (files->output_fd < 0)
        return fail(rs, STATUS_OPEN_OUTPUT);
    if (prepare_stream(rs) != 0)
        return rs->stream.status;
    const uint32_t file_size = rs->stream.file_size;
    files->input = static_cast<uint8_t *>(malloc(file_size + 2));
    if (!files->input)
        return fail(rs, STATUS_NO_MEMORY);
    files->input_fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (files->input_fd < 0)
        return fail(rs, STATUS_OPEN_INPUT);
    if (read_input(files, file_size) != 0)
        return fail(rs, STATUS_READ_INPUT);
    files->input[file_size] = 0;
    files->input[file_size + 1] = 0;
    const byte_sink sink{
        .store = store_to_file, .context = &files->output_fd, .mem = nullptr, .mem_capacity = 0, .mem_length = 0};
    return write_run(rs, files->input, sink);
}

int32_t finish_run(run_state *rs, encode_files *files)
{
    if (files->input_fd >= 0) {
        close(files->input_fd);
        files->input_fd = -1;
    }
    if (files->output_fd >= 0) {
        if (close(files->output_fd) != 0 && rs->stream.status == STATUS_OK)
            rs->stream.status = STATUS_WRITE_LEADER;
        files->output_fd = -1;
    }
    free(files->input);
    files->input = nullptr;
    return rs->stream.status;
}

} // namespace vantor
