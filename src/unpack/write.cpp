#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "text/printable.h"
#include "text/safe_name.h"
#include "unpack/unpack.h"

namespace vantor::unpacker {

namespace {

bool same_file(const file_identity &a, const file_identity &b) { return a.device == b.device && a.inode == b.inode; }

bool among(const std::vector<file_identity> &files, const file_identity &id)
{
    return std::any_of(files.begin(), files.end(), [&](const file_identity &f) { return same_file(f, id); });
}

// The file as it is restored: written into an output begun before the
// data is restored, and given its name only when it may be kept. What goes
// into a FIFO or a device cannot be taken back: there the file waits in an
// unnamed scratch file until it is known to be kept.
struct file_writer {
    pending_output out{};
    bool open = false;
    int error_number = 0;
    bool failed = false;
    int scratch = -1; // for an output written directly
    uint64_t held = 0;
    file_writer() = default;
    file_writer(const file_writer &) = delete;
    file_writer &operator=(const file_writer &) = delete;
    // Whatever ends the restoring, an output not given its name goes.
    ~file_writer()
    {
        if (open)
            abandon_output(&out);
        if (scratch >= 0)
            close(scratch);
    }
    void write(const uint8_t *bytes, size_t size)
    {
        if (!open || failed)
            return;
        if (scratch >= 0) {
            if ((error_number = write_fully_at(scratch, bytes, size, held)) != 0)
                failed = true;
            held += size;
        } else if (write_output(&out, bytes, size, &error_number) != OUTPUT_WRITTEN) {
            failed = true;
        }
    }
    // Passes what waits in the scratch file on to the output.
    void release()
    {
        std::vector<uint8_t> buffer(1 << 20);
        for (uint64_t at = 0; scratch >= 0 && !failed && at < held; at += buffer.size()) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), held - at));
            if ((error_number = read_fully_at(scratch, buffer.data(), n, at)) != 0 ||
                write_output(&out, buffer.data(), n, &error_number) != OUTPUT_WRITTEN)
                failed = true;
        }
    }
};

// Why the output at path cannot be begun, or "" when it was.
std::string begin_file(const options &opt, const std::string &path, file_writer *w)
{
    const std::string shown = printable(path);
    const output_policy policy{opt.force, nullptr, false};
    int error_number = 0;
    const int32_t r = begin_output(&w->out, path.c_str(), &policy, &error_number);
    if (r == OUTPUT_EXISTS)
        return shown + " exists; use --force to replace it";
    if (r == OUTPUT_PROTECTED)
        return shown + " is a stream being read; it is never replaced";
    if (r != OUTPUT_WRITTEN)
        return "cannot write " + shown + ": " + strerror(error_number);
    w->open = true;
    if (w->out.direct) {
        const char *tmp = getenv("TMPDIR");
        if (const int made = open_unnamed_file(tmp && *tmp ? tmp : "/tmp", &w->scratch); made != 0) {
            w->failed = true; // nothing goes to the output unchecked
            return "cannot make a scratch file for " + shown + ": " + strerror(made);
        }
    }
    return "";
}

// Gives the written file the manifest's permission bits (0777 at most,
// less the umask) and modification time, and its name; "" or the error.
std::string keep_file(const std::string &path, set_outcome *set_out, mode_t umask_bits, file_writer *w)
{
    const set_outcome &set = *set_out;
    const std::string shown = printable(path);
    int error_number = w->error_number;
    if (!w->failed && !w->out.direct) {
        const mode_t mode = static_cast<mode_t>(set.manifest.mode & 0777) & ~umask_bits;
        const struct timespec times[2] = {{0, UTIME_NOW},
                                          {static_cast<time_t>(set.manifest.mtime), set.manifest.mtime_nsec}};
        if (fchmod(w->out.fd, mode) != 0 || futimens(w->out.fd, times) != 0)
            return "cannot set the mode and time of " + shown + ": " + strerror(errno);
        // A time the file system cannot hold is held as another: said.
        struct stat st;
        if (fstat(w->out.fd, &st) == 0 && (st.st_mtim.tv_sec != static_cast<time_t>(set.manifest.mtime) ||
                                           st.st_mtim.tv_nsec != set.manifest.mtime_nsec))
            set_out->notes.push_back("the file system holds the modification time " +
                                     std::to_string(set.manifest.mtime) + "." +
                                     std::to_string(set.manifest.mtime_nsec) + " as " +
                                     std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec));
    }
    w->release();
    error_number = w->error_number;
    if (w->failed || commit_output(&w->out, &error_number) != OUTPUT_WRITTEN)
        return "cannot write " + shown + ": " + strerror(error_number);
    return "";
}

} // namespace

set_result unreadable_set()
{
    set_result r;
    r.status = EXIT_DAMAGED;
    r.result = "unreadable";
    r.error = "no stream of the set can be read";
    return r;
}

set_result finish_set(const options &opt, const std::vector<member_reading> &readings, set_outcome *set,
                      const directory_scan &scan, mode_t umask_bits, std::vector<file_identity> *written_before)
{
    set_result r;
    restore_io io = scan.io();
    io.jobs = opt.jobs;
    io.test_only = opt.test;
    if (const auto known = scan.digests.find(set->set); known != scan.digests.end())
        io.known = &known->second;
    if (!set->manifest_found) {
        r.status = EXIT_DAMAGED;
        r.result = set->conflict.empty() ? "no_manifest" : "conflict";
        r.error = set->manifest_error;
        return r;
    }
    r.file_name = safe_file_name(set->manifest.name);
    std::string path = opt.output;
    if (path.back() != '/')
        path += '/';
    path += r.file_name;

    // The output is begun first, so that the file is written as it is
    // restored; a file that is not exact is kept only with --salvage. One
    // whose losses are known to reach beyond the parity is not begun at all
    // without --salvage: nothing of it is written.
    file_writer w;
    const bool doomed = !opt.salvage && !restore_looks_exact(readings, *set, io);
    if (doomed)
        io.write = [](const uint8_t *, size_t) {};
    if (!opt.test && !doomed) {
        file_identity existing{};
        if (identify_file(path.c_str(), &existing) == 0) {
            if (among(scan.streams, existing))
                r.error = printable(path) + " is a stream being read; it is never replaced";
            else if (among(scan.read, existing))
                r.error = printable(path) + " is a file of " + printable(opt.dir) +
                          ", read as a stream might be; it is never replaced";
            else if (among(*written_before, existing))
                r.error = printable(path) + " was written from an earlier set of this run; not replaced";
        }
        if (r.error.empty())
            r.error = begin_file(opt, path, &w);
    }
    if (!doomed)
        io.write = [&w](const uint8_t *bytes, size_t size) { w.write(bytes, size); };
    restore_data(readings, set, io);

    if (set->exact) {
        r.result = opt.test ? "tested" : "restored";
    } else {
        r.status = EXIT_DAMAGED;
        r.result = "damaged";
    }
    const bool keep = w.open && (set->exact || opt.salvage);
    if (keep)
        r.error = keep_file(path, set, umask_bits, &w);
    if (w.open)
        abandon_output(&w.out);
    w.open = false;
    if (opt.test)
        return r;
    if (!set->exact && !opt.salvage) {
        r.error.clear(); // nothing was to be written
        return r;
    }
    if (!r.error.empty()) {
        r.status = EXIT_OUTPUT;
        r.result = "not_written";
        return r;
    }
    r.written = printable(path);
    if (!set->exact)
        r.result = "salvaged";
    file_identity id{};
    if (identify_file(path.c_str(), &id) == 0)
        written_before->push_back(id);
    return r;
}

} // namespace vantor::unpacker
