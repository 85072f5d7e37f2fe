#include "output/output.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantor {

namespace {

// The named temporary file that a fatal signal must remove: the last one
// named, as outputs are named one at a time (their names are given under
// `naming`, from whichever thread); the handler reads the path only while
// `cleanup_armed`.
std::atomic<int> cleanup_armed{0};
char cleanup_path[PATH_MAX];
std::mutex naming;

const int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Calls only functions that are allowed in a signal handler. The raised signal stays blocked until
// the handler returns, then takes its default action, so the parent process sees a death by that
// signal.
void remove_and_die(int signal_number)
{
    if (cleanup_armed)
        unlink(cleanup_path);
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

// Catches the signals that end a run, except those the caller chose to
// ignore (as nohup does).
void install_cleanup_handlers()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        for (const int s : CLEANUP_SIGNALS) {
            struct sigaction old = {};
            if (sigaction(s, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
                continue;
            struct sigaction sa = {};
            sa.sa_handler = remove_and_die;
            sigemptyset(&sa.sa_mask);
            sigaction(s, &sa, nullptr);
        }
    });
}

// Holds back the cleanup signals while a temporary file is named, renamed
// or forgotten, so that the handler never sees half of it.
struct signal_hold {
    // The mask found on entry is restored, rather than the signals simply unblocked, so a signal
    // the caller had already blocked stays blocked.
    sigset_t old;
    signal_hold()
    {
        sigset_t set;
        sigemptyset(&set);
        for (const int s : CLEANUP_SIGNALS)
            sigaddset(&set, s);
        sigprocmask(SIG_BLOCK, &set, &old);
    }
    ~signal_hold() { sigprocmask(SIG_SETMASK, &old, nullptr); }
    signal_hold(const signal_hold &) = delete;
    signal_hold &operator=(const signal_hold &) = delete;
};

void arm_cleanup(const char *path)
{
    const std::lock_guard<std::mutex> hold(naming);
    strncpy(cleanup_path, path, sizeof cleanup_path - 1);
    cleanup_path[sizeof cleanup_path - 1] = 0;
    cleanup_armed = 1;
}

// Takes errno by value, so the caller's error is captured before anything else can change it, and
// separates "already there" from every other failure.
int32_t fail(int *error_number, int error)
{
    *error_number = error;
    return error == EEXIST ? OUTPUT_EXISTS : OUTPUT_FAILED;
}

// "dir/" for "dir/name", "" for "name", into out; false when it is too long.
bool directory_prefix(const char *path, char *out, size_t size)
{
    const char *slash = strrchr(path, '/');
    // For "a/b" the slash is at index 1, so the length is 2 and the buffer needs 3 bytes with the
    // terminator.
    const size_t length = slash ? static_cast<size_t>(slash - path + 1) : 0;
    if (length + 1 > size)
        return false;
    memcpy(out, path, length);
    out[length] = 0;
    return true;
}

// The pattern of a temporary file's name beside the target, for mkstemp.
bool temporary_name(const char *path, char *out, size_t size)
{
    static const char PATTERN[] = ".vantor-partial-XXXXXX";
    if (!directory_prefix(path, out, size))
        return false;
    const size_t length = strlen(out);
    // sizeof PATTERN counts the terminating zero, so the test and the copy below both include it.
    if (length + sizeof PATTERN > size)
        return false;
    memcpy(out + length, PATTERN, sizeof PATTERN);
    return true;
}

// Moves the named file tmp to path; without `replace` fails with EEXIST
// when path exists.
int move_into_place(const char *tmp, const char *path, bool replace)
{
    // The temporary lies in the target's own directory, because rename and link cannot cross file
    // systems.
    if (replace)
        return rename(tmp, path);
    if (renameat2(AT_FDCWD, tmp, AT_FDCWD, path, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // A file system without the no-replace rename: a hard link refuses to
    // replace as well.
    if (link(tmp, path) != 0)
        return -1;
    // Both names now refer to the same file, so dropping the temporary one completes the move.
    unlink(tmp);
    return 0;
}

// Fills the six X of a temporary name with random letters and digits.
void random_letters(char *x)
{
    static const char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    uint8_t bytes[6] = {};
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // When getrandom gives too little, the process id and a counter stand in. The counter
        // makes each call's seed differ, so a retry after a name clash tries new letters;
        // uniqueness itself comes from the link failing with EEXIST.
        static unsigned counter = 0;
        const unsigned seed = static_cast<unsigned>(getpid()) * 2654435761U + ++counter;
        for (size_t i = 0; i < sizeof bytes; ++i)
            bytes[i] = static_cast<uint8_t>(seed >> (4 * i));
    }
    // The - 1 leaves out the terminating zero, giving 62 letters: byte 200 picks index 200 - 186 =
    // 14, an 'o'.
    for (size_t i = 0; i < sizeof bytes; ++i)
        x[i] = LETTERS[bytes[i] % (sizeof LETTERS - 1)];
}

// Gives the unnamed file fd the name `name`; fails with EEXIST when it is
// taken.
int link_unnamed(int fd, const char *name)
{
    char proc_path[64];
    // The /proc entry is a symbolic link to the open file; AT_SYMLINK_FOLLOW makes linkat name
    // that file and not the link.
    snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, proc_path, AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0)
        return 0;
    if (errno != ENOENT)
        return -1;
    // Without /proc the descriptor itself can be linked, given the right.
    return linkat(fd, "", AT_FDCWD, name, AT_EMPTY_PATH);
}

// Names the unnamed file and, with `replace`, moves it over path: through a
// fresh temporary name, since a link never replaces.
int name_unnamed(pending_output *out)
{
    // A link refuses an existing target by itself, so without replace the final name can be given
    // in one step.
    if (!out->policy.replace)
        return link_unnamed(out->fd, out->path);
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Rebuilt on each attempt, which puts back the six X that the last attempt overwrote; they
        // are the last six characters of the name.
        if (!temporary_name(out->path, out->temp_path, sizeof out->temp_path)) {
            errno = ENAMETOOLONG;
            return -1;
        }
        random_letters(out->temp_path + strlen(out->temp_path) - 6);
        if (link_unnamed(out->fd, out->temp_path) == 0) {
            arm_cleanup(out->temp_path);
            if (rename(out->temp_path, out->path) == 0) {
                cleanup_armed = 0;
                return 0;
            }
            // unlink may change errno, so the rename's error is kept for the caller.
            const int error = errno;
            unlink(out->temp_path);
            cleanup_armed = 0;
            errno = error;
            return -1;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

bool flush_error_matters(int error)
{
    // Devices, FIFOs and some file systems cannot be flushed; that is no
    // loss of data.
    return error != EINVAL && error != EROFS && error != ENOTSUP;
}

} // namespace

int identify_file(const char *path, file_identity *id)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return errno;
    id->device = st.st_dev;
    id->inode = st.st_ino;
    return 0;
}

int write_fully(int fd, const uint8_t *data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0 ? EIO : errno;
        done += static_cast<size_t>(n);
    }
    return 0;
}

