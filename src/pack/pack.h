// vantor-pack's parts: the options, the inputs (opened before anything is
// written, copied first when they are no regular file), the streams
// written and taken back, packing each input as its set, and the report.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/exit_status.h"
#include "cli/stop.h"
#include "output/output.h"
#include "pool/parallel.h"
#include "set/pack.h"

#include <vantor/vantor.h>

namespace vantor::packer {

extern const cli_program PROGRAM;

struct options {
    std::vector<const char *> files;
    std::string output;
    level lvl = *level::from_argument(20);
    bool parity_given = false;
    uint32_t parity = 0;
    uint32_t percent = SET_DEFAULT_PARITY_PERCENT;
    const char *stdin_name = "stdin";
    const char *set_id = nullptr;
    unsigned jobs = default_jobs();
    bool quiet = false;
};

// The command line into *opt; nothing to go on, else the exit status (0
// after --help or --version, EXIT_USAGE with the reason printed).
[[nodiscard]] std::optional<int> parse_options(int argc, char **argv, options *opt);

// What a step of the run comes to: go on; the run fails with an exit status
// (its message in run_output::error); or a signal that stops the run came,
// which then ends the program once what was written is taken back.
class step {
public:
    [[nodiscard]] static constexpr step go_on() { return step(0); }
    [[nodiscard]] static constexpr step fail(int exit_status) { return step(exit_status); }
    [[nodiscard]] static constexpr step stopped() { return step(STOPPED); }
    // The value a stream_sink returns for the step (0 to go on), and back.
    [[nodiscard]] constexpr int code() const { return code_; }
    [[nodiscard]] static constexpr step of_code(int code) { return step(code); }

    [[nodiscard]] constexpr bool going_on() const { return code_ == 0; }
    [[nodiscard]] constexpr bool stopped_by_signal() const { return code_ == STOPPED; }
    // The run's exit status after the step failed; a run stopped by a signal
    // that cannot end it after all fails with EXIT_OUTPUT.
    [[nodiscard]] constexpr int exit_status() const { return code_ == STOPPED ? EXIT_OUTPUT : code_; }

private:
    static constexpr int STOPPED = 256; // no exit status
    constexpr explicit step(int code) : code_(code) {}
    int code_;
};

// One input, opened before anything is written, and read a group at a
// time: a regular file where it is, anything else (a pipe, standard input)
// after it has been copied whole into an unnamed file in DIR.
struct input {
    const char *path = nullptr;
    std::string name;
    int fd = -1;
    bool owned = false;   // fd is ours to close
    bool regular = false; // read where it is; otherwise copied first
    uint64_t size = 0;
    uint32_t mode = 0644;
    int64_t mtime = 0;
    int64_t mtime_nsec = 0;
    bool identified = false;
    file_identity id{};
    input() = default;
    input(const input &) = delete;
    input &operator=(const input &) = delete;
    ~input();
};

// Opens every FILE; nothing to go on, else EXIT_UNREADABLE with the reason
// printed.
[[nodiscard]] std::optional<int> open_inputs(const options &opt, std::vector<input> *inputs);

// Where the run writes: the directory, whether the run made it, and every
// stream written, so that a run that does not finish takes them back.
struct run_output {
    std::string dir;
    bool made_dir = false;
    std::vector<std::string> written;
    std::mutex lock; // over written and error: streams are written from several threads
    std::string error;
};

// Copies every input that is not a regular file into an unnamed file in
// the output directory, which it is then read from.
[[nodiscard]] step spool_inputs(std::vector<input> *inputs, run_output *out);

// The set identity of each input: --set-id, or one drawn at random and
// drawn again while DIR holds streams of it. Nothing to go on, else
// EXIT_USAGE with the reason printed (DIR holds streams of the given one).
[[nodiscard]] std::optional<int> choose_set_ids(const options &opt, std::vector<std::string> *ids);

// The output directory, made if missing.
[[nodiscard]] step prepare_directory(run_output *out, const std::string &dir);

// Writes one stream of `in` as DIR/STORED.sym, recorded for taking back.
[[nodiscard]] step write_stream(run_output *out, const input &in, const std::string &stored,
                                std::span<const uint8_t> stream);

// Removes every stream written (and DIR, if the run made it).
void take_back(run_output *out);

// The streams flushed to the disk, where they count as written.
[[nodiscard]] step sync_streams(run_output *out);

// A run that does not finish: every stream it wrote is taken back (and DIR,
// if it made it) and the failure said; a run stopped by a signal ends by
// that signal here. Restores the signal mask; returns the exit status.
[[nodiscard]] int end_unfinished(run_output *out, step result, const sigset_t &before);

// Packs every input as its set, group after group, on opt.jobs threads.
[[nodiscard]] step pack_inputs(const options &opt, const std::vector<input> &inputs,
                               const std::vector<std::string> &ids, run_output *out,
                               std::vector<pack_summary> *summaries);

// The line on standard error for a set packed.
void report(const input &in, const pack_summary &s);

} // namespace vantor::packer
