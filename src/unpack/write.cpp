#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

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

// Writes the file with the manifest's permission bits (0777 at most, less
// the umask) and modification time; "" or the error.
std::string write_file(const options &opt, const std::string &path, const set_outcome &set, mode_t umask_bits)
{
    const std::string shown = printable(path);
    const output_policy policy{opt.force, nullptr, false};
    pending_output out;
    int error_number = 0;
    int32_t w = begin_output(&out, path.c_str(), &policy, &error_number);
    if (w == OUTPUT_WRITTEN) {
        w = write_output(&out, set.file.data(), set.file.size(), &error_number);
        if (w == OUTPUT_WRITTEN && !out.direct) {
            const mode_t mode = static_cast<mode_t>(set.manifest.mode & 0777) & ~umask_bits;
            const struct timespec times[2] = {{0, UTIME_NOW},
                                              {static_cast<time_t>(set.manifest.mtime), set.manifest.mtime_nsec}};
            if (fchmod(out.fd, mode) != 0 || futimens(out.fd, times) != 0) {
                error_number = errno;
                abandon_output(&out);
                return "cannot set the mode and time of " + shown + ": " + strerror(error_number);
            }
        }
        if (w == OUTPUT_WRITTEN)
            w = commit_output(&out, &error_number);
        abandon_output(&out);
    }
    if (w == OUTPUT_EXISTS)
        return shown + " exists; use --force to replace it";
    if (w == OUTPUT_PROTECTED)
        return shown + " is a stream being read; it is never replaced";
    if (w != OUTPUT_WRITTEN)
        return "cannot write " + shown + ": " + strerror(error_number);
    return "";
}

} // namespace

set_result finish_set(const options &opt, const set_outcome &set, const directory_scan &scan, mode_t umask_bits,
                      std::vector<file_identity> *written_before)
{
    set_result r;
    if (!set.manifest_found) {
        r.status = EXIT_DAMAGED;
        r.result = "no_manifest";
        r.error = set.manifest_error;
        return r;
    }
    r.file_name = safe_file_name(set.manifest.name);
    if (set.exact) {
        r.result = opt.test ? "tested" : "restored";
    } else {
        r.status = EXIT_DAMAGED;
        r.result = "damaged";
    }
    if (opt.test || (!set.exact && !opt.salvage))
        return r;

    std::string path = opt.output;
    if (path.back() != '/')
        path += '/';
    path += r.file_name;
    file_identity existing{};
    if (identify_file(path.c_str(), &existing)) {
        if (among(scan.read, existing))
            r.error = printable(path) + " is a stream being read; it is never replaced";
        else if (among(*written_before, existing))
            r.error = printable(path) + " was written from an earlier set of this run; not replaced";
    }
    if (r.error.empty())
        r.error = write_file(opt, path, set, umask_bits);
    if (!r.error.empty()) {
        r.status = EXIT_OUTPUT;
        r.result = "not_written";
        return r;
    }
    r.written = printable(path);
    if (!set.exact)
        r.result = "salvaged";
    file_identity id{};
    if (identify_file(path.c_str(), &id))
        written_before->push_back(id);
    return r;
}

} // namespace vantor::unpacker
