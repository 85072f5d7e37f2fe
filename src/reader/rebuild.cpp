// The file from its blocks: each block read in its turn (or taken from
// those read ahead), its outcome and figures, its bytes or lost range, and
// the blocks that repeat.
#include "reader/rebuild.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "reader/ahead.h"
#include "reader/symbols.h"

namespace vantor::reader_detail {

namespace {

// Goes through the blocks the file header names, in ascending order, and turns each into bytes of
// the file or a lost range. A block comes from the read-ahead store or is decoded on the spot; its
// outcome and figures are reported first, then its bytes are placed, or its range is zeroed and
// any alternatives kept. The reader_result carries all of this from step to step, and the merging
// of lost ranges relies on the ascending order. Once the loop is over, the kept alternatives can
// be tried against the caller's check, which may turn the failed blocks into settled ones.
constexpr uint64_t DIGEST_BASIS = 1469598103934665603ULL; // of FNV-1a, 64 bits
constexpr uint64_t DIGEST_PRIME = 1099511628211ULL;

// Needs at least one slip in the record: the last text is what remains after the other cases, so a
// block without slips would get it too. count_decoded_block tests the sum first.
[[nodiscard]] const char *slip_text(const block_record &br)
{
    if (br.words_lost == 1 && br.words_inserted == 0)
        return "a word was lost";
    if (br.words_lost == 0 && br.words_inserted == 1)
        return "a word was inserted";
    if (br.words_lost == 2)
        return "two words were lost";
    if (br.words_inserted == 2)
        return "two words were inserted";
    return "a word was lost and another inserted";
}

// A decoded block: clean when nothing needed correcting; its figures added
// to the stream's.
void count_decoded_block(reader_result *res, int32_t k, block_record *br)
{
    // The block arrives marked corrected; the mark changes to clean when neither decoder altered
    // or filled anything.
    if (br->outer_errors == 0 && br->outer_erasures == 0 && br->digits_corrected == 0)
        br->outcome = block_outcome::clean;
    res->digits_corrected += br->digits_corrected;
    res->words_erased += br->words_erased;
    res->symbols_corrected += br->outer_errors;
    res->erasures_filled += br->outer_erasures;
    // Counts words, not blocks: one word lost and another inserted in the same block add 2.
    res->slips_repaired += br->words_lost + br->words_inserted;
    if (br->words_lost + br->words_inserted > 0)
        add_problem(res, problem_severity::note, br->word_offset, "block %d: %s; repaired", k + 1, slip_text(*br));
    note_margin(res, k, *br, false);
}

// Expects br.outcome to be set already; what it adds is the failure count, the worst-block mark
// and one problem, worded by how the reading ended.
void report_lost_block(reader_result *res, int32_t k, const block_record &br, block_reading how, int32_t expected)
{
    ++res->blocks_failed;
    note_margin(res, k, br, true);
    switch (how) {
    case block_reading::missing:
        add_problem(res, problem_severity::error, -1, "block %d of %d is missing", k + 1, expected);
        break;
    case block_reading::out_of_line:
        add_problem(res, problem_severity::error, br.word_offset,
                    "block %d: its frame sequence is lost and the words after it are out of line; not trusted", k + 1);
        break;
    case block_reading::not_searched:
        add_problem(res, problem_severity::error, br.word_offset,
                    "block %d: a word lost or inserted, not repaired: too many slips in this stream", k + 1);
        break;
    case block_reading::ambiguous:
        // Counted within blocks_failed as well. settle_by_check compares the two counts to learn
        // whether every lost block is ambiguous.
        ++res->blocks_ambiguous;
        add_problem(res, problem_severity::error, br.word_offset,
                    "block %d: ambiguous: its words fit more than one block, none overwhelmingly likelier; not guessed",
                    k + 1);
        break;
    // Not added to blocks_ambiguous, so a single block of this kind keeps settle_by_check from
    // asking the check at all.
    case block_reading::unplaced:
        add_problem(res, problem_severity::error, br.word_offset,
                    "block %d: words lost or inserted, and their places give different blocks; not guessed", k + 1);
        break;
    // report_block sends decoded blocks to count_decoded_block, so in practice this text is for
    // failed ones.
    case block_reading::decoded:
    case block_reading::failed:
        add_problem(res, problem_severity::error, br.word_offset, "block %d cannot be corrected", k + 1);
        break;
    }
}

// The first two neighbouring blocks of the same words, -1 for none.
[[nodiscard]] int32_t first_twice_written(const stream_view &v, const walk_result &walk, int32_t usable)
{
    const size_t block_bytes = WORD_BYTES * static_cast<size_t>(BLOCK_SYMBOLS);
    for (int32_t k = 0; k + 1 < usable; ++k) {
        const slot &a = walk.slots[k];
        const slot &b = walk.slots[k + 1];
        // Both slots must have the normal length, or the comparison would run past the end of a
        // shorter one. A copy that slipped is passed over here, but its digest can still match in
        // warn_repeated_blocks.
        if (a.length == BLOCK_SYMBOLS && b.length == BLOCK_SYMBOLS &&
            memcmp(v.bytes + WORD_BYTES * static_cast<size_t>(a.start),
                   v.bytes + WORD_BYTES * static_cast<size_t>(b.start), block_bytes) == 0)
            return k;
    }
    return -1;
}

} // namespace

// To be called once for each block, since the figures are added to running totals and a second
// call would count them twice.
void report_block(reader_result *res, int32_t k, block_record *br, block_reading how, int32_t expected)
{
    if (how == block_reading::decoded)
        count_decoded_block(res, k, br);
    else
        report_lost_block(res, k, *br, how, expected);
}

// The first failed block is final: once worst_failed is set, later calls change nothing. Among
// decoded blocks the largest margin wins, and on a tie the earlier call keeps its place.
void note_margin(reader_result *res, int32_t index, const block_record &br, bool failed)
{
    if (res->worst_failed)
        return;
    if (failed) {
        res->worst_failed = true;
        res->worst_margin = 0;
        res->worst_block = index;
        return;
    }
    // The share of the parity symbols spent, an error costing two and an erasure one: with 20
    // parity symbols, 3 errors and 4 erasures give 10 / 20 = 0.5. parity_count must be set by
    // then, which establish_level does.
    const double margin = (2.0 * br.outer_errors + br.outer_erasures) / res->parity_count;
    // The test for a negative index lets the first block in even at margin 0, which is not greater
    // than the initial 0.
    if (res->worst_block < 0 || margin > res->worst_margin) {
        res->worst_margin = margin;
        res->worst_block = index;
    }
}

void note_lost_bytes(reader_result *res, const block_layout &layout)
{
    // A block can hold no file bytes; then there is no range to report, and last would fall before
    // first.
    if (layout.fill_at <= layout.first_byte_at)
        return;
    const uint32_t first = static_cast<uint32_t>(layout.byte0 + layout.first_byte_at);
    // Ranges include their last byte: byte0 200, first_byte_at 0 and fill_at 200 give 200 to 399.
    const uint32_t last = static_cast<uint32_t>(layout.byte0 + layout.fill_at - 1);
    memset(res->data + first, 0, last - first + 1);
    byte_range *prev = res->lost_count ? &res->lost[res->lost_count - 1] : nullptr;
    // A range that begins right after the previous one extends it: 0 to 99 followed by 100 to 299
    // becomes 0 to 299. Looking at the last entry alone is enough because blocks come in ascending
    // order.
    if (prev && prev->last + 1 == first)
        prev->last = last;
    else
        res->lost[res->lost_count++] = byte_range{first, last};
}

namespace {

// bytes[to - 1 - pos] = the low byte of block[pos], for pos in [from, to).
void gather_bytes_plain(uint8_t *bytes, const int32_t *block, int32_t from, int32_t to)
{
    // Positions run against the order of the file: with from 2 and to 5, block[4] goes to bytes[0]
    // and block[2] to bytes[2].
    for (int32_t pos = from; pos < to; ++pos)
        bytes[to - 1 - pos] = static_cast<uint8_t>(block[pos]);
}

#if defined(__x86_64__)
// Eight symbols a step: their low bytes, last first, picked within each
// half of the register and the halves swapped.
__attribute__((target("avx2"))) void gather_bytes_avx2(uint8_t *bytes, const int32_t *block, int32_t from, int32_t to)
{
    // Within each 128-bit half, indexes 12, 8, 4, 0 take the low bytes of its four symbols, last
    // first, into the lowest four bytes; an index of -1 writes zero.
    const __m256i low_bytes_reversed = _mm256_setr_epi8(12, 8, 4, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 12,
                                                        8, 4, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    // The shuffle cannot cross the halves, so this brings the upper half's four bytes (symbols 7
    // to 4) to the front and the lower half's (3 to 0) right behind, making the low 64 bits the
    // eight bytes in reverse order.
    const __m256i halves_swapped = _mm256_setr_epi32(4, 0, 1, 2, 3, 5, 6, 7);
    int32_t pos = from;
    for (; pos + 8 <= to; pos += 8) {
        __m256i v;
        memcpy(&v, block + pos, sizeof v);
        const __m256i picked = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, low_bytes_reversed), halves_swapped);
        const auto eight = static_cast<uint64_t>(_mm256_extract_epi64(picked, 0));
        // The output fills from its end: with from 0 and to 20, the first step writes bytes 12 to
        // 19 and the second bytes 4 to 11.
        memcpy(bytes + (to - 8 - pos), &eight, sizeof eight);
    }
    // Up to seven symbols remain. `to` stays the same because the plain loop counts its targets
    // from it too; in the example above, positions 16 to 19 fill bytes 3 to 0.
    gather_bytes_plain(bytes, block, pos, to);
}
#endif

void gather_bytes(uint8_t *bytes, const int32_t *block, int32_t from, int32_t to)
{
#if defined(__x86_64__)
    // The AVX2 version is compiled for that instruction set whatever the rest of the build
    // targets, so it may run only after this test.
    if (cpu_has_avx2()) {
        gather_bytes_avx2(bytes, block, from, to);
        return;
    }
#endif
    gather_bytes_plain(bytes, block, from, to);
}

} // namespace

