// The stream reader's outline: find the stream, walk its frame sequences,
// establish the level, read the file header from block 1, decide which
// slots are the file's blocks, decode each and place its bytes, and judge
// the whole. The steps themselves live in the other files of this folder.
#include "reader/reader.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <type_traits>

#include "reader/internal.h"
#include "reader/layout.h"
#include "reader/locate.h"
#include "reader/reading.h"
#include "reader/rebuild.h"
#include "reader/slips.h"
#include "reader/slot.h"
#include "stream/stream.h"

namespace vantor {

namespace reader_detail {

void add_problem(reader_result *res, problem_severity severity, int64_t offset, const char *format, ...)
{
    if (res->problem_count >= READER_MAX_PROBLEMS) {
        ++res->problems_dropped;
        return;
    }
    reader_problem &p = res->problems[res->problem_count++];
    p.severity = severity;
    p.word_offset = offset;
    va_list args;
    va_start(args, format);
    vsnprintf(p.text, sizeof p.text, format, args);
    va_end(args);
}

namespace {

// Every field of the result cleared, and those that stand for "unknown" set so.
void start_result(reader_result *res, size_t length)
{
    static_assert(std::is_trivially_copyable_v<reader_result>);
    memset(static_cast<void *>(res), 0, sizeof *res);
    res->level = -1;
    res->leader_offset = -1;
    res->blocks_expected = -1;
    res->worst_block = -1;
    res->status = decode_status::no_stream;
    res->words_read = static_cast<int64_t>(length / WORD_BYTES);
}

// What stands before the stream or after its last whole word, and how it
// was found.
void note_stream_start(reader_result *res, const stream_start &start, size_t length)
{
    res->leader_offset = start.leader;
    const size_t tail = (length - static_cast<size_t>(start.alignment)) % WORD_BYTES;
    if (tail)
        add_problem(res, problem_severity::warning, start.view.words, "%zu trailing bytes are no whole word; ignored",
                    tail);
    if (start.leader < 0)
        add_problem(res, problem_severity::warning, start.frame,
                    "no leader found; synchronised on the first frame sequence");
    if (start.frame_assumed)
        add_problem(res, problem_severity::note, start.frame,
                    "first frame sequence not found; assumed after the leader");
    int64_t stream_start = start.frame - LEADER_WORDS - HEADER_WORDS;
    if (start.leader >= 0 && start.leader < stream_start)
        stream_start = start.leader;
    if (stream_start > 0 || start.alignment > 0)
        add_problem(res, problem_severity::warning, -1, "%lld bytes before the leader skipped",
                    static_cast<long long>(start.alignment) +
                        static_cast<long long>(WORD_BYTES) * (stream_start > 0 ? stream_start : 0));
}

// The block slots after the first frame sequence, and the trailer. Returns
// false when no block follows.
[[nodiscard]] bool walk_stream(stream_reading *sr, reader_result *res)
{
    const stream_view &v = sr->start.view;
    walk_result &walk = sr->walk;
    walk_frames(&walk, v, sr->start.frame, sr->start.frame_length, res);
    res->trailer_found = walk.trailer >= 0;
    if (res->trailer_found && walk.trailer + HEADER_WORDS + TRAILER_LEADER_WORDS > v.words)
        add_problem(res, problem_severity::warning, walk.trailer, "trailer cut short");
    if (walk.count == 0) {
        add_problem(res, problem_severity::error, sr->start.frame + sr->start.frame_length,
                    "no block follows the first frame sequence: no stream");
        return false;
    }
    return true;
}

// The level whose block 1 decodes into a file header, trying the highest
// first; block 1 is then decoded. -1 when none does.
[[nodiscard]] int32_t level_from_first_block(stream_reading *sr)
{
    for (int32_t candidate = LEVEL_COUNT - 1; candidate >= 0; --candidate)
        if (decode_slot(sr->block, &sr->first, &sr->source, sr->walk.slots[0], block_context{0, candidate, nullptr}) ==
                block_reading::decoded &&
            parse_header(&sr->header, sr->block)) {
            sr->first_decoded = true;
            sr->first_result = block_reading::decoded;
            return candidate;
        }
    return -1;
}

// The level: header words after the leader, else before the trailer, else
// whichever level decodes the first block into a file header. Returns
// false when none can be established.
[[nodiscard]] bool establish_level(stream_reading *sr, reader_result *res)
{
    const stream_view &v = sr->start.view;
    const walk_result &walk = sr->walk;
    int32_t level = vote_level(v, sr->start.frame - HEADER_WORDS);
    if (level < 0 && walk.trailer >= 0) {
        level = vote_level(v, walk.trailer);
        if (level >= 0)
            add_problem(res, problem_severity::note, walk.trailer, "level read from the trailer's header words");
    }
    if (level < 0) {
        level = level_from_first_block(sr);
        if (level < 0) {
            add_problem(res, problem_severity::error, sr->start.frame - HEADER_WORDS,
                        "no redundancy level can be established");
            return false;
        }
        add_problem(res, problem_severity::note, walk.slots[0].start, "level found by decoding the first block");
    }
    sr->level = level;
    res->level = level;
    res->parity_count = LEVEL_PARITY[level];
    res->status = decode_status::damaged;
    return true;
}

// Block 1, which carries the file header: decoded, in line with the frame
// sequences after it, and holding a valid header, which goes into the
// result. Returns false when the file header cannot be read.
[[nodiscard]] bool read_file_header(stream_reading *sr, reader_result *res)
{
    const slot &first_slot = sr->walk.slots[0];
    if (!sr->first_decoded) {
        sr->first_result =
            decode_slot(sr->block, &sr->first, &sr->source, first_slot, block_context{0, sr->level, nullptr});
        sr->first_decoded = sr->first_result == block_reading::decoded;
    }
    sr->first.outcome = sr->first_decoded ? block_outcome::corrected : block_outcome::uncorrectable;
    res->blocks[0] = sr->first;
    res->blocks_found = sr->walk.count;
    if (!sr->first_decoded) {
        note_margin(res, 0, sr->first, true);
        if (sr->first_result == block_reading::ambiguous)
            add_problem(
                res, problem_severity::error, first_slot.start,
                "block 1, which holds the file header: words lost or inserted, and their places give different blocks");
        else
            add_problem(res, problem_severity::error, first_slot.start,
                        "block 1, which holds the file header, cannot be corrected");
        return false;
    }
    if (!slot_aligned(sr->walk, sr->start.view, 0, sr->level)) {
        res->blocks[0].outcome = block_outcome::uncorrectable;
        note_margin(res, 0, sr->first, true);
        add_problem(res, problem_severity::error, first_slot.start,
                    "block 1, which holds the file header, is out of line with the frame sequences after it");
        return false;
    }
    if (!parse_header(&sr->header, sr->block)) {
        note_margin(res, 0, sr->first, true);
        add_problem(res, problem_severity::error, first_slot.start, "block 1 holds no valid file header");
        return false;
    }
    const file_header &header = sr->header;
    res->header_valid = true;
    res->name_length = header.name_length;
    memcpy(res->name, header.name, sizeof header.name);
    res->file_size = header.size;
    res->blocks_expected = stream_block_count(header.size, header.name_length, LEVEL_PARITY[sr->level]);
    return true;
}

// Which slots are blocks of this file: as many as the file header names, of
// those the stream holds. Returns whether a slot after them decodes as a
// further block of the file, which the file header cannot have left out.
[[nodiscard]] bool more_blocks_than_named(stream_reading *sr, reader_result *res)
{
    const walk_result &walk = sr->walk;
    const int32_t expected = res->blocks_expected;
    bool more_blocks = false;
    if (walk.count > expected) {
        int32_t spare[BLOCK_SYMBOLS];
        block_record extra{};
        const slot &after = walk.slots[expected];
        more_blocks = decode_slot(spare, &extra, &sr->source, after, block_context{expected, sr->level, nullptr}) ==
                      block_reading::decoded;
        if (more_blocks)
            add_problem(res, problem_severity::error, after.start,
                        "the stream holds more blocks than the file header's %d", expected);
        else if (!res->trailer_found)
            add_problem(res, problem_severity::warning, after.start, "trailer missing; words after block %d ignored",
                        expected);
    } else if (!res->trailer_found && walk.count == expected) {
        add_problem(res, problem_severity::warning, -1, "trailer cut or missing");
    }
    res->blocks_found = std::min(walk.count, expected);
    return more_blocks;
}

// The verdict: the file is exact when every block decoded and fits, and no
// further block follows; usable also when salvage takes a partial file.
void judge_result(reader_result *res, bool consistent, bool more_blocks, const read_settings &settings)
{
    res->data_complete = consistent && res->blocks_failed == 0;
    if (res->data_complete && !more_blocks)
        res->status = decode_status::ok;
    res->data_usable = res->status == decode_status::ok || (settings.salvage && consistent);
}

} // namespace

read_settings resolve_options(const reader_options *options)
{
    read_settings settings;
    settings.slip_budget = SLIP_REPAIR_BUDGET;
    if (options == nullptr)
        return settings;
    settings.salvage = options->salvage;
    settings.strict_inner = options->strict_inner;
    settings.list = !options->strict_inner && !options->no_list;
    if (options->slip_budget > 0)
        settings.slip_budget = options->slip_budget;
    settings.jobs = options->jobs > 1 ? static_cast<unsigned>(options->jobs) : 1;
    settings.always_read_ahead = options->always_read_ahead;
    settings.check = options->check;
    settings.check_context = options->check_context;
    return settings;
}

} // namespace reader_detail

void read_stream(reader_result *res, const uint8_t *bytes, size_t length, const reader_options *options)
{
    using namespace reader_detail;
    const read_settings settings = resolve_options(options);
    start_result(res, length);
    stream_reading sr{};
    // Where the stream starts, and the block slots between its frame sequences.
    if (!locate_stream(&sr.start, bytes, length)) {
        add_problem(res, problem_severity::error, -1, "no leader and no frame sequence found: no stream");
        return;
    }
    note_stream_start(res, sr.start, length);
    if (!walk_stream(&sr, res))
        return;
    // The level, and the file header from block 1.
    sr.source = slot_source{
        sr.start.view, settings.strict_inner, settings.list, slip_budget{settings.slip_budget}, &sr.walk, &sr.rates};
    if (!establish_level(&sr, res) || !read_file_header(&sr, res))
        return;
    // The file's blocks, decoded and placed, and the verdict.
    const bool more_blocks = more_blocks_than_named(&sr, res);
    const bool consistent = rebuild_file(&sr, res, settings);
    if (consistent && !more_blocks && settings.check)
        settle_by_check(res, settings.check, settings.check_context);
    judge_result(res, consistent, more_blocks, settings);
}

} // namespace vantor
