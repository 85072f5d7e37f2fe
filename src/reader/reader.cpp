#include "reader/reader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "driver/run_state.h"
#include "gf307/outer_code.h"
#include "gf307/outer_decode.h"
#include "gf9/inner_code.h"
#include "gf9/inner_decode.h"
#include "gf9/nearest_symbol.h"
#include "stream/stream.h"

namespace vantor {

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
constexpr int32_t FRAME_SEARCH = 8; // words either side of where a frame should stand
// A word lost or inserted costs this many digits, whether in a block or in a
// frame sequence (see the slip repair below): as much as a word that
// differs in every digit, so that leaving a garbled word out as inserted
// never comes cheaper than reading it.
constexpr int32_t SLIP_COST = 8;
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
// The six header words name a level when their digit distance to that
// level's words is at most this and less than any other level's by
// LEVEL_VOTE_GAP. Two levels' header words differ in 33 digits or more,
// random words from all levels' in about 43.
constexpr int32_t LEVEL_VOTE_DISTANCE = 28;
constexpr int32_t LEVEL_VOTE_GAP = 6;
constexpr int32_t LEADER_WINDOW = 16;
constexpr int32_t LEADER_WINDOW_HITS = 6;
constexpr int32_t TRAILER_HITS = 8;   // leader words in the trailer that identify it
constexpr int32_t BLOCK_SLACK = 2;     // words lost or inserted that a slip repair handles
// What slip repair may spend on one stream, in parity symbols of the outer
// decodings it runs (a decoding costs about r). A word lost or inserted
// costs a few decodings of its block, two in one block up to a couple of
// thousand at the lowest level; slipped blocks beyond the budget are
// reported, not searched, so that a stream slipping everywhere stays quick.
constexpr int64_t SLIP_REPAIR_BUDGET = int64_t{16} << 20;
constexpr int32_t SLOT_NOT_SEARCHED = -2; // decode_slot: the slip repair budget is spent

// The inverse of symbol_word_table's info digits: a word's value divided by
// 6561 is its info digits, base 9.
struct symbol_maps {
    int16_t info_symbol[INFO_PLACE_WEIGHT]; // info digits (base 9, info[0] lowest) -> symbol, -1 for none
};

symbol_maps build_symbol_maps()
{
    symbol_maps m;
    for (int16_t &s : m.info_symbol)
        s = -1;
    for (int32_t s = 0; s < SYMBOL_COUNT; ++s)
        m.info_symbol[symbol_word_table[static_cast<size_t>(s)] / INFO_PLACE_WEIGHT] = static_cast<int16_t>(s);
    return m;
}

const symbol_maps &maps()
{
    static const symbol_maps m = build_symbol_maps();
    return m;
}

// The symbol of a word that needs no correction, else -1.
inline int32_t clean_symbol(const symbol_maps &m, uint32_t word)
{
    if (word > CHANNEL_WORD_MAX)
        return -1;
    const int32_t s = m.info_symbol[word / INFO_PLACE_WEIGHT];
    return s >= 0 && symbol_word_table[static_cast<size_t>(s)] == word ? s : -1;
}


int32_t digit_distance(uint32_t a, uint32_t b)
{
    if (a > CHANNEL_WORD_MAX || b > CHANNEL_WORD_MAX)
        return 8;
    int32_t d = 0;
    for (int32_t k = 0; k < 8; ++k) {
        d += a % 9 != b % 9;
        a /= 9;
        b /= 9;
    }
    return d;
}

// The words of one stream file and what the reader has learned about them.
struct stream_view {
    const uint8_t *bytes;
    int64_t words;
    uint32_t word(int64_t i) const { return load_word(bytes + WORD_BYTES * static_cast<size_t>(i)); }
    bool leader_like(int64_t i) const
    {
        return i >= 0 && i < words && digit_distance(word(i), LEADER_WORD) <= LEADER_WORD_DISTANCE;
    }
    // Digits in which the words at p differ from a frame sequence; 33 when
    // they pass the end, or as soon as the count exceeds `limit`.
    int32_t frame_distance(int64_t p, int32_t limit) const
    {
        if (p < 0 || p + FRAME_WORDS > words)
            return 8 * FRAME_WORDS + 1;
        const uint32_t expected[FRAME_WORDS] = {FRAME_WORD_4S, FRAME_WORD_7S, FRAME_WORD_7S, FRAME_WORD_4S};
        int32_t d = 0;
        for (int32_t k = 0; k < FRAME_WORDS && d <= limit; ++k)
            d += digit_distance(word(p + k), expected[k]);
        return d;
    }
    bool frame_at(int64_t p) const { return frame_distance(p, FRAME_DISTANCE) <= FRAME_DISTANCE; }
    // The least cost of reading the `count` words at p (3 or 5) as a frame
    // sequence that lost or gained words: digits differing in the words
    // matched, SLIP_COST for each word lost or left over.
    int32_t frame_edit_cost(int64_t p, int32_t count) const
    {
        if (p < 0 || p + count > words)
            return 8 * FRAME_WORDS + 1;
        const uint32_t expected[FRAME_WORDS] = {FRAME_WORD_4S, FRAME_WORD_7S, FRAME_WORD_7S, FRAME_WORD_4S};
        int32_t cost[FRAME_WORDS + 1][FRAME_WORDS + 2];
        for (int32_t i = 0; i <= FRAME_WORDS; ++i)
            for (int32_t j = 0; j <= count; ++j) {
                if (i == 0 || j == 0) {
                    cost[i][j] = (i + j) * SLIP_COST;
                    continue;
                }
                const int32_t match = cost[i - 1][j - 1] + digit_distance(word(p + j - 1), expected[i - 1]);
                cost[i][j] = std::min({match, cost[i - 1][j] + SLIP_COST, cost[i][j - 1] + SLIP_COST});
            }
        return cost[FRAME_WORDS][count];
    }
};

struct slot {
    int64_t start;  // first word
    int32_t length; // words up to the next frame sequence (or the end of the file)
    bool frame_after;
    // Where the frame sequence before or after the slot could be read another
    // way (a word of it lost or not), the slot's other start or length, -1
    // for none, and what each reading of that frame sequence costs in digits.
    int64_t other_start;
    int32_t start_cost;
    int32_t other_start_cost;
    int32_t other_length;
    int32_t end_cost;
    int32_t other_end_cost;
};

struct walk_result {
    slot slots[MAX_BLOCKS + 1];
    int32_t count;
    int64_t trailer; // first trailer word, -1 if not found
};

void add_problem(reader_result *res, int32_t severity, int64_t offset, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

void add_problem(reader_result *res, int32_t severity, int64_t offset, const char *format, ...)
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

// The first run of leader words: a window with several leader-like words,
// extended while more follow closely. Returns false when there is none.
bool find_leader(const stream_view &v, int64_t *start, int64_t *end)
{
    int32_t hits = 0;
    for (int64_t i = 0; i < v.words; ++i) {
        hits += v.leader_like(i);
        if (i >= LEADER_WINDOW)
            hits -= v.leader_like(i - LEADER_WINDOW);
        if (hits < LEADER_WINDOW_HITS)
            continue;
        int64_t first = i - LEADER_WINDOW + 1 < 0 ? 0 : i - LEADER_WINDOW + 1;
        while (!v.leader_like(first))
            ++first;
        int64_t last = first;
        for (int64_t j = first; j < v.words && j <= last + LEADER_WINDOW / 2; ++j)
            if (v.leader_like(j))
                last = j;
        *start = first;
        *end = last + 1;
        return true;
    }
    return false;
}

// The frame sequence within `reach` words of `expected` that matches best,
// or -1 when none comes within FRAME_NEAR_DISTANCE digits. With
// `shift_penalty`, one away from `expected` must match better by that many
// digits: under heavy damage the words beside a frame sequence sometimes
// look more like one than the damaged sequence itself, while a real slip
// leaves the expected place far off. *length receives its words: 4, or 3
// or 5 for a frame sequence that lost or gained a word itself (a block
// followed by one is whole; taken for a whole one a word early or late,
// it would look slipped at its end and the next block at its start).
struct frame_match {
    int64_t at;     // first word, -1 for none
    int32_t length; // words
    int32_t cost;   // digits off, with the penalties
};

frame_match find_frame_near(const stream_view &v, int64_t expected, int32_t reach, int32_t shift_penalty,
                            bool whole, bool edited)
{
    int64_t best = -1;
    int32_t best_cost = FRAME_NEAR_DISTANCE + 1;
    int32_t best_length = FRAME_WORDS;
    int32_t *length = &best_length;
    for (int32_t d = 0; d <= reach && best_cost > (d == 0 ? 0 : shift_penalty); ++d)
        for (const int64_t p : {expected - d, expected + d}) {
            const int32_t penalty = d == 0 ? 0 : shift_penalty;
            const int32_t limit = best_cost - penalty - 1; // worse than that cannot win
            if (limit < 0)
                continue;
            const int32_t distance = whole ? v.frame_distance(p, limit) : limit + 1;
            if (distance <= limit) {
                best = p;
                best_cost = distance + penalty;
                *length = FRAME_WORDS;
            }
            for (const int32_t count : {FRAME_WORDS - 1, FRAME_WORDS + 1}) {
                if (!edited || d > FRAME_EDIT_REACH)
                    break;
                const int32_t edited = v.frame_edit_cost(p, count) + FRAME_EDIT_PENALTY + penalty;
                if (edited < best_cost) {
                    best = p;
                    best_cost = edited;
                    *length = count;
                }
            }
        }
    return frame_match{best, best_length, best_cost};
}

// A frame sequence's own cost: the digits it differs in, and SLIP_COST for
// each word it lost or gained; no penalties for where it stands.
int32_t frame_cost(const stream_view &v, const frame_match &m)
{
    return m.length == FRAME_WORDS ? v.frame_distance(m.at, 8 * FRAME_WORDS) : v.frame_edit_cost(m.at, m.length);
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

frame_readings next_frame(const stream_view &v, int64_t start)
{
    const int64_t expected = start + BLOCK_SYMBOLS;
    const frame_match whole = find_frame_near(v, expected, FRAME_SEARCH, FRAME_SHIFT_PENALTY, true, false);
    const frame_match none{-1, FRAME_WORDS, 0};
    // A whole frame sequence this near leaves no reading with a word lost or
    // gained in the running, first or second: those cost SLIP_COST at least.
    if (whole.at >= 0 && whole.cost <= SLIP_COST && frame_cost(v, whole) < SLIP_COST - FRAME_OTHER_RANGE)
        return frame_readings{whole, none};
    const frame_match edited = find_frame_near(v, expected, FRAME_SEARCH, FRAME_SHIFT_PENALTY, false, true);
    if (edited.at < 0)
        return frame_readings{whole, none};
    if (whole.at < 0)
        return frame_readings{edited, none};
    const int64_t after_whole = whole.at + whole.length;
    const int64_t after_edited = edited.at + edited.length;
    const bool take_whole = after_whole == after_edited && edited.length < FRAME_WORDS
                                ? edited.cost > whole.cost - FRAME_EDIT_MARGIN
                                : whole.cost <= edited.cost;
    const frame_match &first = take_whole ? whole : edited;
    // The other reading: the cheapest by its own cost, near the expected
    // place, that ends the slot or starts the next one elsewhere. Only a
    // frame sequence whose words are nearly intact is read both ways: under
    // heavy damage, words a word early or late match about as well, and the
    // blocks beside them would read as their own rotations.
    // An unreadable word beside or in it tells nothing either way, and a
    // whole frame sequence needs no slip: then it is read one way only.
    for (int64_t i = first.at - 1; i <= first.at + first.length; ++i)
        if (i >= 0 && i < v.words && v.word(i) > CHANNEL_WORD_MAX)
            return frame_readings{first, none};
    const int32_t first_cost = frame_cost(v, first);
    const int32_t most = std::min(SLIP_COST + 2, first_cost + FRAME_OTHER_RANGE);
    frame_match other = none;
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
    return frame_readings{first, other};
}

int64_t find_first_frame(const stream_view &v, int64_t from)
{
    for (int64_t p = from < 0 ? 0 : from; p + FRAME_WORDS <= v.words; ++p)
        if (v.frame_at(p))
            return p;
    return -1;
}

bool trailer_at(const stream_view &v, int64_t start)
{
    int32_t hits = 0;
    for (int64_t i = start + HEADER_WORDS; i < start + HEADER_WORDS + TRAILER_LEADER_WORDS; ++i)
        hits += v.leader_like(i);
    return hits >= TRAILER_HITS;
}

// Follows the frame sequences from the one at `frame` (of `frame_length`
// words): each block slot runs from after a frame to the next one, normally
// 306 words.
void walk_frames(walk_result *w, const stream_view &v, int64_t frame, int32_t frame_length, reader_result *res)
{
    w->count = 0;
    w->trailer = -1;
    int32_t length = frame_length;
    int64_t other_start = -1; // from the frame sequence before the slot
    int32_t start_cost = 0;
    int32_t other_start_cost = 0;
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
        s.start = start;
        s.other_start = other_start;
        s.start_cost = start_cost;
        s.other_start_cost = other_start_cost;
        s.other_length = -1;
        s.end_cost = 0;
        s.other_end_cost = 0;
        other_start = -1;
        if (next >= 0) {
            s.length = static_cast<int32_t>(next - start);
            s.frame_after = true;
            if (s.length != BLOCK_SYMBOLS && (s.length < BLOCK_SYMBOLS - BLOCK_SLACK || s.length > BLOCK_SYMBOLS + BLOCK_SLACK))
                add_problem(res, PROBLEM_WARNING, start, "block %d: %d words between frame sequences", w->count + 1,
                            s.length);
            frame = next;
            const frame_match &other = found.other;
            if (other.at >= 0) {
                const int32_t cost = frame_cost(v, found.first);
                const int32_t other_cost = frame_cost(v, other);
                if (other.at != next) {
                    s.other_length = static_cast<int32_t>(other.at - start);
                    s.end_cost = cost;
                    s.other_end_cost = other_cost;
                }
                if (other.at + other.length != next + length) {
                    other_start = other.at + other.length;
                    start_cost = cost;
                    other_start_cost = other_cost;
                }
            }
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

// Whether six header words name `level`: the number of them that agree.
int32_t header_votes(const stream_view &v, int64_t first, int32_t level)
{
    int32_t votes = 0;
    for (int32_t k = 0; k < HEADER_WORDS; ++k) {
        const int64_t i = first + k;
        if (i < 0 || i >= v.words || v.word(i) > CHANNEL_WORD_MAX)
            continue;
        int32_t digits[8];
        unpack_word(digits, v.word(i));
        const int32_t changed = inner_decode(digits, 0, nullptr);
        if (changed < 0 || changed > 2)
            continue;
        const int32_t row = (k % 2 ? ROW_HEADER_B : ROW_HEADER_A) + 2 * level;
        bool same = true;
        for (int32_t d = 0; d < 4; ++d)
            same = same && digits[4 + d] == symbol_digit_table[row][d];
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
            int32_t info[4];
            int32_t check[4];
            copy_digit_row(info, ROW_HEADER_A + b + 2 * level);
            inner_encode(check, info);
            w.word[level][b] = pack_word(check, info);
        }
    return w;
}

// The level whose header words the six words at `first` are nearest to by
// digits, or -1 when none is near enough or clearly nearer than the rest.
// With `reach`, the six words may also stand up to that many words earlier
// or later (a header word lost or inserted).
int32_t vote_level(const stream_view &v, int64_t first, int32_t reach = 0)
{
    static const level_words expected = build_level_words();
    int32_t best = -1;
    int32_t best_distance = 8 * HEADER_WORDS + 1;
    int32_t level_distance[LEVEL_COUNT];
    for (int32_t level = 0; level < LEVEL_COUNT; ++level) {
        level_distance[level] = 8 * HEADER_WORDS + 1;
        for (int64_t at = first - reach; at <= first + reach; ++at) {
            int32_t distance = 0;
            for (int32_t k = 0; k < HEADER_WORDS; ++k) {
                const int64_t i = at + k;
                distance += i < 0 || i >= v.words ? 8 : digit_distance(v.word(i), expected.word[level][k % 2]);
            }
            level_distance[level] = std::min(level_distance[level], distance);
        }
        if (level_distance[level] < best_distance) {
            best_distance = level_distance[level];
            best = level;
        }
    }
    int32_t runner_up = 8 * HEADER_WORDS + 1;
    for (int32_t level = 0; level < LEVEL_COUNT; ++level)
        if (level != best)
            runner_up = std::min(runner_up, level_distance[level]);
    return best_distance <= LEVEL_VOTE_DISTANCE && runner_up - best_distance >= LEVEL_VOTE_GAP ? best : -1;
}

// Whether what follows slot k shows that the slot ended where the walk put
// it. A slot followed by its frame sequence did, and one cut by the end of
// the file starts where its words start. A slot whose frame sequence was not
// seen is trusted only when the next frame sequence found, or else the
// trailer's header words, stand exactly where they should: a word lost or
// inserted in it would otherwise go unnoticed, and since the outer code is
// cyclic its shifted words would decode as readily as the block itself. When
// the stream simply ends after it, nothing tells, and it is taken as it is.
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
    for (int32_t shift = -2; shift <= 2; ++shift)
        if (shift != 0 && header_votes(v, w.trailer + shift, level) > here)
            return false;
    return true;
}

// The soft decision: a word that is no clean symbol word goes to the
// nearest symbol codeword (for a data position, the nearest of the symbols
// a data position can hold), with the chance that it is the symbol sent as
// its reliability. Within two digits of a symbol codeword this is the inner
// decoder's own decision, so one search serves both.
constexpr double CLEAN_RELIABILITY = 2.0; // above every decision
constexpr double ERASE_BELOW = 0.5;       // a wrong symbol costs two erasures
constexpr int32_t GMD_MARGIN = 4;         // parity symbols a retry leaves unused
constexpr int32_t GMD_TRIES = 24;         // retries a block gets at most
constexpr int32_t GMD_FINE_STEPS = 8;     // f within this of the first choice is tried one by one

int32_t soft_symbol(uint32_t word, bool data_position, double lambda, int32_t *digits, double *reliability)
{
    *digits = 0;
    *reliability = -1.0;
    if (word > CHANNEL_WORD_MAX)
        return -1;
    int32_t d[8];
    unpack_word(d, word);
    symbol_decision decision{};
    nearest_symbol(&decision, d, data_position ? SYM_FILL + 1 : SYMBOL_COUNT);
    *digits = decision.distance;
    *reliability = decision_posterior(&decision, lambda);
    return decision.symbol;
}

// The weight ratio of decision_posterior for a block in which `clean` of
// `words` words needed no correction: a word is clean with probability
// (1 - p)^8, which gives the block's digit error rate p.
double block_lambda(int32_t clean, int32_t words)
{
    const double share = words > 0 && clean > 0 ? static_cast<double>(clean) / words : 1.0 / BLOCK_SYMBOLS;
    double p = 1.0 - std::pow(share, 1.0 / 8);
    p = p < 0.005 ? 0.005 : p;
    return p / (8.0 * (1.0 - p));
}

struct file_header {
    int32_t name_length;
    uint32_t size;
    uint8_t name[MAX_NAME_LENGTH + 1];
};

bool parse_header(file_header *h, const int32_t *block)
{
    if (block[305] != SYM_START || block[304] > MAX_NAME_LENGTH || block[303] > 255 || block[302] > 255)
        return false;
    h->name_length = block[304];
    h->size = static_cast<uint32_t>(block[303]) | static_cast<uint32_t>(block[302]) << 8;
    for (int32_t i = 0; i < h->name_length; ++i) {
        if (block[HEADER_NAME_FIRST - i] > 255)
            return false;
        h->name[i] = static_cast<uint8_t>(block[HEADER_NAME_FIRST - i]);
    }
    h->name[h->name_length] = 0;
    return block[HEADER_NAME_FIRST - h->name_length] == SYM_NAME_END;
}

// Where block k's data symbols go, in stream order (i = 0 is block[305]):
// those before first_byte_at belong to the file header, those from fill_at
// on are fill, and symbol i is file byte byte0 + i.
struct block_layout {
    int64_t byte0;
    int32_t first_byte_at;
    int32_t fill_at;
};

block_layout layout_of(int32_t k, int32_t r, const file_header &h)
{
    const int32_t per_block = BLOCK_SYMBOLS - r;
    const int64_t header_symbols = FILE_HEADER_FIXED + h.name_length;
    block_layout l{};
    l.byte0 = static_cast<int64_t>(k) * per_block - header_symbols;
    l.first_byte_at = l.byte0 < 0 ? static_cast<int32_t>(-l.byte0) : 0;
    const int64_t bytes_end = static_cast<int64_t>(h.size) - l.byte0;
    l.fill_at = bytes_end < per_block ? static_cast<int32_t>(bytes_end < l.first_byte_at ? l.first_byte_at : bytes_end)
                                      : per_block;
    return l;
}

// Whether a decoded block could have come from the encoder: its data
// positions hold bytes, SYM_START, SYM_NAME_END or SYM_FILL, never 259..306.
bool plausible_block(const int32_t *block, int32_t r)
{
    int32_t outside = 0;
    for (int32_t k = r; k < BLOCK_SYMBOLS; ++k)
        outside |= block[k] > SYM_FILL;
    return outside == 0;
}

// What a decoding must give to count as block `index` of the file: for the
// first block a file header, and for every block bytes where bytes belong
// and fill where fill belongs. `header` is the file's header once the first
// block is known; the first block is checked against its own.
struct block_context {
    int32_t index;
    int32_t r;
    const file_header *header;
};

bool block_fits(const int32_t *block, const block_context &ctx)
{
    if (!plausible_block(block, ctx.r))
        return false;
    file_header own;
    const file_header *h = ctx.header;
    if (ctx.index == 0) {
        if (!parse_header(&own, block))
            return false;
        h = &own;
    }
    if (h == nullptr)
        return true;
    const block_layout l = layout_of(ctx.index, ctx.r, *h);
    const int32_t per_block = BLOCK_SYMBOLS - ctx.r;
    int32_t wrong = 0;
    for (int32_t i = l.first_byte_at; i < l.fill_at; ++i)
        wrong |= block[BLOCK_SYMBOLS - 1 - i] > 255;
    for (int32_t i = l.fill_at; i < per_block; ++i)
        wrong |= block[BLOCK_SYMBOLS - 1 - i] != SYM_FILL;
    return wrong == 0;
}

// A block's outer decoding, accepted only with `margin` parity symbols to
// spare and a block that fits its place in the file; a block without
// erasures is first checked by recomputing its parity, the cheap path for
// clean blocks.
int32_t decode_block(int32_t *block, int32_t level, const int32_t *erasures, int32_t count,
                     outer_decode_report *rep, const block_context &ctx, int32_t margin = READER_DECODE_MARGIN)
{
    const int32_t r = LEVEL_PARITY[level];
    *rep = outer_decode_report{0, 0, 0};
    if (count > r - margin)
        return -1;
    if (count == 0) {
        int32_t parity[MAX_PARITY];
        outer_parity(parity, block + r, level, r / 2);
        if (memcmp(parity, block, sizeof(int32_t) * static_cast<size_t>(r)) == 0)
            return block_fits(block, ctx) ? 0 : -1;
    }
    int32_t trial[BLOCK_SYMBOLS];
    memcpy(trial, block, sizeof trial);
    if (outer_decode(trial, level, erasures, count, rep) != 0 || 2 * rep->errors + count > r - margin ||
        !block_fits(trial, ctx)) {
        *rep = outer_decode_report{0, 0, 0};
        return -1;
    }
    memcpy(block, trial, sizeof trial);
    return 0;
}

// The figures of a block decoded with positions erased[0..f) erased, of
// which `missing` had no word: digits[pos] is what the inner decision
// changed at a position.
void note_decoding(block_report *br, const outer_decode_report &rep, const int32_t *erased, int32_t f,
                   const int32_t *digits, int32_t missing)
{
    int32_t changed = 0;
    for (int32_t pos = 0; pos < BLOCK_SYMBOLS; ++pos)
        changed += digits[pos];
    for (int32_t j = 0; j < f; ++j)
        changed -= digits[erased[j]];
    br->digits_corrected = changed;
    br->words_erased = f - missing;
    br->outer_errors = rep.errors;
    br->outer_erasures = f;
}

int32_t retry_block(int32_t *block, block_report *br, int32_t level, const double *reliability, const int32_t *digits,
                    int32_t count, const int32_t *far, int32_t far_count, int32_t missing,
                    const block_context &ctx)
{
    const int32_t r = LEVEL_PARITY[level];
    outer_decode_report rep{};
    int32_t trial[BLOCK_SYMBOLS];
    // Some damage fits the digit error model badly: in a burst of random
    // words, many lie close enough to a symbol to pass for one. The
    // inner decoder's own choice of erasures comes next, unless it was the
    // first choice.
    bool same = far_count == count;
    for (int32_t j = 0; j < far_count && same; ++j)
        same = reliability[far[j]] < ERASE_BELOW;
    if (!same) {
        memcpy(trial, block, sizeof trial);
        for (int32_t j = 0; j < far_count; ++j)
            trial[far[j]] = 0;
        if (decode_block(trial, level, far, far_count, &rep, ctx) == 0) {
            memcpy(block, trial, sizeof trial);
            note_decoding(br, rep, far, far_count, digits, missing);
            return 0;
        }
    }
    // Generalised minimum distance: erase the f least reliable symbols
    // for f around the first choice, one more or fewer at a time (the
    // cost 2 errors + erasures changes parity with f, so steps of one
    // find a block that fits exactly), then two at a time further out;
    // keep the first decoding that holds up. Words with no symbol stay
    // erased. Every try is one more chance to land on a wrong codeword,
    // so these keep a wider margin.
    int32_t order[BLOCK_SYMBOLS];
    for (int32_t pos = 0; pos < BLOCK_SYMBOLS; ++pos)
        order[pos] = pos;
    std::stable_sort(order, order + BLOCK_SYMBOLS,
                     [&](int32_t x, int32_t y) { return reliability[x] < reliability[y]; });
    int32_t unsettled = 0;
    while (unsettled < BLOCK_SYMBOLS && reliability[order[unsettled]] < 0.0)
        ++unsettled;
    int32_t trial_erasures[BLOCK_SYMBOLS];
    const int32_t most = r - GMD_MARGIN;
    int32_t tries = 0;
    for (int32_t step = 1; tries < GMD_TRIES && (count + step <= most || count - step >= unsettled);
         step += step < GMD_FINE_STEPS ? 1 : 2)
        for (const int32_t f : {count + step, count - step}) {
            if (f < unsettled || f > most || tries >= GMD_TRIES)
                continue;
            ++tries;
            memcpy(trial, block, sizeof trial);
            for (int32_t j = 0; j < f; ++j) {
                trial_erasures[j] = order[j];
                trial[order[j]] = 0;
            }
            if (decode_block(trial, level, trial_erasures, f, &rep, ctx, GMD_MARGIN) == 0) {
                memcpy(block, trial, sizeof trial);
                note_decoding(br, rep, trial_erasures, f, digits, missing);
                return 0;
            }
        }
    return -1;
}

// ---- Slips: words lost or inserted inside a block ----
//
// A slot of 304 to 308 words between two frame sequences has lost or gained
// words. Each way of placing its words into the block's 306 positions (a
// candidate: no slip, a gap where a word was lost, a word skipped as
// inserted, or two of these) gives a decoding. The outer code is cyclic, so
// a block's rotations are codewords too, and words shifted by a slip near a
// block's end decode as readily to a rotation as to the block itself. The
// candidates are therefore weighed against each other: the decoded block
// that lies nearest the received words, counting every lost or inserted
// word as SLIP_COST digits, is kept when it is nearer by SLIP_MARGIN digits
// than every other block some admitted candidate decodes to; candidates that
// give the same block do not compete.
//
// Decoding every candidate would take hundreds of thousands of decodings for
// two slips. Instead a few candidates spread over the block are decoded (a
// candidate a few words from the true one decodes too, correcting the words
// in between), and every candidate is then measured against each block
// found, and against its rotations, from running sums over the words: a
// candidate is admitted for a block exactly when 2 errors + erasures against
// it stay within r - READER_DECODE_MARGIN, which is when the decoder would
// return that block for it.

constexpr int32_t SLIP_MARGIN = 3; // digits by which the kept block must be nearest
constexpr int32_t SLIP_END_REACH = 2; // words at either end where corrections suggest a rotation
constexpr int32_t SLOT_MAX_WORDS = BLOCK_SYMBOLS + 2;
constexpr int32_t SLOT_MIN_WORDS = BLOCK_SYMBOLS - 2;
constexpr int32_t SLIP_MAX_BLOCKS = 16;   // blocks a slot's candidates are weighed for
constexpr int32_t SLIP_MAX_SEEDS = 2048;  // decodings a two-slip search may take in one slot
constexpr int32_t SLOT_AMBIGUOUS = -3;    // decode_slot: two placements give different blocks
constexpr int32_t SLIP_GAP = -1;          // a position without a word: one was lost
constexpr int32_t SLIP_SKIP = 1;          // a word left out: it was inserted

// The eight digits of a word, one to a byte, so that counting differing
// digits takes a few instructions; a word that is no channel word differs
// from every codeword in all eight.
uint64_t digit_bytes(uint32_t word)
{
    if (word > CHANNEL_WORD_MAX)
        return 0x0F0F0F0F0F0F0F0FULL;
    uint64_t b = 0;
    for (int32_t k = 0; k < 8; ++k) {
        b |= static_cast<uint64_t>(word % 9) << (8 * k);
        word /= 9;
    }
    return b;
}

inline int32_t byte_distance(uint64_t a, uint64_t b)
{
    uint64_t x = a ^ b;
    x |= x >> 4;
    x |= x >> 2;
    x |= x >> 1;
    return static_cast<int32_t>(((x & 0x0101010101010101ULL) * 0x0101010101010101ULL) >> 56); // bytes set, summed
}

const std::array<uint64_t, SYMBOL_COUNT> &symbol_digit_bytes()
{
    static const std::array<uint64_t, SYMBOL_COUNT> table = [] {
        std::array<uint64_t, SYMBOL_COUNT> t{};
        for (int32_t s = 0; s < SYMBOL_COUNT; ++s)
            t[static_cast<size_t>(s)] = digit_bytes(symbol_word_table[static_cast<size_t>(s)]);
        return t;
    }();
    return table;
}

// The first choice for a word at a data or a parity position (a data
// position holds only symbols 0..258).
struct word_choice {
    int32_t symbol; // -1: none
    int32_t digits; // digits the decision changed
    bool erased;    // left to the outer decoder as an erasure
};

// The words of one slot, with their first choices worked out as needed.
struct slot_words {
    int32_t n;
    int32_t r;
    bool strict;
    double lambda;
    uint32_t word[SLOT_MAX_WORDS];
    uint64_t bytes[SLOT_MAX_WORDS];
    int32_t clean[SLOT_MAX_WORDS];
    word_choice choice[2][SLOT_MAX_WORDS];
    bool known[2][SLOT_MAX_WORDS];
};

void load_slot_words(slot_words *w, const stream_view &v, const slot &s, int32_t r, bool strict)
{
    const symbol_maps &m = maps();
    w->n = s.length < SLOT_MAX_WORDS ? s.length : SLOT_MAX_WORDS;
    w->r = r;
    w->strict = strict;
    int32_t clean = 0;
    for (int32_t i = 0; i < w->n; ++i) {
        w->word[i] = v.word(s.start + i);
        w->bytes[i] = digit_bytes(w->word[i]);
        w->clean[i] = clean_symbol(m, w->word[i]);
        clean += w->clean[i] >= 0;
        w->known[0][i] = false;
        w->known[1][i] = false;
    }
    w->lambda = block_lambda(clean, w->n);
}

const word_choice &choice_at(slot_words *w, int32_t i, bool data_position)
{
    word_choice &c = w->choice[data_position][i];
    if (w->known[data_position][i])
        return c;
    w->known[data_position][i] = true;
    if (w->clean[i] >= 0) {
        c = word_choice{w->clean[i], 0, false};
        return c;
    }
    int32_t digits = 0;
    double reliability = CLEAN_RELIABILITY;
    const int32_t symbol = w->strict ? word_symbol(w->word[i], &digits)
                                     : soft_symbol(w->word[i], data_position, w->lambda, &digits, &reliability);
    c = word_choice{symbol, symbol < 0 ? 0 : digits, symbol < 0 || reliability < ERASE_BELOW};
    return c;
}

// Up to two slips, in stream order (k = 0 is block[305]); a skip at k leaves
// out the word that would stand at k, a gap at k leaves position k without a
// word. A skip at BLOCK_SYMBOLS leaves out a word after the last position.
struct slip_candidate {
    int32_t count;
    int32_t at[2];
    int32_t kind[2];
};

// The first choices a candidate places at each position.
void placed_choices(const word_choice **out, slot_words *w, const slip_candidate &c)
{
    int32_t i = 0;
    int32_t j = 0;
    for (int32_t k = 0; k < BLOCK_SYMBOLS; ++k) {
        const int32_t pos = BLOCK_SYMBOLS - 1 - k;
        bool gap = false;
        for (; j < c.count && c.at[j] == k; ++j) {
            if (c.kind[j] == SLIP_SKIP)
                ++i;
            else
                gap = true;
        }
        if (gap || i >= w->n) {
            out[k] = nullptr;
            continue;
        }
        out[k] = &choice_at(w, i++, pos >= w->r);
    }
}

// Lays the slot's words out as the candidate says; positions without a word,
// and words whose first choice is an erasure, are erased.
int32_t assemble(int32_t *block, int32_t *erasures, slot_words *w, const slip_candidate &c)
{
    const word_choice *placed[BLOCK_SYMBOLS];
    placed_choices(placed, w, c);
    int32_t count = 0;
    for (int32_t k = 0; k < BLOCK_SYMBOLS; ++k) {
        const int32_t pos = BLOCK_SYMBOLS - 1 - k;
        const bool erased = placed[k] == nullptr || placed[k]->erased;
        block[pos] = erased ? 0 : placed[k]->symbol;
        if (erased)
            erasures[count++] = pos;
    }
    return count;
}

// What a candidate costs against one block: errors (words whose first
// choice is another symbol), erasures, the digit distance from the received
// words, and the digits the inner decision corrected in words that agree.
struct tally {
    int32_t errors;
    int32_t erasures;
    int32_t distance;
    int32_t corrected;
};

inline tally operator+(tally a, tally b)
{
    return tally{a.errors + b.errors, a.erasures + b.erasures, a.distance + b.distance, a.corrected + b.corrected};
}

inline tally operator-(tally a, tally b)
{
    return tally{a.errors - b.errors, a.erasures - b.erasures, a.distance - b.distance, a.corrected - b.corrected};
}

// Running sums over positions k = 0.. with word k + offset at position k.
struct position_sums {
    tally upto[BLOCK_SYMBOLS + 1];
};

void sum_positions(position_sums *p, slot_words *w, const int32_t *block, int32_t offset)
{
    const auto &symbol_bytes = symbol_digit_bytes();
    tally t{};
    p->upto[0] = t;
    for (int32_t k = 0; k < BLOCK_SYMBOLS; ++k) {
        const int32_t pos = BLOCK_SYMBOLS - 1 - k;
        const int32_t i = k + offset;
        if (i < 0 || i >= w->n) {
            t.erasures += 1;
            t.distance += 8;
        } else {
            const word_choice &ch = choice_at(w, i, pos >= w->r);
            const int32_t want = block[pos];
            if (ch.erased)
                t.erasures += 1;
            else if (ch.symbol != want)
                t.errors += 1;
            else
                t.corrected += ch.digits;
            t.distance += byte_distance(w->bytes[i], symbol_bytes[static_cast<size_t>(want)]);
        }
        p->upto[k + 1] = t;
    }
}

// The sums of each offset -2..2 that a slot's candidates use.
struct offset_sums {
    const position_sums *by_offset[5];
    tally range(int32_t offset, int32_t from, int32_t to) const
    {
        if (to <= from)
            return tally{};
        const position_sums &p = *by_offset[offset + 2];
        return p.upto[to] - p.upto[from];
    }
};

tally candidate_tally(const offset_sums &s, const slip_candidate &c)
{
    tally t{};
    int32_t offset = 0;
    int32_t k = 0;
    for (int32_t j = 0; j < c.count; ++j) {
        t = t + s.range(offset, k, c.at[j]);
        t.distance += SLIP_COST;
        if (c.kind[j] == SLIP_GAP) {
            t.erasures += 1;
            k = c.at[j] + 1;
            offset -= 1;
        } else {
            k = c.at[j];
            offset += 1;
        }
    }
    return t + s.range(offset, k, BLOCK_SYMBOLS);
}

// Seeds: the candidates actually decoded, spaced `step` apart along each
// slip's position.
template <typename F> void for_each_seed(int32_t n, int32_t step, F &&f)
{
    int32_t grid[BLOCK_SYMBOLS + 1];
    int32_t points = 0;
    for (int32_t p = step / 2;; p += step) {
        grid[points++] = p < BLOCK_SYMBOLS ? p : BLOCK_SYMBOLS - 1;
        if (p >= BLOCK_SYMBOLS - 1)
            break;
    }
    const int32_t gap_kind = n < BLOCK_SYMBOLS ? SLIP_GAP : SLIP_SKIP;
    if (n == BLOCK_SYMBOLS - 1 || n == BLOCK_SYMBOLS + 1) {
        for (int32_t j = 0; j < points; ++j)
            f(slip_candidate{1, {grid[j], 0}, {gap_kind, 0}});
        return;
    }
    for (int32_t j = 0; j < points; ++j)
        for (int32_t l = 0; l < points; ++l) {
            const int32_t a = grid[j];
            const int32_t b = grid[l];
            if (n != BLOCK_SYMBOLS) {
                if (a < b)
                    f(slip_candidate{2, {a, b}, {gap_kind, gap_kind}});
            } else if (a < b) {
                f(slip_candidate{2, {a, b}, {SLIP_GAP, SLIP_SKIP}});
                f(slip_candidate{2, {a, b}, {SLIP_SKIP, SLIP_GAP}});
            }
        }
}

int32_t seed_count(int32_t n, int32_t step)
{
    int32_t count = 0;
    for_each_seed(n, step, [&](const slip_candidate &) { ++count; });
    return count;
}

// The block rotated by `by` positions: out[pos] = block[pos + by], cyclically.
void rotate_block(int32_t *out, const int32_t *block, int32_t by)
{
    for (int32_t pos = 0; pos < BLOCK_SYMBOLS; ++pos)
        out[pos] = block[((pos + by) % BLOCK_SYMBOLS + BLOCK_SYMBOLS) % BLOCK_SYMBOLS];
}

// The blocks a slot's candidates are weighed for.
struct block_choice {
    int32_t block[BLOCK_SYMBOLS];
    bool laid;          // the decoding of the words as they stand, which may have taken retries
    bool admitted;      // some candidate is admitted for it
    tally best;         // its nearest admitted candidate
    slip_candidate how; // which one
};

struct slip_search {
    block_choice found[SLIP_MAX_BLOCKS];
    int32_t count;
};

bool add_block(slip_search *s, const int32_t *block, bool laid)
{
    for (int32_t j = 0; j < s->count; ++j)
        if (memcmp(s->found[j].block, block, sizeof s->found[j].block) == 0)
            return false;
    if (s->count >= SLIP_MAX_BLOCKS)
        return false;
    block_choice &b = s->found[s->count++];
    memcpy(b.block, block, sizeof b.block);
    b.laid = laid;
    b.admitted = false;
    return true;
}

// Keeps candidate c for block b if it is admitted and nearer than the
// nearest so far.
void consider(block_choice *b, const slip_candidate &c, const tally &t, int32_t limit)
{
    const bool laid_as_is = b->laid && c.count == 0; // decoded, if need be with retries
    if (!laid_as_is && 2 * t.errors + t.erasures > limit)
        return;
    if (!b->admitted || t.distance < b->best.distance) {
        b->admitted = true;
        b->best = t;
        b->how = c;
    }
}

inline int32_t cost(const tally &t) { return 2 * t.errors + t.erasures; }

// Every candidate with a `first` slip at k1 and a `second` at k2 > k1 (k2 >=
// k1 for two skips); with `end_reach`, only those with the first slip among
// the block's first end_reach places and the second among its last. The words before the first slip and after the second
// cost more the further the slips are from the ends, so the search stops
// where they alone exceed the limit.
void weigh_two(block_choice *b, const offset_sums &s, int32_t first, int32_t second, int32_t limit, int32_t end_reach)
{
    const int32_t last1 = end_reach > 0 ? end_reach - 1 : first == SLIP_GAP ? BLOCK_SYMBOLS - 1 : BLOCK_SYMBOLS;
    const int32_t last2 = second == SLIP_GAP ? BLOCK_SYMBOLS - 1 : BLOCK_SYMBOLS;
    const int32_t least2 = end_reach > 0 ? last2 - end_reach + 1 : 0;
    const int32_t o1 = first;
    const int32_t o2 = first + second;
    for (int32_t k1 = 0; k1 <= last1; ++k1) {
        const tally before = s.range(0, 0, k1);
        if (cost(before) > limit)
            break;
        const int32_t from1 = first == SLIP_GAP ? k1 + 1 : k1;
        const int32_t lowest = std::max(least2, first == SLIP_SKIP && second == SLIP_SKIP ? k1 : k1 + 1);
        for (int32_t k2 = last2; k2 >= lowest; --k2) {
            const int32_t from2 = second == SLIP_GAP ? k2 + 1 : k2;
            const tally after = s.range(o2, from2, BLOCK_SYMBOLS);
            if (cost(after) > limit)
                break;
            tally t = before + s.range(o1, from1, k2) + after;
            t.distance += 2 * SLIP_COST;
            t.erasures += (first == SLIP_GAP) + (second == SLIP_GAP);
            consider(b, slip_candidate{2, {k1, k2}, {first, second}}, t, limit);
        }
    }
}

// Measures every candidate of the slot against block b: for n words, one gap
// (305), one skip (307), two gaps (304), two skips (308), and for 306 words
// none, or a gap and a skip in either order.
void weigh(block_choice *b, slot_words *w, int32_t limit, int32_t end_reach)
{
    position_sums sums[5];
    offset_sums s{};
    const int32_t n = w->n;
    for (int32_t o = -2; o <= 2; ++o) {
        const bool used = n < BLOCK_SYMBOLS   ? o <= 0 && o >= n - BLOCK_SYMBOLS
                          : n > BLOCK_SYMBOLS ? o >= 0 && o <= n - BLOCK_SYMBOLS
                                              : o >= -1 && o <= 1;
        if (used)
            sum_positions(&sums[o + 2], w, b->block, o);
        s.by_offset[o + 2] = &sums[o + 2];
    }
    switch (n) {
    case BLOCK_SYMBOLS - 1:
    case BLOCK_SYMBOLS + 1: {
        const int32_t kind = n < BLOCK_SYMBOLS ? SLIP_GAP : SLIP_SKIP;
        for (int32_t k = 0; k <= (kind == SLIP_GAP ? BLOCK_SYMBOLS - 1 : BLOCK_SYMBOLS); ++k) {
            const slip_candidate c{1, {k, 0}, {kind, 0}};
            consider(b, c, candidate_tally(s, c), limit);
        }
        break;
    }
    case BLOCK_SYMBOLS - 2:
        weigh_two(b, s, SLIP_GAP, SLIP_GAP, limit, 0);
        break;
    case BLOCK_SYMBOLS + 2:
        weigh_two(b, s, SLIP_SKIP, SLIP_SKIP, limit, 0);
        break;
    default: {
        const slip_candidate none{0, {0, 0}, {0, 0}};
        consider(b, none, candidate_tally(s, none), limit);
        weigh_two(b, s, SLIP_GAP, SLIP_SKIP, limit, end_reach);
        weigh_two(b, s, SLIP_SKIP, SLIP_GAP, limit, end_reach);
        break;
    }
    }
}

// Whether the decoding of the words as laid (first choices first[]) had to
// correct or fill a word within SLIP_END_REACH of either end of the block.
// Words shifted by slips near the ends, or a slot that starts or ends a word
// off, decode to the block's rotation with corrections there; such a
// decoding is weighed against the placements that give the rotations.
// Whether a placement leaves words out of line: among any SHIFT_WINDOW
// positions in a row, SHIFT_RUN or more whose first choice is not the
// block's symbol there but is the symbol one or two positions away. Damage
// makes a wrong symbol, rarely the neighbour's (at a third of the digits
// wrong, about one block in a million has three such in four places, one in
// a thousand million four in five); words shifted by a slip that the
// placement does not account for make the neighbour's symbol one after
// another. choice[k] is the first choice for the word at position k (stream
// order), null where there is none.
constexpr int32_t SHIFT_WINDOW = 5;
constexpr int32_t SHIFT_RUN = 4;
constexpr int32_t SLIP_END_WINDOW = SHIFT_RUN + 1; // where slips can hide in a decoding with no words out of line

bool out_of_line(const word_choice *const *choice, const int32_t *block)
{
    int32_t recent[SHIFT_WINDOW] = {};
    int32_t marked = 0;
    for (int32_t k = 0; k < BLOCK_SYMBOLS; ++k) {
        const int32_t pos = BLOCK_SYMBOLS - 1 - k;
        const word_choice *ch = choice[k];
        bool shifted = false;
        if (ch != nullptr && !ch->erased && ch->symbol != block[pos])
            for (const int32_t by : {-2, -1, 1, 2}) {
                const int32_t q = pos + by;
                shifted = shifted || (q >= 0 && q < BLOCK_SYMBOLS && block[q] == ch->symbol);
            }
        marked += shifted - recent[k % SHIFT_WINDOW];
        recent[k % SHIFT_WINDOW] = shifted;
        if (marked >= SHIFT_RUN)
            return true;
    }
    return false;
}


bool corrected_at_an_end(const word_choice *first, const int32_t *block)
{
    bool corrected = false;
    for (int32_t j = 0; j < SLIP_END_REACH; ++j)
        for (const int32_t k : {j, BLOCK_SYMBOLS - 1 - j}) {
            const word_choice &ch = first[k];
            corrected = corrected || ch.erased || ch.symbol != block[BLOCK_SYMBOLS - 1 - k];
        }
    return corrected;
}

// What one reading of a slot gives: the blocks some placement of its words
// is admitted for, nearest first, with their digit distances and figures.
constexpr int32_t READING_KEEP = 3;

struct slot_reading {
    int32_t count;
    int32_t distance[READING_KEEP];
    int32_t block[READING_KEEP][BLOCK_SYMBOLS];
    block_report report[READING_KEEP];
    bool out_of_line[READING_KEEP]; // its placement leaves words out of line
};

// Adds a block to a reading, keeping the nearest distance for a block seen
// before and the READING_KEEP nearest blocks.
void keep_block(slot_reading *r, const int32_t *block, int32_t distance, const block_report &report,
                bool out_of_line_words)
{
    int32_t at = -1;
    for (int32_t j = 0; j < r->count && at < 0; ++j)
        if (memcmp(r->block[j], block, sizeof r->block[j]) == 0)
            at = j;
    if (at >= 0) {
        if (distance >= r->distance[at])
            return;
        for (int32_t j = at; j + 1 < r->count; ++j) { // taken out, put back in its place below
            r->distance[j] = r->distance[j + 1];
            memcpy(r->block[j], r->block[j + 1], sizeof r->block[j]);
            r->report[j] = r->report[j + 1];
            r->out_of_line[j] = r->out_of_line[j + 1];
        }
        --r->count;
    }
    int32_t j = r->count < READING_KEEP ? r->count : READING_KEEP - 1;
    if (r->count == READING_KEEP && distance >= r->distance[j])
        return;
    for (; j > 0 && r->distance[j - 1] > distance; --j) {
        r->distance[j] = r->distance[j - 1];
        memcpy(r->block[j], r->block[j - 1], sizeof r->block[j]);
        r->report[j] = r->report[j - 1];
        r->out_of_line[j] = r->out_of_line[j - 1];
    }
    r->distance[j] = distance;
    memcpy(r->block[j], block, sizeof r->block[j]);
    r->report[j] = report;
    r->out_of_line[j] = out_of_line_words;
    if (r->count < READING_KEEP)
        ++r->count;
}

// Searches a slot for the placement of its words: `laid` is the decoding of
// the words as they stand (a slot of 306 words) with its figures, or null;
// with `end_reach`, a gap and a skip are placed only that near the ends.
// Every block admitted goes into *out. Returns 0, -1 when no placement
// decodes, SLOT_NOT_SEARCHED when the stream's budget cannot pay for the
// search.
int32_t search_slips(slot_reading *out, slot_words *w, int32_t level, int64_t *slip_budget, const block_context &ctx,
                     const int32_t *laid, const block_report &laid_report, int32_t end_reach)
{
    const int32_t r = LEVEL_PARITY[level];
    const int32_t n = w->n;
    const int32_t two = n == BLOCK_SYMBOLS ? 2 : std::abs(n - BLOCK_SYMBOLS); // slips per candidate
    static thread_local slip_search s;
    s.count = 0;
    if (laid != nullptr) {
        add_block(&s, laid, true);
    } else {
        // The spacing of the seeds: a seed within step/2 of the true place of
        // each slip has at most about step/2 words shifted for one slip, step
        // for two, which leaves a half or a third of what the decoding may
        // correct to other damage. The first block found ends the search:
        // the other placements are then weighed against it and its
        // rotations without decoding, and a seed that decoded to yet another
        // block would be a miscorrection of the outer code.
        // A slot of 306 words that fails to decode is mostly just damaged:
        // it is searched for a lost and an inserted word only when most of
        // its words are clean, as the words shifted by slips are.
        if (n == BLOCK_SYMBOLS) {
            int32_t unclean = 0;
            for (int32_t i = 0; i < n; ++i)
                unclean += w->clean[i] < 0;
            if (unclean > r / 2)
                return -1;
        }
        int32_t erased = 0;
        for (int32_t i = 0; i < n; ++i)
            erased += choice_at(w, i, BLOCK_SYMBOLS - 1 - i >= r).erased;
        const int32_t margin = two == 1 ? READER_DECODE_MARGIN : GMD_MARGIN;
        const int32_t correctable = (r - margin - erased - two) / 2;
        if (correctable < 1)
            return -1;
        const int32_t step = two == 1 ? correctable : (2 * correctable + 2) / 3;
        const int32_t seeds = seed_count(n, step);
        if (seeds > SLIP_MAX_SEEDS)
            return -1;
        const int64_t cost = int64_t{seeds} * r;
        if (*slip_budget < cost)
            return SLOT_NOT_SEARCHED;
        *slip_budget -= cost;
        int32_t trial[BLOCK_SYMBOLS];
        int32_t erasures[BLOCK_SYMBOLS];
        outer_decode_report rep{};
        const auto try_seed = [&](const slip_candidate &c) {
            if (s.count > 0)
                return;
            const int32_t count = assemble(trial, erasures, w, c);
            if (decode_block(trial, level, erasures, count, &rep, ctx, margin) == 0)
                add_block(&s, trial, false);
        };
        for_each_seed(n, step, try_seed);
        // One slip with heavy damage besides: every place, when the stream can pay for it.
        if (s.count == 0 && two == 1 && step > 1 && *slip_budget >= int64_t{n + 1} * r) {
            *slip_budget -= int64_t{n + 1} * r;
            for_each_seed(n, 1, try_seed);
        }
        if (s.count == 0)
            return -1;
    }
    // A block's rotations by one (and by two, for two slips of a kind) are
    // what shifted words decode to.
    const int32_t reach = n == BLOCK_SYMBOLS ? 1 : two;
    const int32_t decoded = s.count;
    for (int32_t j = 0; j < decoded; ++j)
        for (int32_t by = -reach; by <= reach; ++by) {
            if (by == 0)
                continue;
            int32_t turned[BLOCK_SYMBOLS];
            rotate_block(turned, s.found[j].block, by);
            if (block_fits(turned, ctx))
                add_block(&s, turned, false);
        }
    const int32_t limit = r - READER_DECODE_MARGIN;
    int32_t admitted = 0;
    for (int32_t j = 0; j < s.count; ++j) {
        block_choice &b = s.found[j];
        weigh(&b, w, limit, end_reach);
        if (!b.admitted)
            continue;
        ++admitted;
        block_report br = laid_report;
        if (!b.laid || b.how.count > 0) {
            int32_t lost = 0;
            for (int32_t e = 0; e < b.how.count; ++e)
                lost += b.how.kind[e] == SLIP_GAP;
            br.words_lost = lost;
            br.words_inserted = b.how.count - lost;
            br.slip = br.words_inserted - br.words_lost;
            br.digits_corrected = b.best.corrected;
            br.words_erased = b.best.erasures - lost;
            br.outer_errors = b.best.errors;
            br.outer_erasures = b.best.erasures;
        }
        const word_choice *placed[BLOCK_SYMBOLS];
        placed_choices(placed, w, b.how);
        keep_block(out, b.block, b.best.distance, br, out_of_line(placed, b.block));
    }
    return admitted > 0 ? 0 : -1;
}

// The digits in which a slot's words differ from a block's, laid as they
// stand; positions without a word count 8.
int32_t laid_distance(const stream_view &v, const slot &s, const int32_t *block)
{
    const auto &symbol_bytes = symbol_digit_bytes();
    int32_t d = 0;
    for (int32_t i = 0; i < BLOCK_SYMBOLS; ++i)
        d += i < s.length ? byte_distance(digit_bytes(v.word(s.start + i)),
                                          symbol_bytes[static_cast<size_t>(block[BLOCK_SYMBOLS - 1 - i])])
                          : 8;
    return d;
}

// Decodes the words of a slot as they stand, laid into positions 305
// downward; positions without a word (the stream ends inside the slot) are
// erased. first[i] receives the first choice for word i at the position it
// was laid into, unless every word was clean, the block decoded without a
// correction and `need_first` is false.
int32_t decode_as_laid(int32_t *block, block_report *br, const stream_view &v, const slot &s, int32_t level,
                       bool strict, const block_context &ctx, word_choice *first, bool need_first)
{
    const int32_t r = LEVEL_PARITY[level];
    int32_t erasures[BLOCK_SYMBOLS];
    outer_decode_report rep{};
    const int32_t n = s.length < BLOCK_SYMBOLS ? s.length : BLOCK_SYMBOLS;
    const symbol_maps &m = maps();
    // Most blocks hold clean words only: no erasures, no soft decisions.
    int32_t clean = 0;
    while (clean < n) {
        const int32_t symbol = clean_symbol(m, v.word(s.start + clean));
        if (symbol < 0)
            break;
        block[BLOCK_SYMBOLS - 1 - clean] = symbol;
        ++clean;
    }
    if (clean == BLOCK_SYMBOLS) {
        const int32_t got = decode_block(block, level, erasures, 0, &rep, ctx);
        br->outer_errors = rep.errors;
        if (got == 0 && rep.errors == 0 && !need_first)
            return 0; // every word the block's own; no first choices needed
        for (int32_t i = 0; i < BLOCK_SYMBOLS; ++i)
            first[i] = word_choice{clean_symbol(m, v.word(s.start + i)), 0, false};
        return got;
    }
    double reliability[BLOCK_SYMBOLS];
    for (int32_t i = clean; i < BLOCK_SYMBOLS; ++i) {
        const int32_t pos = BLOCK_SYMBOLS - 1 - i;
        block[pos] = i < n ? clean_symbol(m, v.word(s.start + i)) : -1;
        clean += block[pos] >= 0;
    }
    const double lambda = block_lambda(clean, n);
    const int32_t missing = BLOCK_SYMBOLS - n;
    int32_t digits[BLOCK_SYMBOLS] = {};
    int32_t count = 0;
    int32_t far_count = 0; // words the inner decoder alone could not settle
    int32_t far[BLOCK_SYMBOLS];
    for (int32_t pos = BLOCK_SYMBOLS - 1; pos >= 0; --pos) {
        const int32_t i = BLOCK_SYMBOLS - 1 - pos;
        reliability[pos] = CLEAN_RELIABILITY;
        if (block[pos] >= 0) {
            first[i] = word_choice{block[pos], 0, false};
            continue;
        }
        int32_t symbol = -1;
        if (i < n) {
            const uint32_t word = v.word(s.start + i);
            if (strict)
                symbol = word_symbol(word, &digits[pos]);
            else
                symbol = soft_symbol(word, pos >= r, lambda, &digits[pos], &reliability[pos]);
        } else {
            reliability[pos] = -1.0;
        }
        if (symbol < 0)
            digits[pos] = 0;
        block[pos] = symbol < 0 ? 0 : symbol;
        if (symbol < 0 || digits[pos] > 2)
            far[far_count++] = pos;
        if (symbol < 0 || reliability[pos] < ERASE_BELOW)
            erasures[count++] = pos;
        first[i] = word_choice{symbol, digits[pos], symbol < 0 || reliability[pos] < ERASE_BELOW};
    }
    // A failed block reports its first choice of words, no outer figures.
    note_decoding(br, outer_decode_report{0, 0, 0}, erasures, count, digits, missing);
    br->outer_erasures = 0;
    if (decode_block(block, level, erasures, count, &rep, ctx) == 0) {
        note_decoding(br, rep, erasures, count, digits, missing);
        return 0;
    }
    if (strict)
        return -1;
    return retry_block(block, br, level, reliability, digits, count, far, far_count, missing, ctx);
}

// Reads one block slot at a level as block ctx.index of the file into *out.
// A slot of 304 to 308 words followed by a frame sequence has lost or gained
// words and is searched for their places; so is a slot of 306 words whose
// words as they stand fail to decode, and one whose decoding needed
// corrections near its ends is weighed against its rotations (a word lost
// near one end and another inserted near the other). With `distances` (the
// slot is read in more than one way), every slot of 306 words is weighed,
// so that its distance is that of its best placement. *failed receives
// the figures of a slot that gives nothing. Returns 0, -1 or
// SLOT_NOT_SEARCHED.
int32_t read_slot(slot_reading *out, block_report *failed, const stream_view &v, const slot &s, int32_t level,
                  int64_t *slip_budget, bool strict, const block_context &ctx, bool distances)
{
    block_report br{};
    br.word_offset = s.start;
    br.words = s.length;
    *failed = br;
    const int32_t r = LEVEL_PARITY[level];
    // More than two words lost or inserted between two frame sequences: the
    // words cannot be placed.
    if (s.frame_after && (s.length < SLOT_MIN_WORDS || s.length > SLOT_MAX_WORDS))
        return -1;
    static thread_local slot_words w;
    if (s.length == BLOCK_SYMBOLS || !s.frame_after) {
        int32_t block[BLOCK_SYMBOLS];
        word_choice first[BLOCK_SYMBOLS];
        const int32_t laid = decode_as_laid(block, &br, v, s, level, strict, ctx, first, distances);
        *failed = br; // a failed block reports its first choice of words
        if (s.length != BLOCK_SYMBOLS) { // cut short by the end of the stream
            if (laid == 0)
                keep_block(out, block, distances ? laid_distance(v, s, block) : 0, br, false);
            return laid;
        }
        // Most blocks decode with nothing corrected or filled: every word is
        // the block's own, and nothing is out of line.
        if (laid == 0 && !distances && br.outer_errors == 0 && br.outer_erasures == 0) {
            keep_block(out, block, 0, br, false);
            return 0;
        }
        const word_choice *placed[BLOCK_SYMBOLS];
        for (int32_t k = 0; k < BLOCK_SYMBOLS; ++k)
            placed[k] = &first[k];
        // Decoded without words out of line: a slip can only hide within a
        // word or two of the ends, where the rotations are weighed.
        const bool in_line = laid == 0 && !out_of_line(placed, block);
        if (in_line && !distances && !corrected_at_an_end(first, block)) {
            keep_block(out, block, 0, br, false);
            return 0;
        }
        load_slot_words(&w, v, s, r, strict);
        for (int32_t i = 0; i < BLOCK_SYMBOLS; ++i) {
            const bool data_position = BLOCK_SYMBOLS - 1 - i >= r;
            w.choice[data_position][i] = first[i];
            w.known[data_position][i] = true;
        }
        const int32_t found = search_slips(out, &w, level, slip_budget, ctx, laid == 0 ? block : nullptr, br,
                                           in_line ? SLIP_END_WINDOW : 0);
        return found == SLOT_NOT_SEARCHED ? -1 : found;
    }
    load_slot_words(&w, v, s, r, strict);
    return search_slips(out, &w, level, slip_budget, ctx, nullptr, br, 0);
}

// Decodes one block slot, in every reading the frame sequences beside it
// allow: the block nearest the words (the frame sequences' own costs
// counted) is kept when it is nearer by SLIP_MARGIN digits than every other
// block a reading admits. Returns 0 with the block and its figures, -1,
// SLOT_AMBIGUOUS when two blocks are about as near, or SLOT_NOT_SEARCHED.
int32_t decode_slot(int32_t *block, block_report *br, const stream_view &v, const slot &s, int32_t level,
                    int64_t *slip_budget, bool strict, const block_context &ctx)
{
    slot readings[4];
    int32_t costs[4];
    int32_t count = 0;
    const int64_t end = s.start + s.length;
    for (int32_t a = 0; a < 2; ++a)
        for (int32_t b = 0; b < 2; ++b) {
            // Without a frame sequence after it, a slot read from another
            // start is the same words shifted, not another reading.
            if ((a == 1 && (s.other_start < 0 || !s.frame_after)) || (b == 1 && s.other_length < 0))
                continue;
            slot &x = readings[count];
            x = s;
            x.start = a == 1 ? s.other_start : s.start;
            x.length = static_cast<int32_t>((b == 1 ? s.start + s.other_length : end) - x.start);
            costs[count++] = (a == 1 ? s.other_start_cost : s.start_cost) + (b == 1 ? s.other_end_cost : s.end_cost);
        }
    static thread_local slot_reading all;
    static thread_local slot_reading one;
    all.count = 0;
    bool not_searched = false;
    for (int32_t j = 0; j < count; ++j) {
        one.count = 0;
        block_report failed{};
        const int32_t got = read_slot(&one, &failed, v, readings[j], level, slip_budget, strict, ctx, count > 1);
        if (j == 0)
            *br = failed;
        not_searched = not_searched || got == SLOT_NOT_SEARCHED;
        for (int32_t k = 0; k < one.count; ++k)
            keep_block(&all, one.block[k], one.distance[k] + costs[j], one.report[k], one.out_of_line[k]);
    }
    if (all.count == 0)
        return not_searched ? SLOT_NOT_SEARCHED : -1;
    // Words left out of line by the nearest placement: more slips than the
    // placements weighed hold (or than can be told apart).
    if (all.out_of_line[0] || (all.count > 1 && all.distance[1] < all.distance[0] + SLIP_MARGIN))
        return SLOT_AMBIGUOUS;
    memcpy(block, all.block[0], sizeof all.block[0]);
    *br = all.report[0];
    return 0;
}

// A digest of a decoded block's data symbols, 0 for none.
uint64_t block_digest(const int32_t *block, int32_t r)
{
    uint64_t h = 1469598103934665603ULL;
    for (int32_t pos = r; pos < BLOCK_SYMBOLS; ++pos)
        h = (h ^ static_cast<uint64_t>(block[pos])) * 1099511628211ULL;
    return h | 1;
}

// The format numbers no blocks: a block written twice, or two blocks
// swapped, reads as well as the file. Neighbouring blocks of the same words,
// and a block whose data is that of another, are pointed out (a file may
// repeat itself, so neither is refused).
void warn_repeated_blocks(reader_result *res, const stream_view &v, const walk_result &walk, int32_t usable,
                          const uint64_t *digest)
{
    int32_t same_words = -1;
    for (int32_t k = 0; k + 1 < usable && same_words < 0; ++k) {
        const slot &a = walk.slots[k];
        const slot &b = walk.slots[k + 1];
        if (a.length == BLOCK_SYMBOLS && b.length == BLOCK_SYMBOLS &&
            memcmp(v.bytes + 4 * a.start, v.bytes + 4 * b.start, 4 * static_cast<size_t>(BLOCK_SYMBOLS)) == 0)
            same_words = k;
    }
    if (same_words >= 0) {
        add_problem(res, PROBLEM_WARNING, walk.slots[same_words + 1].start,
                    "blocks %d and %d are the same words: a block may have been written twice", same_words + 1,
                    same_words + 2);
        return;
    }
    int32_t order[MAX_BLOCKS];
    int32_t count = 0;
    for (int32_t k = 0; k < usable; ++k)
        if (digest[k] != 0)
            order[count++] = k;
    std::sort(order, order + count, [&](int32_t x, int32_t y) {
        return digest[x] != digest[y] ? digest[x] < digest[y] : x < y;
    });
    int32_t pairs = 0;
    int32_t first_a = -1;
    int32_t first_b = -1;
    for (int32_t j = 1; j < count; ++j)
        if (digest[order[j]] == digest[order[j - 1]]) {
            if (pairs++ == 0 || order[j - 1] < first_a) {
                first_a = order[j - 1];
                first_b = order[j];
            }
        }
    if (pairs > 0)
        add_problem(res, PROBLEM_WARNING, walk.slots[first_b].start,
                    "block %d holds the same data as block %d%s: blocks may have been repeated or reordered",
                    first_b + 1, first_a + 1, pairs > 1 ? ", and other blocks repeat too" : "");
}

const char *slip_text(const block_report &br)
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

// A failed block is worse than any corrected one, and the first failed
// block stays the worst.
void note_margin(reader_result *res, int32_t index, const block_report &br, bool failed)
{
    if (res->worst_failed)
        return;
    if (failed) {
        res->worst_failed = true;
        res->worst_margin = 0;
        res->worst_block = index;
        return;
    }
    const double margin = (2.0 * br.outer_errors + br.outer_erasures) / res->parity_count;
    if (res->worst_block < 0 || margin > res->worst_margin) {
        res->worst_margin = margin;
        res->worst_block = index;
    }
}

} // namespace

int32_t word_symbol(uint32_t word, int32_t *digits)
{
    *digits = 0;
    if (word > CHANNEL_WORD_MAX)
        return -1;
    // A clean word: its info digits name a symbol whose word it is.
    const symbol_maps &m = maps();
    const int32_t clean = clean_symbol(m, word);
    if (clean >= 0)
        return clean;
    int32_t d[8];
    unpack_word(d, word);
    const int32_t changed = inner_decode(d, 0, nullptr);
    if (changed < 0 || changed > 2)
        return -1;
    const int32_t s = m.info_symbol[d[4] + 9 * d[5] + 81 * d[6] + 729 * d[7]];
    if (s >= 0)
        *digits = changed;
    return s;
}

void read_stream(reader_result *res, const uint8_t *bytes, size_t length, const reader_options *options)
{
    memset(res, 0, offsetof(reader_result, data));
    res->lost_count = 0;
    res->problem_count = 0;
    res->problems_dropped = 0;
    res->level = -1;
    res->leader_offset = -1;
    res->blocks_expected = -1;
    res->worst_block = -1;
    res->status = READER_NO_STREAM;
    res->words_read = static_cast<int64_t>(length / 4);

    // Where the stream starts: the first frame sequence after the leader, at
    // whichever byte alignment shows a leader (or, failing that, a frame).
    stream_view v{bytes, 0};
    int32_t alignment = -1;
    int64_t leader_start = -1;
    int64_t frame = -1;
    int32_t frame_length = FRAME_WORDS;
    bool frame_assumed = false;
    for (int32_t a = 0; a < 4 && static_cast<size_t>(a) < length && alignment < 0; ++a) {
        const stream_view va{bytes + a, static_cast<int64_t>((length - static_cast<size_t>(a)) / 4)};
        int64_t first = -1;
        int64_t end = -1;
        if (!find_leader(va, &first, &end))
            continue;
        // The leader's end is known only roughly: its last words may be too
        // damaged to look like leader words, and the frame sequence's own
        // words (44444444 is 4 digits from the leader word) may look like
        // them. So the window reaches four words further back.
        const frame_match first_frame = find_frame_near(va, end + HEADER_WORDS - 2, FRAME_SEARCH + 2, 0, true, true);
        const int32_t f_length = first_frame.length;
        int64_t f = first_frame.at;
        if (f < 0) {
            // The first frame sequence is too damaged to see: count back from
            // the next one found, whole blocks at a time, to just after the
            // leader (whose last words may be damaged as well).
            f = find_first_frame(va, first);
            const int64_t back = f >= end ? (f - end) / (BLOCK_SYMBOLS + FRAME_WORDS) : 0;
            if (back > 0) {
                f -= back * (BLOCK_SYMBOLS + FRAME_WORDS);
                frame_assumed = true;
            }
        }
        if (f < 0) {
            f = find_first_frame(va, 0);
            if (f >= 0)
                first = -1; // the leader is gone; what was found is the trailer's
        }
        if (f < 0 && end + HEADER_WORDS + FRAME_WORDS + BLOCK_SYMBOLS <= va.words) {
            f = end + HEADER_WORDS;
            frame_assumed = true;
        }
        if (f < 0)
            continue;
        alignment = a;
        leader_start = first;
        frame = f;
        frame_length = f_length;
    }
    for (int32_t a = 0; a < 4 && static_cast<size_t>(a) < length && alignment < 0; ++a) {
        const stream_view va{bytes + a, static_cast<int64_t>((length - static_cast<size_t>(a)) / 4)};
        frame = find_first_frame(va, 0);
        if (frame >= 0)
            alignment = a;
    }
    if (alignment < 0) {
        add_problem(res, PROBLEM_ERROR, -1, "no leader and no frame sequence found: no stream");
        return;
    }
    v = stream_view{bytes + alignment, static_cast<int64_t>((length - static_cast<size_t>(alignment)) / 4)};
    res->words_read = static_cast<int64_t>(length / 4);
    res->leader_offset = leader_start;
    const size_t tail = (length - static_cast<size_t>(alignment)) % 4;
    if (tail)
        add_problem(res, PROBLEM_WARNING, v.words, "%zu trailing bytes are no whole word; ignored", tail);
    if (leader_start < 0)
        add_problem(res, PROBLEM_WARNING, frame, "no leader found; synchronised on the first frame sequence");
    if (frame_assumed)
        add_problem(res, PROBLEM_NOTE, frame, "first frame sequence not found; assumed after the leader");
    int64_t stream_start = frame - LEADER_WORDS - HEADER_WORDS;
    if (leader_start >= 0 && leader_start < stream_start)
        stream_start = leader_start;
    if (stream_start > 0 || alignment > 0)
        add_problem(res, PROBLEM_WARNING, -1, "%lld bytes before the leader skipped",
                    static_cast<long long>(alignment) + 4LL * (stream_start > 0 ? stream_start : 0));

    walk_result walk;
    walk_frames(&walk, v, frame, frame_length, res);
    res->trailer_found = walk.trailer >= 0;
    if (res->trailer_found && walk.trailer + HEADER_WORDS + TRAILER_LEADER_WORDS > v.words)
        add_problem(res, PROBLEM_WARNING, walk.trailer, "trailer cut short");
    if (walk.count == 0) {
        add_problem(res, PROBLEM_ERROR, frame + frame_length, "no block follows the first frame sequence: no stream");
        return;
    }

    int64_t slip_budget = SLIP_REPAIR_BUDGET;
    const bool strict = options && options->strict_inner;

    // The level: header words after the leader, else before the trailer,
    // else whichever level decodes the first block into a file header.
    int32_t block[BLOCK_SYMBOLS];
    block_report first{};
    file_header header{};
    bool first_decoded = false;
    int32_t level = vote_level(v, frame - HEADER_WORDS, 2);
    if (level < 0 && walk.trailer >= 0) {
        level = vote_level(v, walk.trailer, 2);
        if (level >= 0)
            add_problem(res, PROBLEM_NOTE, walk.trailer, "level read from the trailer's header words");
    }
    if (level < 0) {
        for (int32_t candidate = LEVEL_COUNT - 1; candidate >= 0 && level < 0; --candidate)
            if (decode_slot(block, &first, v, walk.slots[0], candidate, &slip_budget, strict,
                            block_context{0, LEVEL_PARITY[candidate], nullptr}) == 0 &&
                parse_header(&header, block)) {
                level = candidate;
                first_decoded = true;
            }
        if (level < 0) {
            add_problem(res, PROBLEM_ERROR, frame - HEADER_WORDS, "no redundancy level can be established");
            return;
        }
        add_problem(res, PROBLEM_NOTE, walk.slots[0].start, "level found by decoding the first block");
    }
    res->level = level;
    res->parity_count = LEVEL_PARITY[level];
    const int32_t r = res->parity_count;
    const int32_t per_block = BLOCK_SYMBOLS - r;
    res->status = READER_DAMAGED;

    // Block 1 carries the file header.
    int32_t first_result = 0;
    if (!first_decoded) {
        first_result = decode_slot(block, &first, v, walk.slots[0], level, &slip_budget, strict, block_context{0, r, nullptr});
        first_decoded = first_result == 0;
    }
    first.outcome = first_decoded ? BLOCK_CORRECTED : BLOCK_UNCORRECTABLE;
    res->blocks[0] = first;
    res->blocks_found = walk.count;
    if (!first_decoded) {
        note_margin(res, 0, first, true);
        if (first_result == SLOT_AMBIGUOUS)
            add_problem(res, PROBLEM_ERROR, walk.slots[0].start,
                        "block 1, which holds the file header: words lost or inserted, and their places give different blocks");
        else
            add_problem(res, PROBLEM_ERROR, walk.slots[0].start, "block 1, which holds the file header, cannot be corrected");
        return;
    }
    if (!slot_aligned(walk, v, 0, level)) {
        res->blocks[0].outcome = BLOCK_UNCORRECTABLE;
        note_margin(res, 0, first, true);
        add_problem(res, PROBLEM_ERROR, walk.slots[0].start,
                    "block 1, which holds the file header, is out of line with the frame sequences after it");
        return;
    }
    if (!parse_header(&header, block)) {
        note_margin(res, 0, first, true);
        add_problem(res, PROBLEM_ERROR, walk.slots[0].start, "block 1 holds no valid file header");
        return;
    }
    res->header_valid = true;
    res->name_length = header.name_length;
    memcpy(res->name, header.name, sizeof header.name);
    res->file_size = header.size;
    const int32_t expected = stream_block_count(header.size, header.name_length, r);
    res->blocks_expected = expected;

    // Decide which slots are blocks of this file.
    const int32_t usable = walk.count < expected ? walk.count : expected;
    bool more_blocks = false;
    if (walk.count > expected) {
        int32_t spare[BLOCK_SYMBOLS];
        block_report extra{};
        more_blocks = decode_slot(spare, &extra, v, walk.slots[expected], level, &slip_budget, strict,
                                  block_context{expected, r, nullptr}) == 0;
        if (more_blocks)
            add_problem(res, PROBLEM_ERROR, walk.slots[expected].start,
                        "the stream holds more blocks than the file header's %d", expected);
        else if (!res->trailer_found)
            add_problem(res, PROBLEM_WARNING, walk.slots[expected].start,
                        "trailer missing; words after block %d ignored", expected);
    } else if (!res->trailer_found && walk.count == expected) {
        add_problem(res, PROBLEM_WARNING, -1, "trailer cut or missing");
    }
    res->blocks_found = walk.count < expected ? walk.count : expected;

    // Every block's data symbols, in stream order, into the file.
    bool consistent = true;
    uint64_t data_digest[MAX_BLOCKS] = {};
    for (int32_t k = 0; k < expected; ++k) {
        block_report &br = res->blocks[k];
        bool ok = true;
        int32_t decoded = 0;
        bool aligned = true;
        if (k == 0) {
            // decoded above
        } else if (k < usable) {
            aligned = slot_aligned(walk, v, k, level);
            br = block_report{};
            br.word_offset = walk.slots[k].start;
            br.words = walk.slots[k].length;
            decoded = aligned ? decode_slot(block, &br, v, walk.slots[k], level, &slip_budget, strict,
                                            block_context{k, r, &header})
                              : -1;
            ok = decoded == 0;
            br.outcome = ok ? BLOCK_CORRECTED : BLOCK_UNCORRECTABLE;
        } else {
            ok = false;
            br = block_report{};
            br.word_offset = -1;
            br.outcome = BLOCK_MISSING;
        }
        if (ok) {
            if (br.outer_errors == 0 && br.outer_erasures == 0 && br.digits_corrected == 0)
                br.outcome = BLOCK_CLEAN;
            res->digits_corrected += br.digits_corrected;
            res->words_erased += br.words_erased;
            res->symbols_corrected += br.outer_errors;
            res->erasures_filled += br.outer_erasures;
            res->slips_repaired += br.words_lost + br.words_inserted;
            if (br.words_lost + br.words_inserted > 0)
                add_problem(res, PROBLEM_NOTE, br.word_offset, "block %d: %s; repaired", k + 1, slip_text(br));
            note_margin(res, k, br, false);
        } else {
            ++res->blocks_failed;
            note_margin(res, k, br, true);
            if (br.outcome == BLOCK_MISSING)
                add_problem(res, PROBLEM_ERROR, -1, "block %d of %d is missing", k + 1, expected);
            else if (!aligned)
                add_problem(res, PROBLEM_ERROR, walk.slots[k].start,
                            "block %d: its frame sequence is lost and the words after it are out of line; not trusted",
                            k + 1);
            else if (decoded == SLOT_NOT_SEARCHED)
                add_problem(res, PROBLEM_ERROR, br.word_offset,
                            "block %d: a word lost or inserted, not repaired: too many slips in this stream", k + 1);
            else if (decoded == SLOT_AMBIGUOUS)
                add_problem(res, PROBLEM_ERROR, br.word_offset,
                            "block %d: words lost or inserted, and their places give different blocks; not guessed",
                            k + 1);
            else
                add_problem(res, PROBLEM_ERROR, br.word_offset, "block %d cannot be corrected", k + 1);
        }
        // This block's data symbols in stream order: i = 0 is block[305]. Those
        // before `first_byte_at` belong to the file header, those from
        // `fill_at` on must be fill.
        const block_layout layout = layout_of(k, r, header);
        const int64_t byte0 = layout.byte0; // file byte of i = 0
        const int32_t first_byte_at = layout.first_byte_at;
        const int32_t fill_at = layout.fill_at;
        if (fill_at > first_byte_at && !ok) {
            const uint32_t first = static_cast<uint32_t>(byte0 + first_byte_at);
            const uint32_t last = static_cast<uint32_t>(byte0 + fill_at - 1);
            memset(res->data + first, 0, last - first + 1);
            byte_range *prev = res->lost_count ? &res->lost[res->lost_count - 1] : nullptr;
            if (prev && prev->last + 1 == first)
                prev->last = last;
            else
                res->lost[res->lost_count++] = byte_range{first, last};
        }
        if (!ok)
            continue;
        data_digest[k] = block_digest(block, r);
        int32_t above_byte = 0;
        for (int32_t i = first_byte_at; i < fill_at; ++i) {
            const int32_t symbol = block[BLOCK_SYMBOLS - 1 - i];
            above_byte |= symbol > 255;
            res->data[byte0 + i] = static_cast<uint8_t>(symbol);
        }
        int32_t not_fill = 0;
        for (int32_t i = fill_at; i < per_block; ++i)
            not_fill |= block[BLOCK_SYMBOLS - 1 - i] != SYM_FILL;
        if (above_byte) {
            consistent = false;
            add_problem(res, PROBLEM_ERROR, br.word_offset, "block %d: a symbol above 255 where a byte belongs", k + 1);
        }
        if (not_fill) {
            consistent = false;
            add_problem(res, PROBLEM_ERROR, br.word_offset, "block %d: a symbol other than fill where fill belongs",
                        k + 1);
        }
    }
    if (walk.count < expected)
        add_problem(res, PROBLEM_ERROR, -1, "the file header names %d blocks, the stream holds %d", expected,
                    walk.count);
    warn_repeated_blocks(res, v, walk, usable, data_digest);

    res->data_complete = consistent && res->blocks_failed == 0;
    if (res->data_complete && !more_blocks)
        res->status = READER_OK;
    res->data_usable = res->status == READER_OK || (options && options->salvage && consistent);
}

} // namespace vantor
