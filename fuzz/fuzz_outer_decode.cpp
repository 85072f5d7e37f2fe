// outer_decode on any block and erasure list, at each level, bad arguments
// included. Two shapes of input, chosen by the first byte:
//  - raw: every symbol, count and position from the input; an accepted
//    block must be a codeword reached within the bound, with a report that
//    agrees with what changed;
//  - damaged codeword: data from the input, parity from the reference
//    encoder, then erasures and wrong symbols at distinct positions; within
//    2 * errors + erasures <= r the codeword must come back exactly.
// The fast syndrome and evaluation routines are held against their plain
// twins on the way.
#include <climits>
#include <cstring>
#include <memory>

#include "fuzz_support.h"
#include "gf307/outer_code.h"
#include "gf307/outer_decode.h"

using namespace vantor;

namespace {

constexpr int32_t N = BLOCK_SYMBOLS;

int32_t pick_level(uint8_t b)
{
    static const int32_t outside[8] = {-1, 4, 5, INT32_MIN, INT32_MAX, -4, 8, 255};
    return b < 0xF8 ? b % LEVEL_COUNT : outside[b - 0xF8];
}

// A symbol: mostly 0..306, now and then outside.
int32_t pick_symbol(uint16_t v)
{
    static const int32_t outside[8] = {-1, 307, 308, 1000, INT32_MIN, INT32_MAX, -307, 65535};
    return v < 0xFFF8 ? v % 307 : outside[v - 0xFFF8];
}

int32_t pick_position(uint16_t v)
{
    static const int32_t outside[8] = {-1, 306, 307, 1000, INT32_MIN, INT32_MAX, -306, 65535};
    return v < 0xFFF8 ? v % N : outside[v - 0xFFF8];
}

bool is_codeword(const int32_t *block, int32_t r)
{
    int32_t syndromes[MAX_PARITY];
    outer_syndromes_plain(syndromes, block, r);
    for (int32_t j = 0; j < r; ++j)
        if (syndromes[j] != 0)
            return false;
    return true;
}

// What every call must satisfy, whatever the input: refusals and failures
// leave the block alone; a success is a codeword within the bound, and the
// report tells what changed.
void check_outcome(int32_t result, const int32_t *before, const int32_t *after, int32_t level, const int32_t *positions,
                   int32_t count, const outer_decode_report &rep, bool bad_arguments)
{
    if (bad_arguments) {
        FUZZ_CHECK(result == -2);
    } else {
        FUZZ_CHECK(result == 0 || result == -1);
    }
    if (result != 0) {
        FUZZ_CHECK(memcmp(before, after, sizeof(int32_t) * N) == 0);
        FUZZ_CHECK(rep.errors == 0 && rep.erasures == 0 && rep.changed == 0);
        return;
    }
    const int32_t r = LEVEL_PARITY[level];
    bool erased[N] = {};
    for (int32_t n = 0; n < count; ++n)
        erased[positions[n]] = true;
    int32_t changed = 0;
    int32_t changed_outside = 0;
    for (int32_t k = 0; k < N; ++k) {
        FUZZ_CHECK(after[k] >= 0 && after[k] < 307);
        changed += after[k] != before[k];
        changed_outside += after[k] != before[k] && !erased[k];
    }
    FUZZ_CHECK(is_codeword(after, r));
    FUZZ_CHECK(rep.erasures == count);
    FUZZ_CHECK(rep.changed == changed);
    FUZZ_CHECK(rep.errors == changed_outside);
    FUZZ_CHECK(2 * rep.errors + rep.erasures <= r);
}

void check_twins(const int32_t *block, int32_t r, vantor_fuzz::input_reader &in)
{
    int32_t fast[MAX_PARITY];
    int32_t plain[MAX_PARITY];
    outer_syndromes(fast, block, r);
    outer_syndromes_plain(plain, block, r);
    FUZZ_CHECK(memcmp(fast, plain, sizeof(int32_t) * static_cast<size_t>(r)) == 0);

    const int32_t degree = static_cast<int32_t>(in.byte()) % (MAX_PARITY + 2) - 1; // -1 is the zero polynomial
    int32_t values_fast[N];
    int32_t values_plain[N];
    outer_evaluate_all(values_fast, block, degree);
    outer_evaluate_all_plain(values_plain, block, degree);
    FUZZ_CHECK(memcmp(values_fast, values_plain, sizeof values_fast) == 0);
}

void raw_block(vantor_fuzz::input_reader &in, int32_t level)
{
    const bool level_ok = level >= 0 && level < LEVEL_COUNT;
    const int32_t r = level_ok ? LEVEL_PARITY[level] : MAX_PARITY;
    const uint16_t count_value = in.u16();
    const int32_t count = count_value >= 0xFFF0 ? static_cast<int32_t>(count_value) - 0xFFF8 // -8..7
                                                : count_value % (r + 2);
    const bool null_positions = count > 0 && in.byte() == 0xFF;
    const size_t listed = count > 0 && count <= N ? static_cast<size_t>(count) : 0;
    const std::unique_ptr<int32_t[]> positions(new int32_t[listed]);
    for (size_t n = 0; n < listed; ++n)
        positions[n] = pick_position(in.u16());
    int32_t block[N];
    for (int32_t &s : block)
        s = pick_symbol(in.u16());

    bool bad = !level_ok || count < 0 || count > r || null_positions;
    bool erased[N] = {};
    for (size_t n = 0; n < listed && !bad; ++n) {
        const int32_t k = positions[n];
        bad = k < 0 || k >= N || erased[k];
        if (!bad)
            erased[k] = true;
    }
    for (int32_t k = 0; k < N && !bad; ++k)
        bad = !erased[k] && (block[k] < 0 || block[k] >= 307);

    int32_t after[N];
    memcpy(after, block, sizeof after);
    outer_decode_report rep{-1, -1, -1};
    const int32_t result = outer_decode(after, level, null_positions ? nullptr : positions.get(), count, &rep);
    check_outcome(result, block, after, level, positions.get(), count, rep, bad);
    if (result == 0)
        check_twins(after, r, in);
}

void damaged_codeword(vantor_fuzz::input_reader &in, int32_t level)
{
    const int32_t r = LEVEL_PARITY[level];
    int32_t codeword[N];
    for (int32_t k = r; k < N; ++k)
        codeword[k] = in.u16() % 307;
    FUZZ_CHECK(outer_parity_plain(codeword, codeword + r, level, r / 2) == 0);
    int32_t parity[MAX_PARITY];
    FUZZ_CHECK(outer_parity(parity, codeword + r, level, r / 2) == 0);
    FUZZ_CHECK(memcmp(parity, codeword, sizeof(int32_t) * static_cast<size_t>(r)) == 0);
    FUZZ_CHECK(is_codeword(codeword, r));

    // Distinct positions: a taken one moves on to the next free position.
    bool used[N] = {};
    auto next_free = [&used](int32_t k) {
        while (used[k])
            k = (k + 1) % N;
        used[k] = true;
        return k;
    };
    const int32_t count = in.byte() % (r + 1);
    int32_t positions[MAX_PARITY];
    int32_t received[N];
    memcpy(received, codeword, sizeof received);
    for (int32_t n = 0; n < count; ++n) {
        positions[n] = next_free(in.u16() % N);
        // An erased symbol may hold anything.
        received[positions[n]] = static_cast<int32_t>(static_cast<int16_t>(in.u16()));
    }
    // Up to two errors past the bound.
    const int32_t errors = in.byte() % ((r - count) / 2 + 3);
    for (int32_t n = 0; n < errors && count + n < N; ++n) {
        const int32_t k = next_free(in.u16() % N);
        received[k] = (codeword[k] + 1 + in.u16() % 306) % 307;
    }

    int32_t after[N];
    memcpy(after, received, sizeof after);
    outer_decode_report rep{-1, -1, -1};
    const int32_t result = outer_decode(after, level, positions, count, &rep);
    if (2 * errors + count <= r) {
        FUZZ_CHECK(result == 0);
        FUZZ_CHECK(memcmp(after, codeword, sizeof after) == 0);
        FUZZ_CHECK(rep.errors == errors);
    }
    check_outcome(result, received, after, level, positions, count, rep, false);
    check_twins(codeword, r, in);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    vantor_fuzz::input_reader in(data, size);
    const uint8_t shape = in.byte();
    const int32_t level = pick_level(in.byte());
    if (shape & 1 && level >= 0 && level < LEVEL_COUNT)
        damaged_codeword(in, level);
    else
        raw_block(in, level);
    return 0;
}
