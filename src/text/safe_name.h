// A stored file name made into a name that is safe to create in a
// directory and to print.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantor {

inline constexpr const char *FALLBACK_FILE_NAME = "vantor-recovered";
// 80 stored bytes, each at most three bytes long, and the terminating zero.
inline constexpr size_t SAFE_NAME_SIZE = 3 * 80 + 1;

// The stored name as a plain file name, valid UTF-8 with no control in it:
// '/', '\\', C0 controls (NUL included), DEL and C1 controls become '_';
// a byte that is not part of valid UTF-8 becomes %XX (upper-case hex);
// "", "." and ".." become FALLBACK_FILE_NAME. At most 80 stored bytes are
// read.
void safe_file_name(char out[SAFE_NAME_SIZE], const uint8_t *name, int32_t length);

// The same for a name of any length (a file's whole name), cut to at most
// NAME_MAX (255) bytes at a character's end.
std::string safe_file_name(std::string_view name);

} // namespace vantor
