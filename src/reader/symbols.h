// The word decision: which symbol a channel word stands for, how sure that
// is, and how far words lie from each other in digits.
#pragma once

#include <array>
#include <cstdint>

#include "format/format.h"
#include "gf9/inner_code.h"
#include "gf9/inner_decode.h"
#include "reader/internal.h"

namespace vantor::reader_detail {

// A word's places 0..CHECK_DIGITS-1 hold its check digits, the rest its info
// digits; the inner decoder settles a word with up to INNER_REACH digits wrong.
inline constexpr int32_t CHECK_DIGITS = INNER_MAX_ERASURES;
inline constexpr int32_t INFO_DIGITS = INNER_N - CHECK_DIGITS;
inline constexpr int32_t INNER_REACH = CHECK_DIGITS / 2;

// The reliability of a word that needed no correction, above every soft
// decision; a decision less reliable than ERASE_BELOW is left to the outer
// decoder as an erasure (a wrong symbol costs it two erasures).
inline constexpr double CLEAN_RELIABILITY = 2.0;
inline constexpr double ERASE_BELOW = 0.5;

// The inverse of symbol_word_table's info digits: a word's value divided by
// INFO_PLACE_WEIGHT is its info digits, base 9.
struct symbol_maps {
    int16_t info_symbol[INFO_PLACE_WEIGHT];   // info digits (base 9, lowest place first) -> symbol, -1 for none
    int32_t info_symbol32[INFO_PLACE_WEIGHT]; // the same, 32 bits wide for vector look-ups
};

[[nodiscard]] const symbol_maps &maps();

// The symbol of a word that needs no correction, else -1.
[[nodiscard]] inline int32_t clean_symbol(const symbol_maps &m, uint32_t word)
{
    if (word > CHANNEL_WORD_MAX)
        return -1;
    const int32_t s = m.info_symbol[word / INFO_PLACE_WEIGHT];
    return s >= 0 && symbol_word_table[static_cast<size_t>(s)] == word ? s : -1;
}

// Whether the processor runs the reader's AVX2 paths; asked once.
[[nodiscard]] bool cpu_has_avx2();

// Lays the symbols of the leading clean words of words[0..n) (n at most
// BLOCK_SYMBOLS, WORD_BYTES each) into block[BLOCK_SYMBOLS - 1 - i]: their
// number. Eight words at a time where the processor has AVX2.
[[nodiscard]] int32_t lay_clean_run(int32_t *block, const uint8_t *words, int32_t n);

// Lays the symbol of every word of words[from..n) that is clean, -1 for
// each other, into block[BLOCK_SYMBOLS - 1 - i]: the number of clean ones.
[[nodiscard]] int32_t lay_clean_symbols(int32_t *block, const uint8_t *words, int32_t from, int32_t n);

namespace symbols_detail {

// The four base-9 digits of 0..9^4-1, one to a byte, lowest first.
constexpr std::array<uint32_t, INFO_PLACE_WEIGHT> make_quad_bytes()
{
    std::array<uint32_t, INFO_PLACE_WEIGHT> t{};
    for (uint32_t v = 0; v < INFO_PLACE_WEIGHT; ++v)
        t[v] = v % 9 | (v / 9 % 9) << 8 | (v / 81 % 9) << 16 | (v / 729) << 24;
    return t;
}

inline constexpr std::array<uint32_t, INFO_PLACE_WEIGHT> QUAD_BYTES = make_quad_bytes();

} // namespace symbols_detail

// The digits of a word, one to a byte, so that counting differing digits
// takes a few instructions; a word that is no channel word differs from
// every codeword in all of them.
[[nodiscard]] inline uint64_t digit_bytes(uint32_t word)
{
    if (word > CHANNEL_WORD_MAX)
        return 0x0F0F0F0F0F0F0F0FULL;
    return symbols_detail::QUAD_BYTES[word % INFO_PLACE_WEIGHT] |
           static_cast<uint64_t>(symbols_detail::QUAD_BYTES[word / INFO_PLACE_WEIGHT]) << 32;
}

// Digits in which two words given by digit_bytes differ.
[[nodiscard]] inline int32_t byte_distance(uint64_t a, uint64_t b)
{
    uint64_t x = a ^ b;
    x |= x >> 4;
    x |= x >> 2;
    x |= x >> 1;
    return static_cast<int32_t>(((x & 0x0101010101010101ULL) * 0x0101010101010101ULL) >> 56); // bytes set, summed
}

// Digits in which two words differ; a word that is no channel word differs
// in all of them.
[[nodiscard]] inline int32_t digit_distance(uint32_t a, uint32_t b)
{
    if (a > CHANNEL_WORD_MAX || b > CHANNEL_WORD_MAX)
        return INNER_N;
    return byte_distance(digit_bytes(a), digit_bytes(b));
}

// digit_bytes of every symbol's word.
[[nodiscard]] const std::array<uint64_t, SYMBOL_COUNT> &symbol_digit_bytes();

// The digits in which a slot's words differ from a block's, laid as they
// stand (word i at position BLOCK_SYMBOLS - 1 - i); positions without a word
// count all their digits.
[[nodiscard]] int32_t laid_distance(const stream_view &v, const slot &s, const int32_t *block);

// The soft decision: a word that is no clean symbol word goes to the nearest
// symbol codeword (for a data position, the nearest of the symbols a data
// position can hold), with the chance that it is the symbol sent as its
// reliability (-1 for a word that is no channel word). Within INNER_REACH
// digits of a symbol codeword this is the inner decoder's own decision, so
// one search serves both. *digits receives the digits it changed.
[[nodiscard]] int32_t soft_symbol(uint32_t word, bool data_position, double lambda, int32_t *digits,
                                  double *reliability);

// The weight ratio of decision_posterior for a block in which `clean` of
// `words` words needed no correction.
[[nodiscard]] double block_lambda(int32_t clean, int32_t words);

// The first choice for a word at a data or a parity position (a data
// position holds only symbols 0..SYM_FILL).
struct word_choice {
    int32_t symbol; // -1: none
    int32_t digits; // digits the decision changed
    bool erased;    // left to the outer decoder as an erasure
};

} // namespace vantor::reader_detail
