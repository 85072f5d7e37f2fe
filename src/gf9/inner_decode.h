// The inner decoder: corrects errors and fills erasures in one received
// inner codeword.
//
// The received word is the eight digits of a channel word in place order, as
// unpack_word gives them: places 0..3 hold the check digits, places 4..7 the
// info digits. Erasures are places that the caller names as unreliable,
// whatever digit they hold; errors are wrong digits at places not named.
// Whenever 2 * errors + erasures <= 4 the decoder restores the codeword that
// was sent. Beyond that bound it still leaves a codeword in the word, in
// general another one; a decoding failure is never detected or reported.
#pragma once

#include <cstdint>

namespace vantor {

inline constexpr int32_t INNER_N = 8;            // digits of an inner codeword
inline constexpr int32_t INNER_MAX_ERASURES = 4; // n - k, the number of syndromes

// Refusals of inner_decode; the received word is left untouched.
inline constexpr int32_t INNER_DECODE_BAD_DIGIT = -1;    // a digit outside 0..8
inline constexpr int32_t INNER_DECODE_BAD_COUNT = -2;    // erasure count below 0 or above 4
inline constexpr int32_t INNER_DECODE_BAD_POSITION = -3; // an erasure position outside 0..7

// Decodes received[0..7] in place and returns the number of places whose digit
// it changed (0..8). Only the first erasure_count entries of
// erasure_positions are read, none when the count is 0 or refused; their
// order does not matter, and a place listed twice counts twice toward the
// bound. The refusals are tested in the order -1, -2, -3 before anything is
// computed, and a refusal writes nothing.
int32_t inner_decode(int32_t received[8], int32_t erasure_count, const int32_t *erasure_positions);

// The codeword within two digits of a channel word (at most CHANNEL_WORD_MAX),
// found through a table of the syndromes of every error of one or two
// digits: its info digits as one base-9 number, lowest place first (the
// word's own info digits when it is a codeword), with *changed the digits
// it differs in. -1, *changed untouched, when no codeword lies that near.
// The same codeword inner_decode finds without erasures whenever it
// changes at most two digits.
int32_t inner_decode_near(uint32_t word, int32_t *changed);

} // namespace vantor
