// The evidence for a block's place: how likely the words at its two ends,
// with the frame sequences beside them, make the decoded block against the
// same block turned by a position or two, under rates of damage estimated
// from the stream itself.
//
// The outer code is cyclic: a block turned by a position is a codeword too,
// and a block that lost a word at one end and gained one at the other reads
// as its own turn with one wrong word. Only the words at the ends tell the
// two apart, and only by how likely each explanation is: a lost and an
// inserted word against a wrong word. Every other word of the block is
// explained alike by both, so the weighing looks at the ends alone.
#pragma once

#include <cstdint>

#include "reader/internal.h"
#include "reader/layout.h"

namespace vantor::reader_detail {

// A block is taken only when its explanation is at least this many times
// likelier than that of every other block its words admit: ln(10^6). A
// refusal costs a digest or the parity of a set to mend; a wrong block
// cannot be mended at all.
inline constexpr double EVIDENCE_THRESHOLD = 13.815510557964274;

// Turns weighed against the block as decoded: -2..2 positions.
inline constexpr int32_t EVIDENCE_TURNS = 2;
inline constexpr int32_t EVIDENCE_READINGS = 2 * EVIDENCE_TURNS + 1;

// How much damage of each kind the stream shows, as natural logarithms of
// the chances of one word, estimated from the stream: how many of its words
// are unreadable, how many of the readable ones are no symbol's word, and
// how many words its frame sequences say were lost or inserted.
struct stream_rates {
    bool known;
    double unreadable;    // ln P(a word reads as no channel word)
    double same;          // ln P(a word is received as sent)
    double wrong[9];      // ln P(a particular other readable word at d digits is received), d = 1..8
    double inserted;      // ln P(a readable word is inserted here)
    double inserted_bad;  // ln P(an unreadable word is inserted here)
    double lost;          // ln P(the word here is lost)
    double any_symbol;    // ln P(a particular symbol's word is received where any symbol's may stand)
    double any_other;     // ln P(a particular other readable word is received there)
    double near_over_far; // ln of how much likelier a word within a digit of a codeword is that one than
                          // one four or more digits away
};

// Estimates the rates from the stream's words and its block slots.
void estimate_rates(stream_rates *rates, const stream_view &v, const walk_result &walk);

// Where a placement of a slot's words put the block's positions near its
// ends: the word at position BLOCK_SYMBOLS - 1 - head_k (counting from the
// block's top) and the word at position tail_k. The words of the positions
// between are explained alike by the block and its turns.
struct block_anchors {
    int64_t head_word;
    int32_t head_k;
    int64_t tail_word;
    int32_t tail_k;
};

// Positions from each end within which a slip is weighed here.
inline constexpr int32_t EVIDENCE_END = 4;

// The anchors of a block laid as its slot's words stand from `start`.
[[nodiscard]] block_anchors laid_anchors(int64_t start);

// Whether the words at both ends of the block, from the anchors out to the
// frame sequences beside it, are received as sent.
[[nodiscard]] bool ends_as_sent(const stream_view &v, const int32_t *block, const block_anchors &anchors);

// Whether the words at both ends decide for the block as decoded without
// weighing its turns: at both ends, every word from the anchor out through
// the frame sequence is readable and within a digit of what the block and
// the frame sequence send, and the neighbours' slots are whole. A turn
// shifts the words it expects by a position or two against those at each
// end: it must take a word lost or inserted there, or a word of the block
// or the frame sequence for a codeword four or more digits from it
// (symbols' and frame words differ in five digits or more, 44444444 and
// 77777777 in all eight), or leave a neighbour's slot a word long or
// short; and no word is explained better by a turn than by the block, as
// none is nearer another codeword. The likelier of a slip and such a word,
// twice, must be at least EVIDENCE_THRESHOLD.
[[nodiscard]] bool ends_decide(const stream_rates &rates, const stream_view &v, const int32_t *block,
                               const block_anchors &anchors, const block_context &ctx, const walk_result &walk);

// A block and its turns, as weighed: for each turn -EVIDENCE_TURNS..
// EVIDENCE_TURNS whether the turned block fits its place, and the natural
// logarithm of the likelihood of its best explanation of the words at the
// two ends; minus infinity for a turn that does not fit or was left
// unweighed, more than EVIDENCE_THRESHOLD below the likeliest that fits
// (fits false).
struct turn_weights {
    bool fits[EVIDENCE_READINGS];
    double score[EVIDENCE_READINGS];
};

// Weighs `block`, decoded with the placement `anchors`, against its turns,
// with the neighbouring slots of the walk. A turn by t is the block whose
// position pos holds block[pos + t].
void weigh_turns(turn_weights *out, const stream_rates &rates, const stream_view &v, const int32_t *block,
                 const block_anchors &anchors, const block_context &ctx, const walk_result &walk);

} // namespace vantor::reader_detail
