// vantor-repair's parts: the options, the stop signals and the directory
// lock, what a PATH is, writing a stream where it may go, the lone streams,
// and the reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>
#include <vector>

#include "cli/cli.h"
#include "cli/exit_status.h"
#include "cli/stop.h"
#include "output/output.h"
#include "set/repair.h"

namespace vantor::repairer {

// What the writer returns to stop a repair: a signal came, or a stream
// could not be written.
constexpr int STOP_SIGNAL = 1;
constexpr int STOP_FAILED = 2;

extern const cli_program PROGRAM;

struct options {
    std::vector<const char *> paths;
    const char *output = nullptr; // -o DIR
    const char *set = nullptr;    // only this set
    std::optional<double> margin; // percent of a block's correction capacity
    bool test = false;
    bool quiet = false;
    bool verbose = false;
    bool json = false;
    unsigned jobs = 1;
};

// Returns -1 to go on, else the exit status.
int parse_options(int argc, char **argv, options *opt);

// Exclusive locks (flock) on the directories a run writes, held to its
// end; the same directory is locked once.
class directory_locks {
public:
    directory_locks() = default;
    directory_locks(const directory_locks &) = delete;
    directory_locks &operator=(const directory_locks &) = delete;
    ~directory_locks();
    // "" once dir is locked, else why not (naming the run that holds it).
    std::string lock(const std::string &dir);

private:
    std::vector<std::pair<file_identity, int>> held_;
};

// What a PATH given is.
struct path_kind {
    enum { unreadable, nothing, directory, member, lone } kind = unreadable;
    std::string dir;   // the directory to scan (directory, member)
    std::string set;   // the member's set
    std::string error; // unreadable, nothing: why
};
path_kind classify_path(const char *path);

// One stream written, or to be.
struct written_stream {
    std::string path;
    std::string stored_name;
    const char *reason = "";
    bool replaced = false; // a file under that name was replaced
    std::string aside;     // when not under its own name: what holds that name
};

// Writes streams into one directory through the output layer: under their
// name with ".sym" when that name is free, holds garbage or a stream of
// the same stored name; otherwise under the first free NAME.N.sym. Every
// file is named before it is flushed: flush() flushes them all at once.
class stream_writer {
public:
    explicit stream_writer(std::string dir) : dir_(std::move(dir)) {}
    stream_writer(const stream_writer &) = delete;
    stream_writer &operator=(const stream_writer &) = delete;
    // What was written and not yet flushed (a run ended by an error) is
    // flushed still.
    ~stream_writer();
    // Writes the stream of `stored_name` as file_name (no directory) or
    // beside it; 0, STOP_SIGNAL or STOP_FAILED (error() says why).
    int write(const std::string &file_name, const std::string &stored_name, const char *reason,
              std::span<const uint8_t> stream);
    // Replaces the file at path (a lone stream read there, whose identity
    // is `was`) with stream, unless it changed since.
    int replace(const std::string &path, const file_identity &was, std::span<const uint8_t> stream);
    // Flushes what was written; false (error() says why) when it cannot.
    bool flush();
    const std::vector<written_stream> &written() const { return written_; }
    const std::string &error() const { return error_; }
    size_t flushed() const { return flushed_; }

private:
    // 0, STOP_FAILED, or -1 when the path was taken meanwhile.
    int put(const written_stream &entry, std::span<const uint8_t> stream);
    std::string dir_;
    std::vector<written_stream> written_;
    size_t flushed_ = 0; // of written_, those flushed to the disk
    std::string error_;
};

// How a set's repair ended.
struct set_report {
    std::string dir;
    int status = 0;
    const char *result = "";
    std::string error;
    std::vector<std::string> found;      // the streams of the set read
    std::vector<std::string> unreadable; // files that its members should be but that cannot be read
    std::vector<written_stream> written;
};

// A lone stream, checked and perhaps refreshed.
struct lone_report {
    std::string path;
    int status = 0;
    const char *result = "";
    std::string error;
    std::optional<std::string> stored_name;
    int level = 0;
    uint64_t file_size = 0;
    bool damaged = false;
    double margin = 0;
    std::vector<written_stream> written;
};

// Checks the lone stream at path and, when it is exact and worn, has it
// written again by `writer` (in place, or into -o DIR under its file name).
lone_report refresh_lone(const options &opt, const std::string &path, stream_writer *writer);

void report_set(const options &opt, const repair_outcome &repair, const set_report &r);
void report_lone(const options &opt, const lone_report &r);

} // namespace vantor::repairer
