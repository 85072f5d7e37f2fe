// The encoding run, step by step. The program's main calls these in order,
// prints what the run says between them, and exits with the status code.
// Nothing here prints.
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

// Sizes the input. Returns 0, or -1 with STATUS_STAT or STATUS_TOO_LONG set.
int32_t size_input(run_state *rs, const char *path);

// Sets the base name and the name length; returns true when the length was
// cut to MAX_NAME_LENGTH.
bool set_base_name(run_state *rs, const char *path);

// Copies a level's parameters into the run state.
void select_level(run_state *rs, const redundancy_level_row *row);

// Creates the output file, builds the fixed words, reads the input and writes
// the stream. Leaves the status code set; returns it. An input that is, with
// symlinks followed, the output file of the current directory is refused
// with STATUS_OPEN_OUTPUT before anything is removed.
int32_t encode_input(run_state *rs, const char *path);

// Closes the files and releases the input buffer; a failed close of the
// output turns a successful run into STATUS_WRITE_LEADER. Returns the status.
int32_t finish_run(run_state *rs);

// In-process encoding of `size` bytes under `name` into out[0..capacity).
// Returns the status code; *length receives the bytes produced.
int32_t encode_to_memory(const redundancy_level_row *row, const char *name, const uint8_t *data, uint32_t size,
                         uint8_t *out, size_t capacity, size_t *length);

} // namespace vantor