// OUTPUT_WRITTEN here means ready for writing. The path is kept as a pointer and must outlive the
// commit. After any other result nothing is left open or on disk; after success the caller must
// end with commit_output or abandon_output.
int32_t begin_output(pending_output *out, const char *path, const output_policy *policy, int *error_number)
{
    // Every field gets its empty value first, so abandon_output can be called from any later
    // point.
    out->path = path;
    out->policy = *policy;
    out->fd = -1;
    out->dir_fd = -1;
    out->direct = false;
    out->named = false;
    out->temp_path[0] = 0;
    *error_number = 0;

    // lstat sees a dangling symbolic link as an existing name, while stat looks through to the
    // file behind it. A link to the protected file is therefore recognised, and this test comes
    // before replace so that replace cannot override it.
    struct stat link_st;
    if (lstat(path, &link_st) == 0) {
        struct stat st;
        const bool resolves = stat(path, &st) == 0;
        if (resolves && policy->protect && st.st_dev == policy->protect->device &&
            st.st_ino == policy->protect->inode) {
            *error_number = EEXIST;
            return OUTPUT_PROTECTED;
        }
        if (!policy->replace)
            return fail(error_number, EEXIST);
        if (resolves && S_ISDIR(st.st_mode))
            return fail(error_number, EISDIR);
        if (resolves && !S_ISREG(st.st_mode)) {
            // A device or FIFO is written into, as it stands.
            out->fd = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (out->fd < 0)
                return fail(error_number, errno);
            out->direct = true;
            return OUTPUT_WRITTEN;
        }
    } else if (errno != ENOENT) {
        return fail(error_number, errno);
    }

    char dir[PATH_MAX];
    if (!directory_prefix(path, dir, sizeof dir))
        return fail(error_number, ENAMETOOLONG);
    // Kept open until the commit, which must flush the directory for the new name to last; an
    // empty prefix means the current directory.
    out->dir_fd = open(dir[0] ? dir : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (out->dir_fd < 0)
        return fail(error_number, errno);
    if (!policy->named_temporary) {
        out->fd = openat(out->dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (out->fd >= 0)
            return OUTPUT_WRITTEN;
        // Only a file system without unnamed files falls back to a name.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            // Saved first, because the close calls in abandon_output may change errno.
            const int error = errno;
            abandon_output(out);
            return fail(error_number, error);
        }
    }
    if (!temporary_name(path, out->temp_path, sizeof out->temp_path)) {
        abandon_output(out);
        return fail(error_number, ENAMETOOLONG);
    }
    install_cleanup_handlers();
    {
        // Creating the file and arming the cleanup count as one step for the signals; one that
        // arrives in between is delivered when hold ends, with the path already armed.
        const signal_hold hold;
        out->fd = mkstemp(out->temp_path);
        if (out->fd >= 0) {
            out->named = true;
            arm_cleanup(out->temp_path);
        }
    }
    // The mask can only be read by setting it, so it is put back at once. mkstemp creates the file
    // with mode 0600; with a mask of 022 it becomes 0644, as an ordinary new file would be.
    const mode_t mask = umask(0);
    umask(mask);
    if (out->fd < 0 || fchmod(out->fd, 0666 & ~mask) != 0) {
        const int error = errno;
        abandon_output(out);
        return fail(error_number, error);
    }
    return OUTPUT_WRITTEN;
}

// A failure leaves the file open with part of the data in it; the caller then abandons it.
int32_t write_output(pending_output *out, const uint8_t *data, size_t size, int *error_number)
{
    if (write_fully(out->fd, data, size) != 0)
        return fail(error_number, errno);
    return OUTPUT_WRITTEN;
}

// The order matters: data is flushed before the name appears, and the directory after it, so a
// crash cannot leave the final name on unflushed data unless defer_sync asks for that. On failure,
// what is still open stays in *out for abandon_output.
int32_t commit_output(pending_output *out, int *error_number)
{
    if (!out->policy.defer_sync && fsync(out->fd) != 0 && (!out->direct || flush_error_matters(errno)))
        return fail(error_number, errno);
    if (out->direct) {
        const int closed = close(out->fd);
        out->fd = -1;
        return closed == 0 ? OUTPUT_WRITTEN : fail(error_number, errno);
    }
    // An unnamed file has not needed the handlers until now, but name_unnamed may give it a
    // temporary name.
    install_cleanup_handlers();
    {
        const signal_hold hold;
        const int named =
            out->named ? move_into_place(out->temp_path, out->path, out->policy.replace) : name_unnamed(out);
        if (named != 0)
            return fail(error_number, errno);
        // The temporary name no longer exists, so neither abandon_output nor the handler may try
        // to remove it.
        if (out->named) {
            out->named = false;
            cleanup_armed = 0;
        }
    }
    if (close(out->fd) != 0) {
        // The descriptor is given up even when close fails, so that abandon_output does not close
        // it a second time.
        out->fd = -1;
        return fail(error_number, errno);
    }
    out->fd = -1;
    if (!out->policy.defer_sync && fsync(out->dir_fd) != 0 && flush_error_matters(errno))
        return fail(error_number, errno);
    close(out->dir_fd);
    out->dir_fd = -1;
    return OUTPUT_WRITTEN;
}

// Does nothing for parts already released, so it may follow a full commit or an earlier abandon.
// An unnamed file vanishes with its last descriptor; only a named one has to be unlinked. Bytes
// already sent to a device stay sent.
void abandon_output(pending_output *out)
{
    if (out->fd >= 0)
        close(out->fd);
    out->fd = -1;
    if (out->named) {
        const signal_hold hold;
        unlink(out->temp_path);
        out->named = false;
        cleanup_armed = 0;
    }
    if (out->dir_fd >= 0)
        close(out->dir_fd);
    out->dir_fd = -1;
}

int32_t write_output_file(const char *path, const uint8_t *data, size_t size, const output_policy *policy,
                          int *error_number)
{
    pending_output out;
    int32_t result = begin_output(&out, path, policy, error_number);
    if (result != OUTPUT_WRITTEN)
        return result;
    result = write_output(&out, data, size, error_number);
    if (result == OUTPUT_WRITTEN)
        result = commit_output(&out, error_number);
    // Runs after success too, where it finds nothing to do; after a failure it removes the
    // temporary and leaves *error_number alone.
    abandon_output(&out);
    return result;
}

// Returns an error number directly, not -1 with errno. The file ending before size bytes counts as
// EIO. pread leaves the descriptor's own position untouched.
int read_fully_at(int fd, uint8_t *out, size_t size, uint64_t offset)
{
    while (size > 0) {
        const ssize_t n = pread(fd, out, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        out += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return 0;
}

// The counterpart of read_fully_at, with the same return convention and the same handling of short
// and interrupted calls.
int write_fully_at(int fd, const uint8_t *data, size_t size, uint64_t offset)
{
    while (size > 0) {
        const ssize_t n = pwrite(fd, data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        data += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return 0;
}

int sync_file_system(const char *dir)
{
    const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int synced = syncfs(fd) == 0 && fsync(fd) == 0 ? 0 : errno;
    close(fd);
    return synced;
}

int open_unnamed_file(const char *dir, int *fd)
{
    *fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (*fd >= 0)
        return 0;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return errno;
    std::string name = std::string(dir) + "/.vantor-scratch-XXXXXX";
    *fd = mkostemp(name.data(), O_CLOEXEC);
    if (*fd < 0)
        return errno;
    unlink(name.c_str());
    return 0;
}

} // namespace vantor
