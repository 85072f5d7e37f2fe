// Writing a file so that a run that does not finish leaves nothing behind
// and a run that says "written" has the whole file on disk.
//
// A new or replaced regular file is written into an unnamed temporary file
// in the target's directory (a named one where the file system has none,
// removed again on SIGINT, SIGTERM, SIGHUP and SIGQUIT), flushed, and only
// then given its name; the directory is flushed too. An existing file that
// is not regular (a device, a FIFO) is written into, never replaced.
//
// Every call that can fail returns 0 or an errno value, and never leaves
// the reason in errno alone; the writer of whole files returns its OUTPUT_*
// statuses instead (what a file already there or a refusal mean is more
// than errno can say), with the errno value beside in *error_number.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace vantor {

// A file as the file system knows it: the same device and inode are the
// same file, whatever the names.
struct file_identity {
    dev_t device;
    ino_t inode;
};

enum output_result : int32_t {
    OUTPUT_WRITTEN = 0,
    OUTPUT_EXISTS = 1,    // the path exists and replacing was not allowed
    OUTPUT_FAILED = 2,    // an I/O error; *error_number tells which
    OUTPUT_PROTECTED = 3, // the path is the protected file
};

struct output_policy {
    // An existing regular file may be replaced and an existing device or
    // FIFO written into; without it an existing path is left alone.
    bool replace;
    // A file that is never written or replaced, such as the input being
    // read; nullptr for none.
    const file_identity *protect;
    // Use a named temporary file even where an unnamed one is possible.
    bool named_temporary;
    // Leave the flushing of the file and its directory to the caller, who
    // writes many files and flushes them together (sync_file_system).
    bool defer_sync = false;
};

// One file being written: begin_output, write_output as often as needed,
// then commit_output or abandon_output.
struct pending_output {
    const char *path;
    output_policy policy;
    int fd;
    int dir_fd;
    bool direct; // writing into an existing non-regular file
    bool named;  // the temporary file has a name: temp_path
    char temp_path[PATH_MAX];
};

[[nodiscard]] int32_t begin_output(pending_output *out, const char *path, const output_policy *policy,
                                   int *error_number);
[[nodiscard]] int32_t write_output(pending_output *out, const uint8_t *data, size_t size, int *error_number);
// Flushes the file, gives it its name and flushes the directory.
[[nodiscard]] int32_t commit_output(pending_output *out, int *error_number);
// Removes what begin_output made; the path keeps what it had.
void abandon_output(pending_output *out);

// begin_output, write_output and commit_output in one, abandoning on failure.
[[nodiscard]] int32_t write_output_file(const char *path, const uint8_t *data, size_t size, const output_policy *policy,
                                        int *error_number);

// The identity of the file at path (symlinks followed): 0, or an errno
// value when it cannot be examined.
[[nodiscard]] int identify_file(const char *path, file_identity *id);

// Flushes everything written to the file system that holds dir, and dir
// itself: what deferred flushes need before the files count as written.
// 0, or an errno value.
[[nodiscard]] int sync_file_system(const char *dir);

// An unnamed file in dir for scratch data, gone when closed: O_TMPFILE, or
// where the file system has none a named file removed at once, into *fd:
// 0, or an errno value (*fd then -1).
[[nodiscard]] int open_unnamed_file(const char *dir, int *fd);

// Reads exactly `size` bytes at `offset`, or writes all of data there:
// 0, or an errno value (EIO when the file ends first).
[[nodiscard]] int read_fully_at(int fd, uint8_t *out, size_t size, uint64_t offset);
[[nodiscard]] int write_fully_at(int fd, const uint8_t *data, size_t size, uint64_t offset);

// Writes all of data to an open descriptor: 0, or an errno value (EIO when
// nothing more can be written).
[[nodiscard]] int write_fully(int fd, const uint8_t *data, size_t size);

} // namespace vantor