void keep_alternatives(reader_result *res, int32_t k, const block_alternatives &alternatives,
                       const block_layout &layout, int32_t problem)
{
    // A block turned away here stays counted in blocks_ambiguous but not in ambiguous_count, and
    // settle_by_check gives up when the two differ.
    if (res->ambiguous_count >= READER_MAX_AMBIGUOUS || alternatives.count == 0)
        return;
    ambiguous_block &a = res->ambiguous[res->ambiguous_count++];
    a.block = k;
    a.problem = problem;
    a.count = std::min(alternatives.count, READER_MAX_ALTERNATIVES);
    // Data symbol i stands at position BLOCK_SYMBOLS - 1 - i, so the range of indexes turns round:
    // with 306 symbols, indexes 10 to 99 are positions 206 to 295.
    const int32_t bytes_from = BLOCK_SYMBOLS - layout.fill_at;
    const int32_t bytes_to = BLOCK_SYMBOLS - layout.first_byte_at;
    for (int32_t j = 0; j < a.count; ++j) {
        a.turn[j] = alternatives.turn[j];
        a.log_ratio[j] = alternatives.log_ratio[j];
        memset(a.bytes[j], 0, sizeof a.bytes[j]);
        gather_bytes(a.bytes[j], alternatives.block[j], bytes_from, bytes_to);
    }
}

