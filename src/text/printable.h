// Text from outside (file names, stored names, paths) made safe to print:
// nothing in it can move a terminal's cursor, change its colours or end a
// line, and the result is valid UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantor {

// The length of the valid UTF-8 sequence at text[0] (1 to 4), or 0 when the
// byte there does not begin one: a stray continuation byte, an overlong form,
// a surrogate, a value beyond U+10FFFF or a sequence cut short.
int32_t utf8_sequence_length(const uint8_t *text, size_t length);

// True for a character that prints nothing and may steer a terminal: the C0
// controls, DEL and U+0080 to U+009F, given as the valid sequence at text[0]
// of `length` bytes.
bool is_control_sequence(const uint8_t *text, int32_t length);

// The bytes as they are, except C0 controls, DEL, the C1 controls (bytes
// C2 80 to C2 9F) and every byte that is not part of valid UTF-8, which
// become \xNN (two lower-case hex digits for each byte).
std::string printable(std::string_view bytes);

// The bytes as two lowercase hex digits each.
std::string hex_of(std::string_view bytes);

} // namespace vantor
