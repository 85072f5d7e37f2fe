// Writing a stream where it may go: a name that is free, or that holds
// garbage or a stream of the same stored name, is taken; a name that holds
// anything else (another stream, readable or not, a link, a device) is
// left to it, and the stream goes under the next free NAME.N.sym.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "repair/repair.h"
#include "text/printable.h"

#include <vantor/vantor.h>

namespace vantor::repairer {

namespace {

constexpr size_t MAX_STREAM_FILE = 64 << 20;
constexpr int MOST_NAMES = 100; // NAME.sym, then NAME.1.sym ... NAME.99.sym

// What holds a name.
enum class occupant { free, same_stream, garbage, other };

// What the file at path is to a stream of stored_name; *what says what
// holds it when that is another thing.
occupant probe(const std::string &path, const std::string &stored_name, std::string *what)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return occupant::free;
        *what = std::string("cannot be examined: ") + strerror(errno);
        return occupant::other;
    }
    if (!S_ISREG(st.st_mode)) {
        *what = "is not a regular file";
        return occupant::other;
    }
    if (static_cast<uint64_t>(st.st_size) > MAX_STREAM_FILE) {
        *what = "is too large to be a stream";
        return occupant::other;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    std::vector<uint8_t> bytes;
    const int error = fd < 0 ? errno : read_to_end(fd, MAX_STREAM_FILE, &bytes);
    if (fd >= 0)
        close(fd);
    if (error != 0) {
        *what = std::string("cannot be read: ") + strerror(error);
        return occupant::other;
    }
    const decode_result res = decode(bytes, {.salvage = true});
    if (!res.name)
        return occupant::garbage; // no stream, or one whose stored name is lost
    if (*res.name == stored_name)
        return occupant::same_stream;
    *what = "holds the stream " + printable(*res.name) + (res.ok() ? "" : " (damaged)");
    return occupant::other;
}

// NAME.sym as NAME.n.sym (any other name gets .n).
std::string numbered(const std::string &file_name, int n)
{
    const std::string suffix = ".sym";
    if (file_name.size() > suffix.size() && file_name.ends_with(suffix))
        return file_name.substr(0, file_name.size() - suffix.size()) + "." + std::to_string(n) + suffix;
    return file_name + "." + std::to_string(n);
}

} // namespace

int stream_writer::write(const std::string &file_name, const std::string &stored_name, const char *reason,
                         std::span<const uint8_t> stream)
{
    if (stop_pending() != 0)
        return STOP_SIGNAL;
    const std::string prefix = dir_.back() == '/' ? dir_ : dir_ + "/";
    std::string aside;
    for (int n = 0; n < MOST_NAMES; ++n) {
        const std::string path = prefix + (n == 0 ? file_name : numbered(file_name, n));
        std::string what;
        const occupant o = probe(path, stored_name, &what);
        if (o == occupant::other) {
            if (n == 0)
                aside = printable(path) + " " + what + ", left as it is";
            continue;
        }
        // Garbage under the member's name was the member, damaged.
        const char *why = o == occupant::garbage && std::string_view(reason) == "missing" ? "damaged" : reason;
        const int put_result = put({path, stored_name, why, o != occupant::free, aside}, stream);
        if (put_result >= 0)
            return put_result;
    }
    error_ = "no free name for " + printable(stored_name) + " in " + printable(dir_);
    return STOP_FAILED;
}

int stream_writer::replace(const std::string &path, const file_identity &was, std::span<const uint8_t> stream)
{
    if (stop_pending() != 0)
        return STOP_SIGNAL;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != was.device || st.st_ino != was.inode) {
        error_ = printable(path) + " changed while it was read; left as it is";
        return STOP_FAILED;
    }
    const int put_result = put({path, "", "worn", true, ""}, stream);
    if (put_result < 0) {
        error_ = "cannot write " + printable(path) + ": it was taken meanwhile";
        return STOP_FAILED;
    }
    return put_result;
}

int stream_writer::put(const written_stream &entry, std::span<const uint8_t> stream)
{
    // Unnamed until whole; the flush of every stream waits for flush(), but
    // its writing to the disk starts at once, so that the flush finds
    // little left to do.
    const output_policy policy{entry.replaced, nullptr, false, true};
    int error_number = 0;
    pending_output out;
    int32_t r = begin_output(&out, entry.path.c_str(), &policy, &error_number);
    if (r == OUTPUT_WRITTEN)
        r = write_output(&out, stream.data(), stream.size(), &error_number);
    if (r == OUTPUT_WRITTEN) {
        (void)sync_file_range(out.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        r = commit_output(&out, &error_number);
    }
    abandon_output(&out);
    if (r == OUTPUT_EXISTS && !entry.replaced)
        return -1;
    if (r != OUTPUT_WRITTEN) {
        error_ = "cannot write " + printable(entry.path) + ": " + strerror(error_number);
        return STOP_FAILED;
    }
    written_.push_back(entry);
    return 0;
}

stream_writer::~stream_writer() { (void)flush(); }

bool stream_writer::flush()
{
    if (flushed_ == written_.size())
        return true;
    if (const int error = sync_file_system(dir_.c_str()); error != 0) {
        error_ = "cannot flush the streams written in " + printable(dir_) + " to the disk: " + strerror(error);
        return false;
    }
    flushed_ = written_.size();
    return true;
}

} // namespace vantor::repairer