namespace {

// The ambiguous blocks' alternatives chosen by choice[], their bytes in the
// data.
struct check_trial {
    reader_result *res;
    // Rebuilt from the result, with just the name length and file size filled in; it serves to
    // compute layouts.
    file_header header;
    // For each ambiguous block, the index of the alternative now in the data; 0 is the likeliest.
    int32_t choice[READER_MAX_AMBIGUOUS];

    [[nodiscard]] block_layout layout(int32_t i) const
    {
        return layout_of(res->ambiguous[i].block, res->level, header);
    }

    // Overwrites no more than the block's own byte range, so one block can change its alternative
    // while the others stay as they are.
    void place(int32_t i) const
    {
        const block_layout l = layout(i);
        if (l.fill_at > l.first_byte_at)
            memcpy(res->data + (l.byte0 + l.first_byte_at), res->ambiguous[i].bytes[choice[i]],
                   static_cast<size_t>(l.fill_at - l.first_byte_at));
    }

    // The next combination: the last block's alternatives turn fastest;
    // false after the last.
    [[nodiscard]] bool next()
    {
        // Counts like an odometer: with 2 and 3 alternatives the choices run (0,0), (0,1), (0,2),
        // (1,0) and so on. A block that wraps goes back to its likeliest reading and the carry
        // moves to the block before it.
        for (int32_t i = res->ambiguous_count - 1; i >= 0; --i) {
            const bool turned = ++choice[i] < res->ambiguous[i].count;
            if (!turned)
                choice[i] = 0;
            // Placed whether it turned or wrapped, so the data matches choice[] before the next
            // check.
            place(i);
            if (turned)
                return true;
        }
        return false;
    }
};

// Puts combinations to the check, the first READER_MAX_CHECKS at most;
// true when one passes, its bytes then in the data.
[[nodiscard]] bool try_combinations(check_trial *trial, reader_check check, void *context)
{
    reader_result *res = trial->res;
    // The ranges hold zeros from note_lost_bytes until now; the first candidate takes the
    // likeliest alternative of each block.
    for (int32_t i = 0; i < res->ambiguous_count; ++i)
        trial->place(i);
    while (res->checks_made < READER_MAX_CHECKS) {
        // Counted before the question is put, so the candidate that passes is included in the
        // figure reported.
        ++res->checks_made;
        if (check(res->data, res->file_size, context))
            return true;
        if (!trial->next())
            break;
    }
    return false;
}

// No combination passed: the ambiguous blocks' bytes are lost again.
void refuse_combinations(const check_trial &trial)
{
    reader_result *res = trial.res;
    // Only the bytes need undoing: the lost ranges and failure counts from rebuild_file were never
    // changed during the trial.
    for (int32_t i = 0; i < res->ambiguous_count; ++i) {
        const block_layout l = trial.layout(i);
        if (l.fill_at > l.first_byte_at)
            memset(res->data + (l.byte0 + l.first_byte_at), 0, static_cast<size_t>(l.fill_at - l.first_byte_at));
    }
    add_problem(res, problem_severity::error, -1,
                res->checks_made >= READER_MAX_CHECKS
                    ? "the check passes none of the first %d files that the ambiguous blocks' alternatives give"
                    : "the check passes none of the %d files that the ambiguous blocks' alternatives give",
                res->checks_made);
}

// Settled: the blocks count as decoded, and nothing is lost.
void settle(const check_trial &trial)
{
    reader_result *res = trial.res;
    const int32_t count = res->ambiguous_count;
    res->settled_by_check = true;
    // Clearing these outright is right only because settle_by_check goes on when every failed
    // block is ambiguous and has its alternatives kept, so no other loss can be wiped out.
    res->blocks_failed = 0;
    res->blocks_ambiguous = 0;
    res->lost_count = 0;
    // note_margin ignores every call after a failure, so the worst block must be reset before the
    // margins are gathered again below.
    res->worst_failed = false;
    res->worst_block = -1;
    res->worst_margin = 0;
    for (int32_t i = 0; i < count; ++i) {
        const ambiguous_block &a = res->ambiguous[i];
        block_record &br = res->blocks[a.block];
        br.outcome = block_outcome::corrected;
        // Rewrites the error reported for this block as a note. The index is -1 when the problem
        // list was full and there is no entry to rewrite.
        if (a.problem >= 0) {
            reader_problem &p = res->problems[a.problem];
            p.severity = problem_severity::note;
            snprintf(p.text, sizeof p.text, "block %d: ambiguous; the file's check chose its reading (turned by %d)",
                     a.block + 1, a.turn[trial.choice[i]]);
        }
    }
    for (int32_t k = 0; k < res->blocks_expected; ++k)
        if (res->blocks[k].outcome != block_outcome::missing)
            note_margin(res, k, res->blocks[k], false);
    add_problem(res, problem_severity::note, -1, "%d ambiguous block%s settled by the file's check (%d candidate%s)",
                count, count == 1 ? "" : "s", res->checks_made, res->checks_made == 1 ? "" : "s");
}

} // namespace

