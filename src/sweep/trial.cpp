/*
 * Runs sweep trials: a seeded random file is encoded, its stream is damaged, and the reader's
 * result is judged against the file. Everything passes through one sweep_workspace, whose buffers
 * must be sized by sweep_workspace_init first: the file stays in data, the encoded stream in
 * stream and the damaged copy in damaged, with word origins beside it for damage that shifts
 * words. run_trial chains seed, encoding, damage and reading in that order, and each step relies
 * on what the one before left in the workspace. Judging then works at two scales, the whole file
 * and its single blocks.
 */
#include "sweep/trial.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "channel/channel.h"
#include "driver/driver.h"
#include "driver/run_state.h"
#include "stream/stream.h"
#include "sweep/trial_steps.h"

namespace vantor {

namespace {

void fill_random(uint8_t *data, uint32_t size, uint64_t seed)
{
    // Each number gives eight bytes, lowest first, and the last may be used in part: for size 10
    // the second number gives only bytes 8 and 9. A shorter file from the same seed is therefore a
    // prefix of a longer one.
    channel_rng rng;
    rng_seed(&rng, seed);
    for (uint32_t i = 0; i < size; i += 8) {
        const uint64_t x = rng_next(&rng);
        for (uint32_t b = 0; b < 8 && i + b < size; ++b)
            data[i + b] = static_cast<uint8_t>(x >> (8 * b));
    }
}

int32_t sweep_name_length() { return static_cast<int32_t>(strlen(SWEEP_FILE_NAME)); }

// How many of the words that block k was read from (a block_record's
// word_offset and words) came from block k's own words in the sent stream.
int64_t own_words(const block_record &b, int32_t k, const word_origin *origin)
{
    const int64_t own_first = block_word_offset(k);
    const int64_t own_end = own_first + BLOCK_SYMBOLS;
    const int64_t first = std::max<int64_t>(b.word_offset, 0);
    // A word count outside 1..2 * BLOCK_SYMBOLS is not taken as a length; one block's worth of
    // words is assumed instead.
    const int64_t end = b.word_offset + (b.words >= 1 && b.words <= 2 * BLOCK_SYMBOLS ? b.words : BLOCK_SYMBOLS);
    // Without origins a damaged word's index is also its sent index, so the answer is the overlap
    // of two ranges. A block of 306 words read 10 words late still has 296 of its own; ranges that
    // do not meet give a negative difference, raised to 0.
    if (origin == nullptr)
        return std::max<int64_t>(0, std::min(end, own_end) - std::max(first, own_first));
    int64_t own = 0;
    // The bound at origin->words keeps out entries past the damaged stream, which may be left from
    // an earlier trial. Inserted words carry -1, below every block's first word, and so never
    // count.
    for (int64_t j = first; j < std::min(end, origin->words); ++j)
        own += origin->sent[j] >= own_first && origin->sent[j] < own_end;
    return own;
}

// Whether a block's report says it was decoded. read_stream clears the
// result, so a block it does not report has an entry of zeros, which reads
// as block_outcome::clean but from no words; a block decoded was read from some.
bool block_decoded(const block_record &b)
{
    return (b.outcome == block_outcome::clean || b.outcome == block_outcome::corrected) && b.words > 0;
}

} // namespace

uint64_t trial_seed(uint64_t seed, int32_t kind, int32_t level, int64_t trial)
{
    // Hashing between the additions keeps kind 1, level 0 apart from kind 0, level 1, which a
    // plain sum would merge. The rate is left out on purpose: trials at different rates must share
    // their draws.
    uint64_t s = splitmix64(seed);
    s = splitmix64(s + static_cast<uint64_t>(kind));
    s = splitmix64(s + static_cast<uint64_t>(level));
    return splitmix64(s + static_cast<uint64_t>(trial));
}

// Threads encode at once: encode_to_memory keeps its run state on the
// stack, and the stream writer stages its output in thread_local buffers
// (stream/stream.cpp), so no two encodings share anything they write.
size_t encode_trial(sweep_workspace *ws, int32_t level, uint32_t size, uint64_t s)
{
    fill_random(ws->data.data(), size, s);
    size_t length = 0;
    const int32_t status = encode_to_memory(&redundancy_levels[level], SWEEP_FILE_NAME, ws->data.data(), size,
                                            ws->stream.data(), ws->stream.size(), &length);
    assert(status == STATUS_OK);
    (void)status;
    return length;
}

size_t send_channel(sweep_workspace *ws, uint8_t *out, size_t length, double digit_rate, double erasure_rate,
                    uint64_t s)
{
    channel_options opt;
    channel_defaults(&opt);
    // Hashed again so that the channel does not start from the seed that already filled the file's
    // bytes.
    opt.seed = splitmix64(s);
    opt.digit_error_rate = digit_rate;
    opt.word_erasure_rate = erasure_rate;
    assert(channel_check_options(&opt) == CHANNEL_OPTIONS_OK && channel_output_capacity(length, &opt) <= length);
    channel_counts counts;
    return channel_transmit(out, ws->stream.data(), length, &opt, &counts);
}

size_t send_trial(sweep_workspace *ws, size_t length, int32_t kind, int32_t level, double rate, uint64_t s)
{
    if (slip_kind(kind))
        return send_slips(ws->damaged.data(), ws->origin.data(), ws->stream.data(), length, kind, rate, splitmix64(s));
    if (kind == SWEEP_SLIPS_ERASURES) {
        // The words erased where they were sent, then the slips among them,
        // the same at every share.
        const size_t erased = send_channel(ws, ws->received.data(), length, 0.0, rate * SWEEP_ERASURE_LIMIT[level], s);
        // Seeded from s + 1, because the channel has already used splitmix64(s); the slips are
        // thus drawn apart from the erasures.
        return send_slips(ws->damaged.data(), ws->origin.data(), ws->received.data(), erased, kind,
                          SWEEP_SHARE_SLIP_RATE, splitmix64(s + 1));
    }
    return send_channel(ws, ws->damaged.data(), length, kind == SWEEP_DIGIT_ERRORS ? rate : 0.0,
                        kind == SWEEP_WORD_ERASURES ? rate : 0.0, s);
}

const char *decoder_name(int32_t decoder)
{
    switch (decoder) {
    case DECODER_STRICT: return "strict";
    case DECODER_SOFT: return "soft";
    default: return "soft-no-list";
    }
}

int32_t sweep_blocks(int32_t level, uint32_t size)
{
    return stream_block_count(size, sweep_name_length(), LEVEL_PARITY[level]);
}

size_t send_slips(uint8_t *out, int32_t *origin, const uint8_t *in, size_t length, int32_t kind, double rate,
                  uint64_t seed)
{
    channel_rng draws;
    rng_seed(&draws, seed);
    // An inserted word is drawn from a generator of its own place.
    const uint64_t values = splitmix64(seed + 1);
    // A higher rate gives a threshold at least as high against the same numbers, so every slip at
    // a lower rate stays a slip.
    const uint64_t threshold = chance_threshold(rate);
    const size_t words = length / WORD_BYTES;
    size_t n = 0;
    for (size_t i = 0; i < words; ++i) {
        // Drawn before any decision and once a word, so a slip never changes the numbers later
        // words get.
        const uint64_t x = rng_next(&draws);
        const bool hit = (x >> 11) < threshold;
        // Below the bits the chance is drawn from, the lowest tells the kind
        // of a slip among unreadable words.
        const bool lose = kind == SWEEP_LOST_WORDS || (kind == SWEEP_SLIPS_ERASURES && (x & 1) != 0);
        // A lost word leaves neither bytes nor an origin: losing word 1 of three gives origins 0,
        // 2.
        if (hit && lose)
            continue;
        // The inserted word goes out first and the sent word still follows: an insertion before
        // word 1 of three gives origins 0, -1, 1, 2. At most two words leave for each one read,
        // hence the doubled buffers.
        if (hit) {
            channel_rng value;
            rng_seed(&value, values + i);
            store_word(out + WORD_BYTES * n, rng_channel_word(&value));
            origin[n++] = -1;
        }
        memcpy(out + WORD_BYTES * n, in + WORD_BYTES * i, WORD_BYTES);
        origin[n++] = static_cast<int32_t>(i);
    }
    return WORD_BYTES * n;
}

int32_t classify_trial(const reader_result *res, const uint8_t *data, uint32_t size)
{
    if (res->status == decode_status::no_stream)
        return TRIAL_NO_STREAM;
    if (res->status != decode_status::ok)
        return TRIAL_REFUSED;
    const size_t name_length = strlen(SWEEP_FILE_NAME);
    // The sizes are compared first, so the memcmp calls run only on lengths that both sides share.
    const bool same = res->file_size == size && res->name_length == static_cast<int32_t>(name_length) &&
                      memcmp(res->name, SWEEP_FILE_NAME, name_length) == 0 && memcmp(res->data, data, size) == 0;
    return same ? TRIAL_EXACT : TRIAL_WRONG;
}

bool block_bytes(int32_t k, int32_t name_length, uint32_t size, int32_t r, byte_range *range)
{
    const int64_t per_block = BLOCK_SYMBOLS - r;
    const int64_t header = FILE_HEADER_FIXED + name_length;
    // Block 0 starts inside the header, so its negative start is raised to 0. With 200 data
    // symbols a block, a header of 20 and a file of 300 bytes, block 0 carries bytes 0..179, block
    // 1 180..299, and block 2 would start at 380 and carries none.
    const int64_t first = std::max<int64_t>(0, k * per_block - header);
    // The last byte is inclusive. Widening size before subtracting makes an empty file end at -1,
    // so that no block carries a byte.
    const int64_t last = std::min<int64_t>(static_cast<int64_t>(size) - 1, (k + 1) * per_block - header - 1);
    if (first > last)
        return false;
    *range = byte_range{static_cast<uint32_t>(first), static_cast<uint32_t>(last)};
    return true;
}

block_tally judge_blocks(const reader_result *res, const uint8_t *data, uint32_t size, int32_t level,
                         const word_origin *origin)
{
    const int32_t name_length = sweep_name_length();
    const int32_t r = LEVEL_PARITY[level];
    const bool header_right = res->header_valid && res->file_size == size && res->name_length == name_length &&
                              memcmp(res->name, SWEEP_FILE_NAME, static_cast<size_t>(name_length)) == 0;
    block_tally tally{0, 0, 0};
    const int32_t blocks = std::min(sweep_blocks(level, size), MAX_BLOCKS);
    for (int32_t k = 0; k < blocks; ++k) {
        const block_record &b = res->blocks[k];
        if (!block_decoded(b))
            continue;
        ++tally.decoded;
        // Exactly half is still misplaced: of 306 words, 153 own words fail and 154 pass. The
        // continue keeps misplaced and wrong apart, so no block is counted in both.
        if (2 * own_words(b, k, origin) <= BLOCK_SYMBOLS) {
            ++tally.misplaced;
            continue;
        }
        byte_range range;
        // The range is set only when block_bytes returns true, so that call must stay first.
        const bool bytes_wrong = block_bytes(k, name_length, size, r, &range) &&
                                 memcmp(res->data + range.first, data + range.first, range.last - range.first + 1) != 0;
        // Adds at most one a block, even when block 0 has both wrong bytes and a wrong header.
        tally.wrong += bytes_wrong || (k == 0 && !header_right);
    }
    return tally;
}

void sweep_workspace_init(sweep_workspace *ws)
{
    // The steps write through raw pointers and never grow these vectors, so each must have its
    // largest size here. The later sizes are taken from stream, which has to be assigned before
    // them.
    ws->data.assign(MAX_INPUT_SIZE, 0);
    ws->stream.assign(WORD_BYTES * stream_word_count(MAX_BLOCKS), 0);
    ws->received.assign(ws->stream.size(), 0);
    ws->damaged.assign(2 * ws->stream.size(), 0);
    ws->origin.assign(2 * stream_word_count(MAX_BLOCKS), 0);
    ws->result = std::make_unique<reader_result>();
}

reader_options decoder_options(int32_t decoder)
{
    reader_options ropt{};
    // DECODER_SOFT matches neither test and so keeps the reader's defaults.
    ropt.strict_inner = decoder == DECODER_STRICT;
    ropt.no_list = decoder == DECODER_NO_LIST;
    return ropt;
}

trial_outcome read_trial(sweep_workspace *ws, size_t length, int32_t decoder, int32_t level, uint32_t size,
                         bool shifted)
{
    return read_trial_with(ws, length, decoder_options(decoder), level, size, shifted);
}

trial_outcome read_trial_with(sweep_workspace *ws, size_t length, const reader_options &options, int32_t level,
                              uint32_t size, bool shifted)
{
    reader_result *res = ws->result.get();
    read_stream(res, ws->damaged.data(), length, &options);
    const word_origin origin{ws->origin.data(), static_cast<int64_t>(length / WORD_BYTES)};
    // Origins are passed on only for shifted words: the other kinds do not write ws->origin, which
    // may still describe an earlier trial.
    return trial_outcome{classify_trial(res, ws->data.data(), size),
                         judge_blocks(res, ws->data.data(), size, level, shifted ? &origin : nullptr)};
}

trial_outcome run_trial(sweep_workspace *ws, int32_t kind, int32_t level, double rate, uint32_t size, uint64_t seed,
                        int64_t trial, int32_t decoder)
{
    const uint64_t s = trial_seed(seed, kind, level, trial);
    const size_t length = encode_trial(ws, level, size, s);
    // send_trial runs while the arguments are evaluated, so ws->damaged is filled before
    // read_trial starts.
    return read_trial(ws, send_trial(ws, length, kind, level, rate, s), decoder, level, size, shifts_words(kind));
}

} // namespace vantor
