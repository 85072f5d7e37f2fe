// vantor-pack's inputs: every FILE opened, and identified, before anything
// is written; one that is no regular file copied into an unnamed file in DIR.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pack/pack.h"
#include "set/manifest.h"
#include "text/printable.h"

namespace vantor::packer {

input::~input()
{
    if (owned)
        close(fd);
}

namespace {

// The last component of a path, without trailing slashes.
std::string base_name(const char *path)
{
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The name, mode and time stored for an input: standard input's are
// --name, 0644 and now.
void describe_input(const options &opt, const struct stat &st, bool is_stdin, input *in)
{
    if (is_stdin) {
        in->name = opt.stdin_name;
        in->mode = 0644;
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        in->mtime = now.tv_sec;
        in->mtime_nsec = now.tv_nsec;
    } else {
        in->name = base_name(in->path);
        in->mode = st.st_mode & 07777;
        in->mtime = st.st_mtim.tv_sec;
        in->mtime_nsec = st.st_mtim.tv_nsec;
        in->identified = true;
        in->id = {st.st_dev, st.st_ino};
    }
}

// 0, or EXIT_UNREADABLE with *error set.
int open_input(const options &opt, const char *path, input *in, std::string *error)
{
    in->path = path;
    const bool is_stdin = strcmp(path, "-") == 0;
    in->fd = is_stdin ? 0 : open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (in->fd < 0) {
        *error = "cannot open " + printable(path) + ": " + strerror(errno);
        return EXIT_UNREADABLE;
    }
    in->owned = !is_stdin;
    struct stat st;
    if (fstat(in->fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        *error = printable(path) + (S_ISDIR(st.st_mode) ? " is a directory" : std::string(": ") + strerror(errno));
        return EXIT_UNREADABLE;
    }
    in->regular = S_ISREG(st.st_mode);
    in->size = in->regular ? static_cast<uint64_t>(st.st_size) : 0;
    describe_input(opt, st, is_stdin, in);
    if (in->name.size() > SET_MAX_NAME || in->name == "/" || in->name == "." || in->name == "..") {
        *error = printable(path) + ": the name must be a file name of 1 to 4096 bytes";
        return EXIT_UNREADABLE;
    }
    return 0;
}

// Copies all of `from` to the unnamed file `to`, looking for a signal that
// stops the run before every read.
step copy_to_end(int from, int to, uint64_t *size, int *error_number)
{
    constexpr int STOPPED = -1; // no errno value
    std::vector<uint8_t> buffer(1 << 20);
    *size = 0;
    if (stop_pending() != 0)
        return step::stopped();
    const int ended = read_pieces(from, buffer, [&](const uint8_t *bytes, size_t count) {
        if (const int error = write_fully(to, bytes, count); error != 0)
            return error;
        *size += count;
        return stop_pending() != 0 ? STOPPED : 0;
    });
    if (ended == STOPPED)
        return step::stopped();
    *error_number = ended;
    return ended == 0 ? step::go_on() : step::fail(EXIT_UNREADABLE);
}

// Copies an input that is not a regular file into an unnamed file in dir,
// which it is then read from.
step spool_input(input *in, const std::string &dir, std::string *error)
{
    int spool = -1;
    if (const int made = open_unnamed_file(dir.c_str(), &spool); made != 0) {
        *error = "cannot make a copy of " + printable(in->path) + " in " + printable(dir) + ": " + strerror(made);
        return step::fail(EXIT_OUTPUT);
    }
    int error_number = 0;
    const step copied = copy_to_end(in->fd, spool, &in->size, &error_number);
    if (in->owned)
        close(in->fd);
    in->fd = spool;
    in->owned = true;
    if (!copied.going_on() && !copied.stopped_by_signal())
        *error = "cannot read " + printable(in->path) + ": " + strerror(error_number);
    return copied;
}

} // namespace

std::optional<int> open_inputs(const options &opt, std::vector<input> *inputs)
{
    for (size_t i = 0; i < opt.files.size(); ++i) {
        std::string error;
        if (const int status = open_input(opt, opt.files[i], &(*inputs)[i], &error); status != 0) {
            fprintf(stderr, "vantor-pack: %s\n", error.c_str());
            return status;
        }
    }
    return std::nullopt;
}

step spool_inputs(std::vector<input> *inputs, run_output *out)
{
    for (input &in : *inputs)
        if (!in.regular)
            if (const step spooled = spool_input(&in, out->dir, &out->error); !spooled.going_on())
                return spooled;
    return step::go_on();
}

} // namespace vantor::packer
