// Finding the stream: the leader by comparing digits (skipping whatever
// stands before it), the frame sequences SLOT_WORDS apart after it with the
// slips and damaged frame sequences between them, and the level by a vote
// over the header words.
#include "reader/locate.h"

#include <algorithm>

#include "gf9/inner_code.h"
#include "gf9/inner_decode.h"
#include "reader/symbols.h"
#include "stream/stream.h"

namespace vantor::reader_detail {

namespace {

// Digit distances at or below these count as a match.
constexpr int32_t LEADER_WORD_DISTANCE = 3;
// Over the four words (32 digits) of a frame sequence: anywhere in the
// stream, and where one is expected (the best match within FRAME_SEARCH
// words). A frame sequence one word out of place still differs from the
// true one in about 23 digits, other words in about 28; one under digit
// errors at rate p differs in 32 p.
constexpr int32_t FRAME_DISTANCE = 10;
constexpr int32_t FRAME_NEAR_DISTANCE = 18;
constexpr int32_t FRAME_SHIFT_PENALTY = 6; // digits a match away from the expected place must beat it by
constexpr int32_t FRAME_SEARCH = 8;        // words either side of where a frame should stand
// A frame sequence of three or five words (one lost or gained) matches at one
// digit more than the digits it differs in, so that between it and a whole
// frame sequence beside it that explains the words as well, the whole one wins.
constexpr int32_t FRAME_EDIT_PENALTY = 1;
constexpr int32_t FRAME_EDIT_REACH = 2; // words from the expected place where one is looked for
// A frame sequence read as three words where a whole one a word earlier ends
// at the same place must match better by this many digits. The two differ
// in whether the word before them is the block's last word or the frame's
// first, and taking the block's last word for the frame's costs only a
// refusal (the block seems to have lost its last word), while taking the
// frame's first word for the block's could let the block decode as its
// rotation.
constexpr int32_t FRAME_EDIT_MARGIN = 4;
// A second reading of a frame sequence whose own cost is at most this many
// digits above the first is tried too, and the blocks beside it decide: a
// frame sequence that lost a word reads as a whole one with the block word
// beside it in its place, at five to eight digits for that word, and as
// three words at SLIP_COST.
constexpr int32_t FRAME_OTHER_RANGE = 4;
// The digits of a frame sequence, and one more: a match that cannot count.
constexpr int32_t FRAME_DIGITS = INNER_N * FRAME_WORDS;
// The header words name a level when their digit distance to that level's
// words is at most this and less than any other level's by LEVEL_VOTE_GAP.
// Two levels' header words differ in 33 digits or more, random words from
// all levels' in about 43. They may stand up to LEVEL_VOTE_REACH words from
// where they should (header words lost or inserted).
constexpr int32_t LEVEL_VOTE_DISTANCE = 28;
constexpr int32_t LEVEL_VOTE_GAP = 6;
constexpr int32_t LEVEL_VOTE_REACH = 2;
constexpr int32_t HEADER_DIGITS = INNER_N * HEADER_WORDS;
constexpr int32_t LEADER_WINDOW = 16;
constexpr int32_t LEADER_WINDOW_HITS = 6;
constexpr int32_t TRAILER_HITS = 8; // leader words in the trailer that identify it
// The leader's end is known only roughly: its last words may be too damaged
// to look like leader words, and the frame sequence's own words (44444444
// is 4 digits from the leader word) may look like them. So the search for
// the first frame sequence is centred this many words before where the
// leader's end puts it and reaches this many words wider: twice as many
// words further back, none further forward.
constexpr int32_t LEADER_END_SLACK = 2;

constexpr uint32_t FRAME_SEQUENCE[FRAME_WORDS] = {FRAME_WORD_4S, FRAME_WORD_7S, FRAME_WORD_7S, FRAME_WORD_4S};

[[nodiscard]] inline bool leader_like(const stream_view &v, int64_t i)
{
    return i >= 0 && i < v.words && digit_distance(v.word(i), LEADER_WORD) <= LEADER_WORD_DISTANCE;
}

// Digits in which the words at p differ from a frame sequence; one more
// than all its digits when they pass the end, or as soon as the count
// exceeds `limit`.
[[nodiscard]] inline int32_t frame_distance(const stream_view &v, int64_t p, int32_t limit)
{
    if (p < 0 || p + FRAME_WORDS > v.words)
        return FRAME_DIGITS + 1;
    int32_t d = 0;
    for (int32_t k = 0; k < FRAME_WORDS && d <= limit; ++k)
        d += digit_distance(v.word(p + k), FRAME_SEQUENCE[k]);
    return d;
}

// An unreadable word says nothing of whether a frame word stood there: where
// the walk expects a frame sequence after a block, it counts half of its
// digits, about what a
// damaged word costs, rather than all of them. Otherwise two unreadable words
// of four (at half the words unreadable, one frame sequence in three) leave
// the intact two, a word off the expected place after a word lost, 16 digits
// plus the shift penalty away: not found, and assumed where a whole block
// would end, which lays the next block a word late, as its own turn.
constexpr int32_t FRAME_UNREADABLE_DIGITS = INNER_N / 2;

// frame_distance with unreadable words at `unreadable` digits.
[[nodiscard]] inline int32_t near_frame_distance(const stream_view &v, int64_t p, int32_t limit, int32_t unreadable)
{
    if (p < 0 || p + FRAME_WORDS > v.words)
        return FRAME_DIGITS + 1;
    int32_t d = 0;
    for (int32_t k = 0; k < FRAME_WORDS && d <= limit; ++k) {
        const uint32_t w = v.word(p + k);
        d += w > CHANNEL_WORD_MAX ? unreadable : digit_distance(w, FRAME_SEQUENCE[k]);
    }
    return d;
}

[[nodiscard]] inline bool frame_at(const stream_view &v, int64_t p)
{
    return frame_distance(v, p, FRAME_DISTANCE) <= FRAME_DISTANCE;
}

// The least cost of reading the `count` words at p (3 or 5) as a frame
// sequence that lost or gained words: digits differing in the words
// matched, SLIP_COST for each word lost or left over.
[[nodiscard]] inline int32_t frame_edit_cost(const stream_view &v, int64_t p, int32_t count)
{
    if (p < 0 || p + count > v.words)
        return FRAME_DIGITS + 1;
    int32_t cost[FRAME_WORDS + 1][FRAME_WORDS + 2];
    for (int32_t i = 0; i <= FRAME_WORDS; ++i)
        for (int32_t j = 0; j <= count; ++j) {
            if (i == 0 || j == 0) {
                cost[i][j] = (i + j) * SLIP_COST;
                continue;
            }
            const int32_t match = cost[i - 1][j - 1] + digit_distance(v.word(p + j - 1), FRAME_SEQUENCE[i - 1]);
            cost[i][j] = std::min({match, cost[i - 1][j] + SLIP_COST, cost[i][j - 1] + SLIP_COST});
        }
    return cost[FRAME_WORDS][count];
}

// The first run of leader words: a window with several leader-like words,
// extended while more follow closely. Returns false when there is none.
[[nodiscard]] bool find_leader(const stream_view &v, int64_t *start, int64_t *end)
{
    int32_t hits = 0;
    for (int64_t i = 0; i < v.words; ++i) {
        hits += leader_like(v, i);
        if (i >= LEADER_WINDOW)
            hits -= leader_like(v, i - LEADER_WINDOW);
        if (hits < LEADER_WINDOW_HITS)
            continue;
        int64_t first = i - LEADER_WINDOW + 1 < 0 ? 0 : i - LEADER_WINDOW + 1;
        while (!leader_like(v, first))
            ++first;
        int64_t last = first;
        for (int64_t j = first; j < v.words && j <= last + LEADER_WINDOW / 2; ++j)
            if (leader_like(v, j))
                last = j;
        *start = first;
        *end = last + 1;
        return true;
    }
    return false;
}

// A frame sequence found: its first word (-1 for none), its words (4, or 3
// or 5 for a frame sequence that lost or gained a word itself: a block
// followed by one is whole; taken for a whole one a word early or late, it
// would look slipped at its end and the next block at its start), and the
// digits it is off by, with the penalties.
struct frame_match {
    int64_t at;
    int32_t length;
    int32_t cost;
};

// The frame sequence within `reach` words of `expected` that matches best,
// or at -1 when none comes within FRAME_NEAR_DISTANCE digits; whole ones
// with `whole`, ones of a word more or fewer with `edited`. With
// `shift_penalty`, one away from `expected` must match better by that many
// digits: under heavy damage the words beside a frame sequence sometimes
// look more like one than the damaged sequence itself, while a real slip
// leaves the expected place far off. An unreadable word of a whole one
// counts `unreadable` digits.
[[nodiscard]] frame_match find_frame_near(const stream_view &v, int64_t expected, int32_t reach, int32_t shift_penalty,
                                          bool whole, bool edited, int32_t unreadable = INNER_N)
{
    int64_t best = -1;
    int32_t best_cost = FRAME_NEAR_DISTANCE + 1;
    int32_t best_length = FRAME_WORDS;
    for (int32_t d = 0; d <= reach && best_cost > (d == 0 ? 0 : shift_penalty); ++d)
        for (const int64_t p : {expected - d, expected + d}) {
            const int32_t penalty = d == 0 ? 0 : shift_penalty;
            const int32_t limit = best_cost - penalty - 1; // worse than that cannot win
            if (limit < 0)
                continue;
            const int32_t distance = whole ? near_frame_distance(v, p, limit, unreadable) : limit + 1;
            if (distance <= limit) {
                best = p;
                best_cost = distance + penalty;
                best_length = FRAME_WORDS;
            }
            for (const int32_t count : {FRAME_WORDS - 1, FRAME_WORDS + 1}) {
                if (!edited || d > FRAME_EDIT_REACH)
                    break;
                const int32_t edited_cost = frame_edit_cost(v, p, count) + FRAME_EDIT_PENALTY + penalty;
                if (edited_cost < best_cost) {
                    best = p;
                    best_cost = edited_cost;
                    best_length = count;
                }
            }
        }
    return frame_match{best, best_length, best_cost};
}

// A frame sequence's own cost: the digits it differs in, and SLIP_COST for
// each word it lost or gained; no penalties for where it stands.
[[nodiscard]] int32_t frame_cost(const stream_view &v, const frame_match &m)
{
    return m.length == FRAME_WORDS ? frame_distance(v, m.at, FRAME_DIGITS) : frame_edit_cost(v, m.at, m.length);
}

// The frame sequence that ends the block slot starting at `start`, and
// another reading of it that is nearly as good (at -1 for none). A whole
// frame sequence and one that lost or gained a word can explain the words
// about equally well when the word beside them is unlike a frame word; the
// cheaper is taken first, and the block decodings on either side of it
// settle between the two. (Where the next frame sequence stands tells
// nothing: it may have slipped itself.)
struct frame_readings {
    frame_match first;
    frame_match other;
};

constexpr frame_match NO_FRAME{-1, FRAME_WORDS, 0};

// The other reading of the frame sequence taken first: the cheapest by its
// own cost, near the expected place, that ends the slot or starts the next
// one elsewhere. Only a frame sequence whose words are nearly intact is read
// both ways: under heavy damage, words a word early or late match about as
// well, and the blocks beside them would read as their own rotations. An
// unreadable word beside or in it tells nothing either way: then it is read
// one way only.
[[nodiscard]] frame_match other_frame_reading(const stream_view &v, int64_t expected, const frame_match &first)
{
    for (int64_t i = first.at - 1; i <= first.at + first.length; ++i)
        if (i >= 0 && i < v.words && v.word(i) > CHANNEL_WORD_MAX)
            return NO_FRAME;
    const int32_t first_cost = frame_cost(v, first);
    const int32_t most = std::min(SLIP_COST + 2, first_cost + FRAME_OTHER_RANGE);
    frame_match other = NO_FRAME;
    int32_t other_cost = most + 1;
    for (int64_t at = expected - FRAME_EDIT_REACH; at <= expected + FRAME_EDIT_REACH; ++at)
        for (int32_t length = FRAME_WORDS - 1; length <= FRAME_WORDS + 1; ++length) {
            if (at == first.at && at + length == first.at + first.length)
                continue;
            const frame_match m{at, length, 0};
            const int32_t c = frame_cost(v, m);
            if (c < other_cost) {
                other = m;
                other_cost = c;
            }
        }
    return other;
}

[[nodiscard]] frame_readings next_frame(const stream_view &v, int64_t start)
{
    const int64_t expected = start + BLOCK_SYMBOLS;
    const frame_match whole =
        find_frame_near(v, expected, FRAME_SEARCH, FRAME_SHIFT_PENALTY, true, false, FRAME_UNREADABLE_DIGITS);
    // A whole frame sequence this near leaves no reading with a word lost or
    // gained in the running, first or second: those cost SLIP_COST at least.
    if (whole.at >= 0 && whole.cost <= SLIP_COST && frame_cost(v, whole) < SLIP_COST - FRAME_OTHER_RANGE)
        return frame_readings{whole, NO_FRAME};
    const frame_match edited = find_frame_near(v, expected, FRAME_SEARCH, FRAME_SHIFT_PENALTY, false, true);
    if (edited.at < 0)
        return frame_readings{whole, NO_FRAME};
    if (whole.at < 0)
        return frame_readings{edited, NO_FRAME};
    const int64_t after_whole = whole.at + whole.length;
    const int64_t after_edited = edited.at + edited.length;
    const bool take_whole = after_whole == after_edited && edited.length < FRAME_WORDS
                                ? edited.cost > whole.cost - FRAME_EDIT_MARGIN
                                : whole.cost <= edited.cost;
    const frame_match &first = take_whole ? whole : edited;
    return frame_readings{first, other_frame_reading(v, expected, first)};
}

[[nodiscard]] int64_t find_first_frame(const stream_view &v, int64_t from)
{
    for (int64_t p = from < 0 ? 0 : from; p + FRAME_WORDS <= v.words; ++p)
        if (frame_at(v, p))
            return p;
    return -1;
}

[[nodiscard]] bool trailer_at(const stream_view &v, int64_t start)
{
    int32_t hits = 0;
    for (int64_t i = start + HEADER_WORDS; i < start + HEADER_WORDS + TRAILER_LEADER_WORDS; ++i)
        hits += leader_like(v, i);
    return hits >= TRAILER_HITS;
}

// The words at one byte alignment of a file.
[[nodiscard]] stream_view view_at(const uint8_t *bytes, size_t length, size_t alignment)
{
    return stream_view{bytes + alignment, static_cast<int64_t>((length - alignment) / WORD_BYTES)};
}

// Where the stream starts at one alignment, from its leader: the first frame
// sequence after it, else one counted back whole slots from the next frame
// sequence found, else (the leader is gone; what was found is the trailer's)
// the first frame sequence anywhere, else one assumed just after the leader
// when a block can follow. Returns false when there is no leader, or no
// frame sequence found or assumed.
[[nodiscard]] bool start_after_leader(stream_start *out, const stream_view &va)
{
    int64_t first = -1;
    int64_t end = -1;
    if (!find_leader(va, &first, &end))
        return false;
    const frame_match first_frame =
        find_frame_near(va, end + HEADER_WORDS - LEADER_END_SLACK, FRAME_SEARCH + LEADER_END_SLACK, 0, true, true);
    bool assumed = false;
    int64_t f = first_frame.at;
    if (f < 0) {
        // The first frame sequence is too damaged to see: count back from
        // the next one found, whole slots at a time, to just after the
        // leader (whose last words may be damaged as well).
        f = find_first_frame(va, first);
        const int64_t back = f >= end ? (f - end) / SLOT_WORDS : 0;
        if (back > 0) {
            f -= back * SLOT_WORDS;
            assumed = true;
        }
    }
    if (f < 0) {
        f = find_first_frame(va, 0);
        if (f >= 0)
            first = -1;
    }
    if (f < 0 && end + HEADER_WORDS + SLOT_WORDS <= va.words) {
        f = end + HEADER_WORDS;
        assumed = true;
    }
    if (f < 0)
        return false;
    out->leader = first;
    out->frame = f;
    out->frame_length = first_frame.length;
    out->frame_assumed = assumed;
    return true;
}

// Whether the HEADER_WORDS words at `first` name `level`: the number of them
// that agree, each settled by the inner decoder.
[[nodiscard]] int32_t header_votes(const stream_view &v, int64_t first, int32_t level)
{
    int32_t votes = 0;
    for (int32_t k = 0; k < HEADER_WORDS; ++k) {
        const int64_t i = first + k;
        if (i < 0 || i >= v.words || v.word(i) > CHANNEL_WORD_MAX)
            continue;
        int32_t digits[INNER_N];
        unpack_word(digits, v.word(i));
        const int32_t changed = inner_decode(digits, 0, nullptr);
        if (changed < 0 || changed > INNER_REACH)
            continue;
        const int32_t row = (k % 2 ? ROW_HEADER_B : ROW_HEADER_A) + 2 * level;
        bool same = true;
        for (int32_t d = 0; d < INFO_DIGITS; ++d)
            same = same && digits[CHECK_DIGITS + d] == symbol_digit_table[row][d];
        votes += same;
    }
    return votes;
}

// The words a level's header words should be: row A, row B, A, B, A, B.
struct level_words {
    uint32_t word[LEVEL_COUNT][2];
};

level_words build_level_words()
{
    level_words w{};
    for (int32_t level = 0; level < LEVEL_COUNT; ++level)
        for (int32_t b = 0; b < 2; ++b) {
            int32_t info[INFO_DIGITS];
            int32_t check[CHECK_DIGITS];
            copy_digit_row(info, ROW_HEADER_A + b + 2 * level);
            inner_encode(check, info);
            w.word[level][b] = pack_word(check, info);
        }
    return w;
}

// The least digit distance of the header words at `first`, or up to
// LEVEL_VOTE_REACH words earlier or later, from a level's header words.
[[nodiscard]] int32_t level_distance(const stream_view &v, int64_t first, const uint32_t *expected)
{
    int32_t least = HEADER_DIGITS + 1;
    for (int64_t at = first - LEVEL_VOTE_REACH; at <= first + LEVEL_VOTE_REACH; ++at) {
        int32_t distance = 0;
        for (int32_t k = 0; k < HEADER_WORDS; ++k) {
            const int64_t i = at + k;
            distance += i < 0 || i >= v.words ? INNER_N : digit_distance(v.word(i), expected[k % 2]);
        }
        least = std::min(least, distance);
    }
    return least;
}

// One slot's other reading from found.other: the slot's other end, and the
// other start it gives the next slot (returned, -1 for none) with the costs
// of both readings of the frame sequence between them.
struct other_start {
    int64_t start;
    int32_t cost;
    int32_t other_cost;
};

[[nodiscard]] other_start note_other_reading(slot *s, const stream_view &v, const frame_readings &found)
{
    const frame_match &first = found.first;
    const frame_match &other = found.other;
    if (other.at < 0)
        return other_start{-1, 0, 0};
    const int32_t cost = frame_cost(v, first);
    const int32_t other_cost = frame_cost(v, other);
    if (other.at != first.at) {
        s->other_length = static_cast<int32_t>(other.at - s->start);
        s->end_cost = cost;
        s->other_end_cost = other_cost;
    }
    if (other.at + other.length != first.at + first.length)
        return other_start{other.at + other.length, cost, other_cost};
    return other_start{-1, 0, 0};
}

} // namespace

bool locate_stream(stream_start *out, const uint8_t *bytes, size_t length)
{
    for (size_t a = 0; a < WORD_BYTES && a < length; ++a) {
        const stream_view va = view_at(bytes, length, a);
        if (start_after_leader(out, va)) {
            out->view = va;
            out->alignment = static_cast<int32_t>(a);
            return true;
        }
    }
    for (size_t a = 0; a < WORD_BYTES && a < length; ++a) {
        const stream_view va = view_at(bytes, length, a);
        const int64_t frame = find_first_frame(va, 0);
        if (frame >= 0) {
            *out = stream_start{va, static_cast<int32_t>(a), -1, frame, FRAME_WORDS, false};
            return true;
        }
    }
    return false;
}

void walk_frames(walk_result *w, const stream_view &v, int64_t frame, int32_t frame_length, reader_result *res)
{
    w->count = 0;
    w->trailer = -1;
    int32_t length = frame_length;
    other_start before{-1, 0, 0}; // from the frame sequence before the slot
    while (w->count <= MAX_BLOCKS) {
        const int64_t start = frame + length;
        if (start >= v.words)
            break;
        // Damaged words of a block can look like leader words too; a block
        // is followed by its frame sequence, a trailer is not.
        const frame_readings found = next_frame(v, start);
        const int64_t next = found.first.at;
        length = found.first.length;
        if (next < 0 && trailer_at(v, start)) {
            w->trailer = start;
            break;
        }
        slot &s = w->slots[w->count];
        s = slot{start, 0, false, before.start, before.cost, before.other_cost, -1, 0, 0};
        before = other_start{-1, 0, 0};
        if (next >= 0) {
            s.length = static_cast<int32_t>(next - start);
            s.frame_after = true;
            if (s.length < BLOCK_SYMBOLS - BLOCK_SLACK || s.length > BLOCK_SYMBOLS + BLOCK_SLACK)
                add_problem(res, problem_severity::warning, start, "block %d: %d words between frame sequences",
                            w->count + 1, s.length);
            frame = next;
            before = note_other_reading(&s, v, found);
        } else {
            const int64_t left = v.words - start;
            s.length = left < BLOCK_SYMBOLS ? static_cast<int32_t>(left) : BLOCK_SYMBOLS;
            s.frame_after = false;
            frame = start + BLOCK_SYMBOLS;
            length = FRAME_WORDS;
        }
        ++w->count;
        if (s.length < BLOCK_SYMBOLS && !s.frame_after)
            break; // the file ends inside this block
    }
}

int32_t vote_level(const stream_view &v, int64_t first)
{
    static const level_words expected = build_level_words();
    int32_t best = -1;
    int32_t best_distance = HEADER_DIGITS + 1;
    int32_t distance[LEVEL_COUNT];
    for (int32_t level = 0; level < LEVEL_COUNT; ++level) {
        distance[level] = level_distance(v, first, expected.word[level]);
        if (distance[level] < best_distance) {
            best_distance = distance[level];
            best = level;
        }
    }
    int32_t runner_up = HEADER_DIGITS + 1;
    for (int32_t level = 0; level < LEVEL_COUNT; ++level)
        if (level != best)
            runner_up = std::min(runner_up, distance[level]);
    return best_distance <= LEVEL_VOTE_DISTANCE && runner_up - best_distance >= LEVEL_VOTE_GAP ? best : -1;
}

// A slot followed by its frame sequence ended where the walk put it, and one
// cut by the end of the file starts where its words start. A slot whose
// frame sequence was not seen is trusted only when the next frame sequence
// found, or else the trailer's header words, stand exactly where they
// should: a word lost or inserted in it would otherwise go unnoticed, and
// since the outer code is cyclic its shifted words would decode as readily
// as the block itself. When the stream simply ends after it, nothing tells,
// and it is taken as it is.
bool slot_aligned(const walk_result &w, const stream_view &v, int32_t k, int32_t level)
{
    if (w.slots[k].frame_after || w.slots[k].length < BLOCK_SYMBOLS)
        return true;
    for (int32_t j = k + 1; j < w.count; ++j) {
        if (w.slots[j].frame_after)
            return w.slots[j].length == BLOCK_SYMBOLS;
        if (w.slots[j].length < BLOCK_SYMBOLS)
            return true;
    }
    if (w.trailer < 0)
        return true;
    const int32_t here = header_votes(v, w.trailer, level);
    for (int32_t shift = -BLOCK_SLACK; shift <= BLOCK_SLACK; ++shift)
        if (shift != 0 && header_votes(v, w.trailer + shift, level) > here)
            return false;
    return true;
}

} // namespace vantor::reader_detail