// Runs after rebuild_file and before judge_result, which reads blocks_failed: a settled file then
// counts as complete. When it returns early, the blocks simply remain lost.
void settle_by_check(reader_result *res, reader_check check, void *context)
{
    const int32_t count = res->ambiguous_count;
    // Another kind of failed block would leave zeros in each candidate, so the check is not asked.
    if (count == 0 || res->blocks_failed != res->blocks_ambiguous)
        return;
    if (res->blocks_ambiguous > READER_MAX_AMBIGUOUS) {
        add_problem(res, problem_severity::error, -1,
                    "%d ambiguous blocks are more than the %d whose alternatives the check is asked about",
                    res->blocks_ambiguous, READER_MAX_AMBIGUOUS);
        return;
    }
    if (count != res->blocks_ambiguous)
        return;
    check_trial trial{.res = res, .header = {}, .choice = {}};
    trial.header.name_length = res->name_length;
    trial.header.size = res->file_size;
    if (try_combinations(&trial, check, context))
        settle(trial);
    else
        refuse_combinations(trial);
}

// Returns false when a decoded block contradicts the layout drawn from the file header. The bytes
// are written even so; rebuild_file passes the verdict on, and judge_result then marks the data
// neither complete nor usable.
bool place_bytes(reader_result *res, int32_t k, const int32_t *block, const block_layout &layout, int32_t level,
                 int64_t word_offset)
{
    const int32_t per_block = BLOCK_SYMBOLS - LEVEL_PARITY[level];
    const int32_t first = layout.first_byte_at;
    const int32_t fill_at = layout.fill_at;
    // The bytes are gathered here first: stores into the result could
    // otherwise alias the block and the layout, and the loop would not run
    // at its speed.
    uint8_t bytes[MAX_DATA];
    // Data symbol i stands at position BLOCK_SYMBOLS - 1 - i: the bytes at
    // positions from `fill` + 1 up, the fill below, each run in the order
    // of the positions.
    const int32_t bytes_from = BLOCK_SYMBOLS - fill_at;
    const int32_t bytes_to = BLOCK_SYMBOLS - first;
    // Equals the number of parity symbols, whose positions come first and are not examined. With
    // 20 of them, first 0 and fill_at 200, the fill is at positions 20 to 105 and the bytes at 106
    // to 305.
    const int32_t fill_from = BLOCK_SYMBOLS - per_block;
    // Gathered with OR over the whole run instead of stopping at the first bad symbol, which keeps
    // branches out of the loop.
    int32_t above_byte = 0;
    for (int32_t pos = bytes_from; pos < bytes_to; ++pos)
        above_byte |= block[pos] > UINT8_MAX;
    gather_bytes(bytes, block, bytes_from, bytes_to);
    if (fill_at > first)
        memcpy(res->data + (layout.byte0 + first), bytes, static_cast<size_t>(fill_at - first));
    int32_t not_fill = 0;
    for (int32_t pos = fill_from; pos < bytes_from; ++pos)
        not_fill |= block[pos] != SYM_FILL;
    if (above_byte)
        add_problem(res, problem_severity::error, word_offset, "block %d: a symbol above 255 where a byte belongs",
                    k + 1);
    if (not_fill)
        add_problem(res, problem_severity::error, word_offset, "block %d: a symbol other than fill where fill belongs",
                    k + 1);
    return above_byte == 0 && not_fill == 0;
}

