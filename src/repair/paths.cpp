// What a PATH is, the stop signals, the directory locks and the lone
// streams.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "repair/repair.h"
#include "set/names.h"
#include "text/printable.h"

#include <vantor/vantor.h>

namespace vantor::repairer {

namespace {

constexpr size_t MAX_STREAM_FILE = 64 << 20; // far beyond the largest stream

// The file's bytes, read without following a symbolic link at its name;
// an errno value, or 0.
int read_stream_file(const std::string &path, std::vector<uint8_t> *bytes, struct stat *st)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; the type is checked
    // afterwards, on the open descriptor. A symbolic link fails here with ELOOP.
    const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int error = 0;
    // The descriptor is examined, not the path, so st describes the very file whose bytes are
    // read; stream_writer::replace later compares its device and inode.
    if (fstat(fd, st) != 0)
        error = errno;
    else if (!S_ISREG(st->st_mode))
        error = EINVAL;
    else
        error = read_to_end(fd, MAX_STREAM_FILE, bytes);
    close(fd);
    return error;
}

// True also for a stream that decoded exactly but needed corrections on the way; refresh_lone
// weighs it with the margin.
bool shows_damage(const decode_result &res)
{
    return !res.ok() || res.digits_corrected > 0 || res.words_erased > 0 || res.symbols_corrected > 0 ||
           res.erasures_filled > 0 || res.slips_repaired > 0;
}

// "a/b.sym" gives "a", "/b.sym" gives "/" rather than an empty string, and a bare "b.sym" gives
// ".".
std::string directory_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The process that holds a lock on the file (device, inode), as
// /proc/locks shows it, with its command line; "" when none is shown.
std::string lock_holder(const struct stat &st)
{
    std::ifstream locks("/proc/locks");
    std::string line;
    char wanted[64];
    // The text has to match the kernel's field exactly: device 8:1 with inode 131 gives
    // "08:01:131".
    snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
             static_cast<unsigned long long>(st.st_ino));
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, pid, file;
        fields >> number >> kind;
        if (kind == "->")
            continue; // a waiter
        fields >> mode >> access >> pid >> file;
        if (kind != "FLOCK" || file != wanted)
            continue;
        std::ifstream cmdline("/proc/" + pid + "/cmdline");
        std::string command((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        // The arguments in cmdline end in NUL bytes, so they become spaces and the trailing ones
        // are cut. If nothing can be read there, the process is named by its number alone.
        for (char &c : command)
            if (c == 0)
                c = ' ';
        while (!command.empty() && command.back() == ' ')
            command.pop_back();
        return "process " + pid + (command.empty() ? "" : ", " + printable(command));
    }
    return "";
}

} // namespace

// Closing a descriptor gives up its flock, so the object has to outlive the writing in those
// directories.
directory_locks::~directory_locks()
{
    for (const auto &[id, fd] : held_)
        close(fd);
}

std::string directory_locks::lock(const std::string &dir)
{
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        std::string why = "cannot lock " + printable(dir) + ": " + strerror(errno);
        if (fd >= 0)
            close(fd);
        return why;
    }
    // Identity decides, not spelling: "d" and "d/." are one directory. The check has to come
    // before flock, because a second open of a directory already held would conflict with this
    // run's own lock and be reported as another run.
    for (const auto &[id, held] : held_)
        if (id.device == st.st_dev && id.inode == st.st_ino) {
            close(fd);
            return "";
        }
    // LOCK_NB fails with EWOULDBLOCK at once instead of waiting for the holder. errno is saved
    // before close, which may overwrite it.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        if (error != EWOULDBLOCK)
            return "cannot lock " + printable(dir) + ": " + strerror(error);
        const std::string holder = lock_holder(st);
        return printable(dir) + " is being repaired by another run" + (holder.empty() ? "" : " (" + holder + ")") +
               "; nothing done there";
    }
    held_.push_back({{st.st_dev, st.st_ino}, fd});
    return "";
}

