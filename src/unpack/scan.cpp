#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "text/printable.h"
#include "unpack/unpack.h"

#include <vantor/vantor.h>

namespace vantor::unpacker {

namespace {

// Damage was found in the stream, whether it was repaired or not.
bool shows_damage(const decode_result &res)
{
    return !res.ok() || res.digits_corrected > 0 || res.words_erased > 0 || res.symbols_corrected > 0 ||
           res.erasures_filled > 0 || res.slips_repaired > 0;
}

// The entries of dir in the order of their names, so that a run reads
// the same directory the same way.
int list_directory(const char *dir, std::vector<std::string> *names, std::string *error)
{
    DIR *d = opendir(dir);
    if (!d) {
        *error = "cannot read the directory " + printable(dir) + ": " + strerror(errno);
        return EXIT_UNREADABLE;
    }
    errno = 0;
    while (const dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names->push_back(e->d_name);
        errno = 0;
    }
    const int read_error = errno;
    closedir(d);
    if (read_error != 0) {
        *error = "cannot read the directory " + printable(dir) + ": " + strerror(read_error);
        return EXIT_UNREADABLE;
    }
    std::sort(names->begin(), names->end());
    return 0;
}

} // namespace

int scan_directory(const char *dir, const char *only, directory_scan *scan, std::string *error)
{
    std::vector<std::string> names;
    if (const int status = list_directory(dir, &names, error); status != 0)
        return status;
    std::string prefix = dir;
    if (prefix.back() != '/')
        prefix += '/';
    for (const std::string &name : names) {
        const std::string path = prefix + name;
        // Non-blocking, so that a FIFO in the directory cannot hold the run.
        const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
            static_cast<size_t>(st.st_size) > MAX_STREAM_FILE) {
            if (fd >= 0)
                close(fd);
            scan->skipped.push_back(path);
            continue;
        }
        std::vector<uint8_t> bytes;
        const int read_error = read_to_end(fd, MAX_STREAM_FILE, &bytes);
        close(fd);
        if (read_error != 0) {
            scan->skipped.push_back(path);
            continue;
        }
        scan->read.push_back({st.st_dev, st.st_ino});

        decode_result res = decode(bytes, {.salvage = true});
        const std::optional<member_name> member = res.name ? parse_member_name(*res.name) : std::nullopt;
        if (!member) {
            (res.status == decode_status::no_stream ? scan->not_streams : scan->not_members).push_back(path);
            continue;
        }
        member_reading reading;
        reading.path = path;
        reading.name = *member;
        reading.exact = res.ok();
        reading.repaired = shows_damage(res);
        reading.margin = res.worst_margin;
        if (!only || member->set == only) {
            reading.has_data = res.has_data;
            reading.data = std::move(res.data);
            reading.lost = std::move(res.lost);
        }
        scan->sets[member->set].push_back(std::move(reading));
    }
    return 0;
}

} // namespace vantor::unpacker