uint64_t block_digest(const int32_t *block, int32_t level)
{
    // Four chains side by side, each over every fourth symbol, then folded
    // into one: the products of one chain need not wait for another's.
    uint64_t h[4] = {DIGEST_BASIS, DIGEST_BASIS ^ 1, DIGEST_BASIS ^ 2, DIGEST_BASIS ^ 3};
    // Starts past the parity symbols, so the digest covers the data symbols alone.
    int32_t pos = LEVEL_PARITY[level];
    for (; pos + 4 <= BLOCK_SYMBOLS; pos += 4)
        for (int32_t lane = 0; lane < 4; ++lane)
            h[lane] = (h[lane] ^ static_cast<uint64_t>(block[pos + lane])) * DIGEST_PRIME;
    for (; pos < BLOCK_SYMBOLS; ++pos)
        h[0] = (h[0] ^ static_cast<uint64_t>(block[pos])) * DIGEST_PRIME;
    uint64_t folded = h[0];
    for (int32_t lane = 1; lane < 4; ++lane)
        folded = (folded ^ h[lane]) * DIGEST_PRIME;
    // Never 0, because 0 in the digest array marks a block that was not decoded.
    return folded | 1;
}

void warn_repeated_blocks(reader_result *res, const stream_view &v, const walk_result &walk, int32_t usable,
                          const uint64_t *digest)
{
    const int32_t same_words = first_twice_written(v, walk, usable);
    // Identical neighbouring words are the more exact finding, so the digests are not compared
    // after it.
    if (same_words >= 0) {
        add_problem(res, problem_severity::warning, walk.slots[same_words + 1].start,
                    "blocks %d and %d are the same words: a block may have been written twice", same_words + 1,
                    same_words + 2);
        return;
    }
    int32_t order[MAX_BLOCKS] = {};
    int32_t count = 0;
    for (int32_t k = 0; k < usable; ++k)
        if (digest[k] != 0)
            order[count++] = k;
    // Equal digests become neighbours, in block order because ties are broken by index; hence
    // first_a is always below first_b.
    std::sort(order, order + count,
              [&](int32_t x, int32_t y) { return digest[x] != digest[y] ? digest[x] < digest[y] : x < y; });
    int32_t pairs = 0;
    int32_t first_a = -1;
    int32_t first_b = -1;
    for (int32_t j = 1; j < count; ++j)
        if (digest[order[j]] == digest[order[j - 1]]) {
            // Sorting by digest scatters the block order, so the pair with the lowest earlier
            // block is sought: of pairs 4 and 5, and 2 and 9, the warning names 2 and 9. Three
            // equal blocks count as two pairs.
            if (pairs++ == 0 || order[j - 1] < first_a) {
                first_a = order[j - 1];
                first_b = order[j];
            }
        }
    if (pairs > 0)
        add_problem(res, problem_severity::warning, walk.slots[first_b].start,
                    "block %d holds the same data as block %d%s: blocks may have been repeated or reordered",
                    first_b + 1, first_a + 1, pairs > 1 ? ", and other blocks repeat too" : "");
}

