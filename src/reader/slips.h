// Slip repair: placing the words of a slot that lost or gained words into
// the block's positions, and weighing the placements against each other.
#pragma once

#include <atomic>
#include <cstdint>

#include "reader/evidence.h"
#include "reader/internal.h"
#include "reader/layout.h"
#include "reader/symbols.h"

namespace vantor::reader_detail {

// What slip repair may spend on one stream, in parity symbols of the outer
// decodings it runs (a decoding costs about r). A word lost or inserted
// costs a few decodings of its block, two in one block up to a couple of
// thousand at the lowest level; slipped blocks beyond the budget are
// reported, not searched, so that a stream slipping everywhere stays quick.
inline constexpr int64_t SLIP_REPAIR_BUDGET = int64_t{16} << 20;

// What slip repair may still spend on a stream. A block read ahead of its
// turn, on another thread, spends from a budget of its own and, together
// with the other blocks read ahead, from `shared`: when that runs out the
// reading is `abandoned` (it is done again in its turn). `spent` tells what
// a reading spent, so that it can be charged to the stream's budget in its
// turn.
struct slip_budget {
    int64_t left;
    int64_t spent = 0;
    std::atomic<int64_t> *shared = nullptr;
    bool abandoned = false;

    // Pays cost when the budget holds it.
    [[nodiscard]] bool spend(int64_t cost)
    {
        if (left < cost)
            return false;
        if (shared && shared->fetch_sub(cost) < cost) {
            abandoned = true;
            return false;
        }
        left -= cost;
        spent += cost;
        return true;
    }
};

inline constexpr int32_t SLIP_MARGIN = 3; // digits by which the kept block must be nearest
inline constexpr int32_t SLOT_MAX_WORDS = BLOCK_SYMBOLS + BLOCK_SLACK;
inline constexpr int32_t SLOT_MIN_WORDS = BLOCK_SYMBOLS - BLOCK_SLACK;

// Among any SHIFT_WINDOW positions in a row, SHIFT_RUN or more words out of
// line (see out_of_line) show a slip the placement does not account for.
inline constexpr int32_t SHIFT_WINDOW = 5;
inline constexpr int32_t SHIFT_RUN = 4;
// Where slips can hide in a decoding with no words out of line.
inline constexpr int32_t SLIP_END_WINDOW = SHIFT_RUN + 1;

// The words of one slot, with their first choices worked out as needed.
struct slot_words {
    int32_t n;
    int32_t r; // parity symbols at the slot's level
    bool strict;
    double lambda;
    uint32_t word[SLOT_MAX_WORDS];
    uint64_t bytes[SLOT_MAX_WORDS];
    int32_t clean[SLOT_MAX_WORDS];
    word_choice choice[2][SLOT_MAX_WORDS];
    bool known[2][SLOT_MAX_WORDS];
};

void load_slot_words(slot_words *w, const stream_view &v, const slot &s, int32_t level, bool strict);

// Takes the first choices of a decoding as laid (first[i] for word i at
// position BLOCK_SYMBOLS - 1 - i) for the slot's words.
void take_first_choices(slot_words *w, const word_choice *first);

// What one reading of a slot gives: the blocks some placement of its words
// is admitted for, nearest first, with their digit distances and figures.
inline constexpr int32_t READING_KEEP = 3;

struct slot_reading {
    int32_t count;
    int32_t distance[READING_KEEP];
    int32_t block[READING_KEEP][BLOCK_SYMBOLS];
    block_record report[READING_KEEP];
    bool out_of_line[READING_KEEP];      // its placement leaves words out of line
    block_anchors anchors[READING_KEEP]; // where its placement put the words near the ends
};

// Adds a block to a reading, keeping the nearest distance for a block seen
// before and the READING_KEEP nearest blocks.
void keep_block(slot_reading *r, const int32_t *block, int32_t distance, const block_record &report,
                bool out_of_line_words, const block_anchors &anchors);

// Whether a placement leaves words out of line; choice[k] is the first
// choice for the word at position BLOCK_SYMBOLS - 1 - k, null where there
// is none.
[[nodiscard]] bool out_of_line(const word_choice *const *choice, const int32_t *block);

// Whether the decoding of the words as laid (first choices first[]) had to
// correct or fill a word near either end of the block.
[[nodiscard]] bool corrected_at_an_end(const word_choice *first, const int32_t *block);

// Searches a slot for the placement of its words as block ctx.index:
// `laid` is the decoding of the words as they stand (a slot of
// BLOCK_SYMBOLS words) with its figures, or null; with `end_reach`, a gap
// and a skip are placed only that near the ends. Every block admitted goes
// into *out. Returns decoded when some block is admitted, failed, or
// not_searched when the budget cannot pay for the search.
[[nodiscard]] block_reading search_slips(slot_reading *out, slot_words *w, const block_context &ctx,
                                         slip_budget *budget, const int32_t *laid, const block_record &laid_report,
                                         int32_t end_reach, int64_t start);

} // namespace vantor::reader_detail
