// Writing a recovered file: a name that cannot leave the target directory,
// and a write that leaves either the complete file or nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vantor {

inline constexpr const char *FALLBACK_FILE_NAME = "vantor-recovered";
inline constexpr size_t SAFE_NAME_SIZE = 81;

// The stored name as a plain file name: '/', '\\', NUL and control
// characters become '_'; "", "." and ".." become FALLBACK_FILE_NAME.
void safe_file_name(char out[SAFE_NAME_SIZE], const uint8_t *name, int32_t length);

enum output_result : int32_t {
    OUTPUT_WRITTEN = 0,
    OUTPUT_EXISTS = 1, // the path exists and replacing was not allowed
    OUTPUT_FAILED = 2, // an I/O error; *error_number tells which
};

// Writes data to path through a temporary file in the same directory that is
// renamed into place only when complete; on failure nothing is left behind.
// Without `replace` an existing path is never replaced.
int32_t write_file_atomically(const char *path, const uint8_t *data, size_t size, bool replace, int *error_number);

// Writes all of data to an open descriptor; 0, or -1 with errno set.
int32_t write_fully(int fd, const uint8_t *data, size_t size);

} // namespace vantor