namespace {

// A block's alternatives, kept as the other per-thread scratch is.
[[nodiscard]] block_alternatives &scratch_alternatives()
{
    // Allocated on a thread's first use and reused afterwards. Its contents survive from one file
    // to the next, so users must reset count before relying on it.
    static thread_local std::unique_ptr<block_alternatives> alternatives;
    if (!alternatives)
        alternatives = std::make_unique<block_alternatives>();
    return *alternatives;
}

} // namespace

// Writes through src, block, br and alternatives, and leaves sr as it is. The outcome goes into
// br, while the return value keeps the finer reason that report_block needs.
block_reading read_file_block(const stream_reading &sr, slot_source *src, int32_t k, int32_t usable, int32_t *block,
                              block_record *br, block_alternatives *alternatives)
{
    *br = block_record{};
    // The file header names more blocks than the stream has slots; there is no slot to look at for
    // this one.
    if (k >= usable) {
        br->word_offset = -1;
        br->outcome = block_outcome::missing;
        return block_reading::missing;
    }
    const slot &s = sr.walk.slots[k];
    br->word_offset = s.start;
    br->words = s.length;
    // Tested before decoding, so a slot whose end does not agree with what follows is given up
    // without a decoding attempt.
    if (!slot_aligned(sr.walk, sr.start.view, k, sr.level)) {
        br->outcome = block_outcome::uncorrectable;
        return block_reading::out_of_line;
    }
    const block_reading got = decode_slot(block, br, src, s, block_context{k, sr.level, &sr.header}, alternatives);
    // Ambiguous with no alternatives: words out of line under every
    // placement weighed, more slips than they hold.
    const bool unplaced = got == block_reading::ambiguous && alternatives != nullptr && alternatives->count == 0;
    // Corrected is provisional: count_decoded_block changes it to clean when nothing needed
    // correcting.
    br->outcome = got == block_reading::decoded                  ? block_outcome::corrected
                  : got == block_reading::ambiguous && !unplaced ? block_outcome::ambiguous
                                                                 : block_outcome::uncorrectable;
    return unplaced ? block_reading::unplaced : got;
}

