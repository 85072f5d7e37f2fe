// vantor-pack's sets: each input packed as its set, with a progress line.
#include <system_error>

#include "cli/progress.h"
#include "pack/pack.h"
#include "set/manifest.h"
#include "text/printable.h"

namespace vantor::packer {

namespace {

// Packs the inputs one after another. For each, pack_set pulls bytes through a read callback and
// hands finished streams to write_stream; the step travels through it as an int code and is
// rebuilt by of_code. The first step that does not go on ends the loop, leaving later inputs
// unpacked.
step pack_input(const options &opt, const input &in, const std::string &id, run_output *out, pack_summary *summary)
{
    const uint64_t pieces = set_piece_count(in.size, SET_PIECE_SIZE);
    // -p 0 is honoured, since the flag decides and not the value.
    const uint32_t parity = opt.parity_given ? opt.parity : parity_for_percent(pieces, opt.percent);
    pack_file file{.bytes = {}, .name = in.name, .mode = in.mode, .mtime = in.mtime, .mtime_nsec = in.mtime_nsec};
    file.size = in.size;
    file.read = [&in](uint64_t offset, uint8_t *buffer, size_t count) {
        return read_fully_at(in.fd, buffer, count, offset);
    };
    progress_line progress(!opt.quiet, "vantor-pack: " + printable(in.path));
    const pack_run how{.jobs = opt.jobs,
                       .progress = [&](uint64_t done, uint64_t total) { progress.update(done, total); }};
    return step::of_code(pack_set(
        file, opt.lvl, parity, id,
        [&](const std::string &stored, std::span<const uint8_t> stream) {
            return write_stream(out, in, stored, stream).code();
        },
        summary, how));
}

} // namespace

step pack_inputs(const options &opt, const std::vector<input> &inputs, const std::vector<std::string> &ids,
                 run_output *out, std::vector<pack_summary> *summaries)
{
    const char *reading = nullptr; // the input being packed
    try {
        for (size_t i = 0; i < inputs.size(); ++i) {
            reading = inputs[i].path;
            // ids and summaries are indexed without a check, so both need an entry for each input
            // beforehand.
            if (const step packed = pack_input(opt, inputs[i], ids[i], out, &(*summaries)[i]); !packed.going_on())
                return packed;
        }
    } catch (const std::system_error &e) {
        // The input could not be read.
        out->error = "cannot read " + printable(reading ? reading : "the input") + ": " + e.code().message();
        return step::fail(EXIT_UNREADABLE);
    } catch (...) {
        // This exception leaves no step for end_unfinished to act on, so the streams are removed
        // here before it goes on.
        take_back(out);
        throw;
    }
    return step::go_on();
}

} // namespace vantor::packer
