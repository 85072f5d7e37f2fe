// The streams of one run on the threads: each decoded on a thread of the
// pool, a few streams ahead of the one being reported, and finished (its
// file written, its report given and flushed) on the caller's thread in the
// order of the arguments, so that what is written and printed is what one
// stream after another would give.
#include <algorithm>
#include <cstring>
#include <memory>

#include "decode/decode.h"

namespace vantor::decoder {

namespace {

// Streams decoded ahead of the one being reported, for each thread.
constexpr size_t AHEAD_PER_THREAD = 4;

// The threads for the blocks of the stream with `left` streams still to
// begin, itself among them: the threads that the streams after it cannot
// keep busy. One stream alone has them all.
unsigned block_jobs(unsigned jobs, size_t left)
{
    const size_t streams = std::clamp<size_t>(left, 1, std::max(1u, jobs));
    return std::max<unsigned>(1, jobs / static_cast<unsigned>(streams));
}

// Whether the stream's file may have been replaced by a file the run wrote
// after the stream was read (a stored name that is a later argument's), in
// which case it is read again: one stream after another would have read the
// new file.
bool stale(const char *stream, const decoded_stream &d, const batch &run)
{
    if (d.writes_before == run.writes.load() || strcmp(stream, "-") == 0)
        return false;
    file_identity now{};
    const bool exists = identify_file(stream, &now) == 0;
    return exists != d.identified || (exists && (now.device != d.id.device || now.inode != d.id.inode));
}

} // namespace

bool decode_streams(const options &opt, const expectation &expect, batch *run, std::vector<stream_outcome> *outcomes)
{
    const size_t count = opt.streams.size();
    // One stream, or one job: decoded on the caller's thread, as reported.
    const unsigned threads = count > 1 && opt.jobs > 1 ? static_cast<unsigned>(std::min<size_t>(opt.jobs, count)) : 0;
    const size_t window = AHEAD_PER_THREAD * std::max(1u, threads);
    const std::unique_ptr<stream_file[]> files(new stream_file[std::max(1u, threads)]);
    std::vector<std::optional<decoded_stream>> slots(window);
    std::unique_ptr<stream_file> again; // for a stream read again, on the caller's thread
    bool reported = true;
    outcomes->reserve(count);
    const auto produce = [&](size_t i, unsigned worker) {
        slots[i % window] =
            decode_stream(opt, opt.streams[i], expect, block_jobs(opt.jobs, count - i), &files[worker], run);
    };
    const auto consume = [&](size_t i) {
        const char *stream = opt.streams[i];
        decoded_stream d = std::move(*slots[i % window]);
        slots[i % window].reset();
        if (stale(stream, d, *run)) {
            if (!again)
                again = std::make_unique<stream_file>();
            d = decode_stream(opt, stream, expect, opt.jobs, again.get(), run);
        }
        // The stream's lines are out before the next stream is reported, so
        // that a run cut short keeps the lines of the streams it finished.
        outcomes->push_back(finish_stream(opt, stream, std::move(d), run));
        reported = flush_reports(PROGRAM, opt.json) && reported;
    };
    ordered_for(count, threads, window, produce, consume);
    return reported;
}

} // namespace vantor::decoder