bool rebuild_file(stream_reading *sr, reader_result *res, const read_settings &settings)
{
    const int32_t expected = res->blocks_expected;
    const int32_t usable = std::min(sr->walk.count, expected);
    bool consistent = true;
    // Zero stands for a block that was not decoded, which warn_repeated_blocks leaves out.
    uint64_t data_digest[MAX_BLOCKS] = {};
    block_alternatives &alternatives = scratch_alternatives();
    blocks_ahead ahead;
    for (int32_t k = 0; k < expected; ++k) {
        block_record &br = res->blocks[k];
        const int32_t *block = sr->block;
        // Block 1's symbols are still in sr->block and its record in res->blocks[0]. They have to
        // be used in this first turn, since reading the next block writes over sr->block.
        block_reading how = block_reading::decoded; // block 1, read with the file header
        if (const block_ahead *a = take_ahead(&ahead, sr, k, usable)) {
            how = a->how;
            br = a->br;
            block = a->block;
        } else if (k > 0) {
            // The scratch still holds the previous block's alternatives, which must not be taken
            // for this one's.
            alternatives.count = 0;
            how = read_file_block(*sr, &sr->source, k, usable, sr->block, &br, &alternatives);
        }
        read_ahead_if_worth(&ahead, sr, k, usable, how, br, settings);
        // If report_block adds a problem, this is its index. If the list is full the count does
        // not grow, and keep_alternatives gets -1 instead.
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
        // The call stands to the left of && so that it still runs after an earlier block proved
        // inconsistent; the other way round, the remaining blocks would not be placed.
        consistent = place_bytes(res, k, block, layout, sr->level, br.word_offset) && consistent;
    }
    if (sr->walk.count < expected)
        add_problem(res, problem_severity::error, -1, "the file header names %d blocks, the stream holds %d", expected,
                    sr->walk.count);
    // Waits for the end of the loop because it compares digests across all blocks; the ones lost
    // have left theirs at 0.
    warn_repeated_blocks(res, sr->start.view, sr->walk, usable, data_digest);
    return consistent;
}

} // namespace vantor::reader_detail
