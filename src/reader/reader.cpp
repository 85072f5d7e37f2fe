// The stream reader's outline: find the stream, walk its frame sequences,
// establish the level, read the file header from block 1, decide which
// slots are the file's blocks, decode each and place its bytes, and judge
// the whole. The steps themselves live in the other files of this folder.
#include "reader/reader.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <type_traits>

#include "pool/parallel.h"
#include "reader/internal.h"
#include "reader/layout.h"
#include "reader/locate.h"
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

// One stream being read: where it starts, its block slots, what the slot
// decodings share, and the level and file header once known.
struct stream_reading {
    stream_start start;
    walk_result walk;
    slot_source source;
    stream_rates rates; // of the stream's damage, once a block is weighed
    int32_t level;
    file_header header;
    bool first_decoded;           // block 1 is decoded, into block
    slot_result first_result;     // how block 1 was read
    block_record first;           // block 1's figures
    int32_t block[BLOCK_SYMBOLS]; // block 1 once decoded; then each block in turn
};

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
                slot_result::decoded &&
            parse_header(&sr->header, sr->block)) {
            sr->first_decoded = true;
            sr->first_result = slot_result::decoded;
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
        sr->first_decoded = sr->first_result == slot_result::decoded;
    }
    sr->first.outcome = sr->first_decoded ? block_outcome::corrected : block_outcome::uncorrectable;
    res->blocks[0] = sr->first;
    res->blocks_found = sr->walk.count;
    if (!sr->first_decoded) {
        note_margin(res, 0, sr->first, true);
        if (sr->first_result == slot_result::ambiguous)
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
                      slot_result::decoded;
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

// Reads block k of the file into block and *br from src (block 1 was read
// with the file header, into sr.block); the first `usable` blocks have
// slots.
[[nodiscard]] block_reading read_file_block(const stream_reading &sr, slot_source *src, int32_t k, int32_t usable,
                                            int32_t *block, block_record *br, block_alternatives *alternatives)
{
    *br = block_record{};
    if (k >= usable) {
        br->word_offset = -1;
        br->outcome = block_outcome::missing;
        return block_reading::missing;
    }
    const slot &s = sr.walk.slots[k];
    br->word_offset = s.start;
    br->words = s.length;
    if (!slot_aligned(sr.walk, sr.start.view, k, sr.level)) {
        br->outcome = block_outcome::uncorrectable;
        return block_reading::out_of_line;
    }
    const slot_result got = decode_slot(block, br, src, s, block_context{k, sr.level, &sr.header}, alternatives);
    // Ambiguous with no alternatives: words out of line under every
    // placement weighed, more slips than they hold.
    const bool unplaced = got == slot_result::ambiguous && alternatives != nullptr && alternatives->count == 0;
    br->outcome = got == slot_result::decoded                  ? block_outcome::corrected
                  : got == slot_result::ambiguous && !unplaced ? block_outcome::ambiguous
                                                               : block_outcome::uncorrectable;
    switch (got) {
    case slot_result::decoded: return block_reading::decoded;
    case slot_result::ambiguous: return unplaced ? block_reading::unplaced : block_reading::ambiguous;
    case slot_result::not_searched: return block_reading::not_searched;
    case slot_result::failed: break;
    }
    return block_reading::uncorrectable;
}

// Whether a block read took any repair: the sign of a damaged stream.
[[nodiscard]] bool needed_repair(block_reading how, const block_record &br)
{
    return how != block_reading::decoded || br.digits_corrected != 0 || br.words_erased != 0 || br.outer_errors != 0 ||
           br.outer_erasures != 0 || br.slip != 0 || br.words_lost != 0 || br.words_inserted != 0;
}

// A block read ahead of its turn on a thread of its own: what
// read_file_block gave, and what its slip repair spent.
struct block_ahead {
    int32_t block[BLOCK_SYMBOLS];
    block_record br;
    block_reading how;
    slip_budget slips;
};

// Reads blocks first..usable-1 ahead, on up to `jobs` threads. Each may
// spend what the stream's slip budget now holds; together they may spend
// that once more, and a block that would spend beyond it is abandoned.
[[nodiscard]] std::unique_ptr<block_ahead[]> read_ahead(const stream_reading &sr, int32_t first, int32_t usable,
                                                        unsigned jobs)
{
    const int32_t count = usable - first;
    auto ahead = std::make_unique_for_overwrite<block_ahead[]>(static_cast<size_t>(count));
    std::atomic<int64_t> shared{sr.source.slips.left};
    parallel_for(static_cast<size_t>(count), jobs, [&](size_t i) {
        block_ahead &a = ahead[i];
        slot_source src = sr.source;
        src.slips = slip_budget{sr.source.slips.left, 0, &shared, false};
        a.how = read_file_block(sr, &src, first + static_cast<int32_t>(i), usable, a.block, &a.br, nullptr);
        a.slips = src.slips;
    });
    return ahead;
}

// Takes block k's reading ahead when it is the one its turn would give:
// every charge it paid the stream's budget can still pay (any it could not
// pay, this budget cannot either, holding no more than it did then).
// Charges the budget; false when the block must be read in its turn, as an
// ambiguous block is, for its alternatives.
[[nodiscard]] bool take_ahead(stream_reading *sr, const block_ahead &a)
{
    slip_budget &budget = sr->source.slips;
    if (a.slips.abandoned || a.slips.spent > budget.left || a.how == block_reading::ambiguous)
        return false;
    budget.left -= a.slips.spent;
    return true;
}

// What starting a thread costs, in wall-clock seconds, on the machines
// this was measured on (virtual ones, where a thread started wakes a
// sleeping processor): about half a millisecond.
constexpr double THREAD_START_SECONDS = 0.5e-3;

// Blocks read in turn before their time is taken as a measure of the rest:
// the first pay for building tables and warming caches.
constexpr int32_t TIMED_BLOCKS = 4;

// The threads worth starting for `work` seconds of reading left: t threads
// take about work / t + t * THREAD_START_SECONDS, least at the square root
// of their ratio. 1 when that is below 3: two threads would save a quarter
// of the work at best, no more than the clock's estimate of it is off by.
[[nodiscard]] unsigned threads_for(double work, unsigned jobs)
{
    const double best = std::sqrt(work / THREAD_START_SECONDS);
    return best >= 3.0 ? static_cast<unsigned>(std::min<double>(best, jobs)) : 1;
}

// Every block's data symbols, in stream order, into the file; then the
// checks on the whole. Returns whether every decoded block held bytes and
// fill where they belong. Blocks are read in turn; with `jobs` above one,
// once a block needs repair and the time the blocks so far took says that
// threads would pay for the rest, the blocks after it are read ahead on
// that many threads, and each is taken in its turn when it reads as it
// would have there (else read again), so that the result never depends
// on the threads or the clock.
[[nodiscard]] bool rebuild_file(stream_reading *sr, reader_result *res, unsigned jobs, bool always_read_ahead)
{
    const int32_t expected = res->blocks_expected;
    const int32_t usable = std::min(sr->walk.count, expected);
    bool consistent = true;
    uint64_t data_digest[MAX_BLOCKS] = {};
    static thread_local std::unique_ptr<block_alternatives> alternatives_of_thread;
    if (!alternatives_of_thread)
        alternatives_of_thread = std::make_unique<block_alternatives>();
    block_alternatives &alternatives = *alternatives_of_thread;
    std::unique_ptr<block_ahead[]> ahead;
    int32_t ahead_from = usable;
    const auto started = std::chrono::steady_clock::now();
    for (int32_t k = 0; k < expected; ++k) {
        block_record &br = res->blocks[k];
        const int32_t *block = sr->block;
        block_reading how = block_reading::decoded; // block 1, read with the file header
        if (k >= ahead_from && k < usable && take_ahead(sr, ahead[k - ahead_from])) {
            const block_ahead &a = ahead[k - ahead_from];
            how = a.how;
            br = a.br;
            block = a.block;
        } else if (k > 0) {
            alternatives.count = 0;
            how = read_file_block(*sr, &sr->source, k, usable, sr->block, &br, &alternatives);
        }
        if (!ahead && jobs > 1 && k >= (always_read_ahead ? 1 : TIMED_BLOCKS) && k + 2 < usable &&
            needed_repair(how, br)) {
            // Blocks 2..k+1 took this long: the rest should take as long each.
            const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - started;
            const unsigned threads = always_read_ahead ? jobs : threads_for(spent.count() / k * (usable - k - 1), jobs);
            if (threads > 1) {
                if (!sr->rates.known) // the threads weigh blocks with them
                    estimate_rates(&sr->rates, sr->start.view, sr->walk);
                ahead = read_ahead(*sr, k + 1, usable, threads);
                ahead_from = k + 1;
            }
        }
        const int32_t problems_before = res->problem_count;
        report_block(res, k, &br, how, expected);
        const block_layout layout = layout_of(k, sr->level, sr->header);
        if (how != block_reading::decoded) {
            if (how == block_reading::ambiguous)
                keep_alternatives(res, k, alternatives, layout,
                                  res->problem_count > problems_before ? problems_before : -1);
            note_lost_bytes(res, layout);
            continue;
        }
        data_digest[k] = block_digest(block, sr->level);
        consistent = place_bytes(res, k, block, layout, sr->level, br.word_offset) && consistent;
    }
    if (sr->walk.count < expected)
        add_problem(res, problem_severity::error, -1, "the file header names %d blocks, the stream holds %d", expected,
                    sr->walk.count);
    warn_repeated_blocks(res, sr->start.view, sr->walk, usable, data_digest);
    return consistent;
}

// The verdict: the file is exact when every block decoded and fits, and no
// further block follows; usable also when salvage takes a partial file.
void judge_result(reader_result *res, bool consistent, bool more_blocks, const reader_options *options)
{
    res->data_complete = consistent && res->blocks_failed == 0;
    if (res->data_complete && !more_blocks)
        res->status = decode_status::ok;
    res->data_usable = res->status == decode_status::ok || (options && options->salvage && consistent);
}

} // namespace

} // namespace reader_detail

void read_stream(reader_result *res, const uint8_t *bytes, size_t length, const reader_options *options)
{
    using namespace reader_detail;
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
    const bool strict = options && options->strict_inner;
    sr.source =
        slot_source{sr.start.view,
                    strict,
                    !strict && !(options && options->no_list),
                    slip_budget{options && options->slip_budget > 0 ? options->slip_budget : SLIP_REPAIR_BUDGET},
                    &sr.walk,
                    &sr.rates};
    if (!establish_level(&sr, res) || !read_file_header(&sr, res))
        return;
    // The file's blocks, decoded and placed, and the verdict.
    const bool more_blocks = more_blocks_than_named(&sr, res);
    const unsigned jobs = options && options->jobs > 1 ? static_cast<unsigned>(options->jobs) : 1;
    const bool consistent = rebuild_file(&sr, res, jobs, options && options->always_read_ahead);
    if (consistent && !more_blocks && options && options->check)
        settle_by_check(res, options->check, options->check_context);
    judge_result(res, consistent, more_blocks, options);
}

} // namespace vantor
