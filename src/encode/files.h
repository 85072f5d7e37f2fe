// The vantor program's files: the input, sized, checked and read whole, and
// vtr_out.sym, created anew in the current directory and written through the
// writer's byte sink. The codec opens, reads and writes no file of its own;
// these keep its statuses and texts for every step that fails.
#pragma once

#include <cstdint>

#include "driver/run_state.h"

namespace vantor {

struct encode_files {
    int input_fd = -1;
    int output_fd = -1;
    uint8_t *input = nullptr; // file_size + 2 bytes, once allocated
};

// Sizes the input. Returns 0, or -1 with STATUS_STAT or STATUS_TOO_LONG set.
int32_t size_input(run_state *rs, const char *path);

// Creates the output file, builds the fixed words, reads the input and writes
// the stream. Leaves the status code set; returns it. An input that is, with
// symlinks followed, the output file of the current directory is refused
// with STATUS_OPEN_OUTPUT before anything is removed.
int32_t encode_input(run_state *rs, encode_files *files, const char *path);

// Closes the files and releases the input buffer; a failed close of the
// output turns a successful run into STATUS_WRITE_LEADER. Returns the status.
int32_t finish_run(run_state *rs, encode_files *files);

} // namespace vantor