// The kind starts as unreadable, so a return that sets only an error means that. Symbolic links
// are followed here, unlike in read_stream_file.
path_kind classify_path(const char *path)
{
    path_kind k;
    struct stat st;
    if (stat(path, &st) != 0) {
        k.error = "cannot read " + printable(path) + ": " + strerror(errno);
        return k;
    }
    if (S_ISDIR(st.st_mode)) {
        k.kind = path_kind::directory;
        k.dir = path;
        return k;
    }
    if (!S_ISREG(st.st_mode)) {
        k.error = printable(path) + " is neither a directory nor a regular file";
        return k;
    }
    std::vector<uint8_t> bytes;
    const int fd = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const int error = fd < 0 ? errno : read_to_end(fd, MAX_STREAM_FILE, &bytes);
    if (fd >= 0)
        close(fd);
    if (error == EFBIG) {
        k.kind = path_kind::nothing;
        k.error = printable(path) + " is too large to be a stream";
        return k;
    }
    if (error != 0) {
        k.error = "cannot read " + printable(path) + ": " + strerror(error);
        return k;
    }
    const decode_result res = decode(bytes, {.salvage = true});
    std::optional<member_name> member = res.name ? parse_member_name(*res.name) : std::nullopt;
    // The file name counts only when no stored name was recovered: "dir/x.sym" is then parsed as
    // "x". A stored name that is not a member's makes the stream lone, whatever the file is
    // called.
    if (!member && !res.name) {
        // A file under a member's name is that member, readable or not.
        std::string name = path;
        name = name.substr(name.rfind('/') + 1);
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".sym") == 0)
            name.resize(name.size() - 4);
        member = parse_member_name(name);
    }
    if (member) {
        k.kind = path_kind::member;
        k.dir = directory_of(path);
        k.set = member->set;
    } else if (res.status == decode_status::no_stream && !res.name) {
        k.kind = path_kind::nothing;
        k.error = printable(path) + " holds no stream";
    } else {
        k.kind = path_kind::lone;
        k.dir = directory_of(path);
    }
    return k;
}

lone_report refresh_lone(const options &opt, const std::string &path, stream_writer *writer)
{
    lone_report r;
    r.path = path;
    std::vector<uint8_t> bytes;
    struct stat st;
    if (const int error = read_stream_file(path, &bytes, &st); error != 0) {
        r.status = EXIT_DAMAGED;
        r.result = "unreadable";
        r.error = error == ELOOP || error == EINVAL ? "not a regular file; left as it is"
                                                    : std::string("cannot be read: ") + strerror(error);
        return r;
    }
    const decode_result res = decode(bytes, {.jobs = opt.jobs});
    r.stored_name = res.name;
    r.level = res.level ? res.level->argument() : 0;
    r.file_size = res.data.size();
    r.damaged = shows_damage(res);
    r.margin = res.worst_margin;
    if (!res.ok() || !res.name || !res.level) {
        r.status = EXIT_DAMAGED;
        r.result = "damaged";
        r.error = "it does not decode exactly; left as it is";
        return r;
    }
    // With a margin of 25, a worst margin of 0.3 is worn, as 30 > 25, and 0.2 is not. Zero or less
    // makes any correction count, even with worst_margin at 0; without the option nothing is worn.
    const bool worn = opt.margin && r.damaged && (*opt.margin <= 0 || 100 * res.worst_margin > *opt.margin);
    if (!worn) {
        r.result = "whole";
        return r;
    }
    if (opt.test) {
        r.result = "would_refresh";
        r.written.push_back({path, *res.name, "worn", false, ""});
        return r;
    }
    const std::vector<uint8_t> stream = encode(res.data, *res.name, *res.level);
    // The new stream is decoded and compared before the old file is touched, so an encoding that
    // does not give back the same data and name throws instead of replacing a readable stream.
    const decode_result back = decode(stream);
    if (!back.ok() || back.data != res.data || back.name != res.name)
        throw std::logic_error("the stream made again of " + path + " does not decode to its file");
    // The writer may hold entries from earlier calls, and only those past this count belong to
    // this stream: with 3 before and 4 after, r.written gets the fourth.
    const size_t before = writer->written().size();
    int stop = 0;
    // With -o the file keeps its name but not its directory. In place, the identity taken at
    // reading lets replace refuse when another file has come under the path.
    if (opt.output)
        stop = writer->write(path.substr(path.rfind('/') + 1), *res.name, "worn", stream);
    else
        stop = writer->replace(path, {st.st_dev, st.st_ino}, stream);
    r.written.assign(writer->written().begin() + static_cast<std::ptrdiff_t>(before), writer->written().end());
    if (stop == STOP_FAILED) {
        r.status = EXIT_OUTPUT;
        r.result = "not_written";
        r.error = writer->error();
    } else if (stop == STOP_SIGNAL) {
        r.status = EXIT_OUTPUT;
        r.result = "stopped";
        r.error = "stopped by a signal before it was written";
    } else {
        r.result = "refreshed";
    }
    return r;
}

} // namespace vantor::repairer
