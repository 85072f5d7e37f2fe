// inner_decode on any eight values, erasure count and positions, bad ones
// included. Every accepted word must come back as a codeword with the count
// of changed places; whenever some codeword lies within the bound
// 2 * errors + erasures <= 4, it must be that one, found here by trying all
// 6561 codewords.
#include <array>
#include <climits>
#include <cstring>
#include <memory>

#include "fuzz_support.h"
#include "gf9/inner_code.h"
#include "gf9/inner_decode.h"

using namespace vantor;

namespace {

// Mostly values in range; now and then one just outside it or far away.
int32_t pick(uint8_t b, int32_t modulus)
{
    static const int32_t outside[16] = {-1, 9, 8, -9, 10, 16, 255, -128, INT32_MIN, INT32_MAX, 4, -4, 7, 6, 5, 256};
    return b < 0xF0 ? b % modulus : outside[b - 0xF0];
}

using codeword = std::array<int32_t, 8>;

struct codebook {
    codeword words[6561];
};

const codebook &all_codewords()
{
    static const std::unique_ptr<codebook> book = [] {
        auto b = std::make_unique<codebook>();
        for (int32_t n = 0; n < 6561; ++n) {
            int32_t info[4];
            int32_t check[4];
            for (int32_t k = 0, v = n; k < 4; ++k, v /= 9)
                info[k] = v % 9;
            FUZZ_CHECK(inner_encode(check, info) == 0);
            for (int32_t k = 0; k < 4; ++k) {
                b->words[n][static_cast<size_t>(k)] = check[k];
                b->words[n][static_cast<size_t>(k + 4)] = info[k];
            }
        }
        return b;
    }();
    return *book;
}

bool is_codeword(const int32_t word[8])
{
    int32_t check[4];
    if (inner_encode(check, word + 4) != 0)
        return false;
    return memcmp(check, word, sizeof check) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    vantor_fuzz::input_reader in(data, size);
    int32_t received[8];
    for (int32_t &d : received)
        d = pick(in.byte(), 9);
    const int32_t count = pick(in.byte(), 6);
    // Exactly as many positions as the count asks for, so that a read past
    // them is caught by the address sanitizer.
    const size_t listed = count > 0 && count <= INNER_MAX_ERASURES ? static_cast<size_t>(count) : 0;
    const std::unique_ptr<int32_t[]> positions(new int32_t[listed]);
    for (size_t k = 0; k < listed; ++k)
        positions[k] = pick(in.byte(), 8);

    bool bad_digit = false;
    for (int32_t d : received)
        bad_digit = bad_digit || d < 0 || d > 8;
    const bool bad_count = count < 0 || count > INNER_MAX_ERASURES;
    bool bad_position = false;
    bool erased[8] = {};
    for (size_t k = 0; k < listed; ++k) {
        bad_position = bad_position || positions[k] < 0 || positions[k] > 7;
        if (positions[k] >= 0 && positions[k] <= 7)
            erased[positions[k]] = true;
    }

    int32_t word[8];
    memcpy(word, received, sizeof word);
    const int32_t result = inner_decode(word, count, positions.get());

    const int32_t expected_refusal = bad_digit      ? INNER_DECODE_BAD_DIGIT
                                     : bad_count    ? INNER_DECODE_BAD_COUNT
                                     : bad_position ? INNER_DECODE_BAD_POSITION
                                                    : 0;
    if (expected_refusal != 0) {
        FUZZ_CHECK(result == expected_refusal);
        FUZZ_CHECK(memcmp(word, received, sizeof word) == 0);
        return 0;
    }

    FUZZ_CHECK(result >= 0 && result <= 8);
    FUZZ_CHECK(is_codeword(word));
    int32_t changed = 0;
    int32_t changed_outside = 0;
    for (int32_t i = 0; i < 8; ++i) {
        changed += word[i] != received[i];
        changed_outside += word[i] != received[i] && !erased[i];
    }
    FUZZ_CHECK(result == changed);
    int32_t distinct = 0;
    for (bool e : erased)
        distinct += e;
    if (distinct == INNER_MAX_ERASURES)
        FUZZ_CHECK(changed_outside == 0);

    // The codeword within the bound, if there is one, is unique.
    for (const codeword &c : all_codewords().words) {
        int32_t errors = 0;
        for (int32_t i = 0; i < 8; ++i)
            errors += !erased[i] && c[static_cast<size_t>(i)] != received[i];
        if (2 * errors + count <= INNER_MAX_ERASURES) {
            FUZZ_CHECK(memcmp(word, c.data(), sizeof word) == 0);
            FUZZ_CHECK(result <= INNER_MAX_ERASURES);
            break;
        }
    }
    return 0;
}
