// The exit statuses of the programs that read and write sets and streams,
// one table for all: vantor-decode, vantor-pack, vantor-unpack and
// vantor-repair each exit with the rows their manual pages list. (vantor keeps the encoder's status
// codes, the development programs their own.)
#pragma once

#include <cstddef>

#include "cli/cli.h"

namespace vantor {

inline constexpr int EXIT_USAGE = CLI_EXIT_USAGE; // 1: a command line refused as a whole
inline constexpr int EXIT_UNREADABLE = 2;         // an input (a stream, a FILE, a directory) cannot be read
inline constexpr int EXIT_NO_STREAM = 3;          // vantor-decode: no stream found
inline constexpr int EXIT_NO_SET = 3;             // vantor-unpack, vantor-repair: no set (or stream) found
inline constexpr int EXIT_DAMAGED = 4;            // damage beyond repair: the file is not exact
inline constexpr int EXIT_OUTPUT = 5;             // a file or a stream cannot be written

// The largest stream file these programs read: far beyond the largest
// stream (221,467 words).
inline constexpr size_t MAX_STREAM_FILE = 64 << 20;

} // namespace vantor
