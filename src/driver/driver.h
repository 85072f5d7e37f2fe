// The encoding run, step by step. The program calls these in order around
// its own files, prints what the run says between them, and exits with the
// status code. Nothing here prints, opens or writes a file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/run_state.h"
#include "version.h"

namespace vantor {

inline constexpr const char *PROGRAM_TITLE = "Korvane";
inline constexpr const char *OUTPUT_FILE_NAME = "vtr_out.sym";
inline constexpr const char *USAGE_TEXT =
    "Usage:\n\n  vantor input_file num_of_redundancy_symbols (10|20|40|70) [ > output_file ]\n";
inline constexpr const char *LONG_NAME_WARNING = "WARNING: filename is being limited to %3u characters\n";

// Leading white space, an optional sign, then digits up to the first other
// character; no digits read as 0. Values beyond the int32 range saturate.
int32_t parse_redundancy_argument(const char *text);

// The row of redundancy_levels for an argument, or nullptr.
const redundancy_level_row *find_redundancy_level(int32_t argument);

// The text after the last backslash, or the whole path; '/' is no separator.
const char *base_file_name(const char *path);

void run_init(run_state *rs);

// The status of an input of `size` bytes: 0 (its size taken into the run),
// or STATUS_TOO_LONG set and returned.
int32_t take_input_size(run_state *rs, int64_t size);

// Sets the base name and the name length; returns true when the length was
// cut to MAX_NAME_LENGTH.
bool set_base_name(run_state *rs, const char *path);

// Copies a level's parameters into the run state.
void select_level(run_state *rs, const redundancy_level_row *row);

// Builds the level's fixed words and the stored name, before the input is
// read. Leaves the status code set on failure; returns 0 or the status.
int32_t prepare_stream(run_state *rs);

// Writes the stream of input[0..file_size) to `output`. Leaves the status
// code set; returns it.
int32_t write_run(run_state *rs, const uint8_t *input, byte_sink output);

// In-process encoding of `size` bytes under `name` into out[0..capacity).
// Returns the status code; *length receives the bytes produced.
int32_t encode_to_memory(const redundancy_level_row *row, const char *name, const uint8_t *data, uint32_t size,
                         uint8_t *out, size_t capacity, size_t *length);

} // namespace vantor
