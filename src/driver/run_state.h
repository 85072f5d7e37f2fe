// The run state: the one record of an encoding run, the stream writer's
// state and the name it was given, plus the constant tables that describe a
// run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/format.h"
#include "stream/stream.h"

namespace vantor {

inline constexpr int32_t REDUNDANCY_LEVEL_COUNT = LEVEL_COUNT;
extern const redundancy_level_row redundancy_levels[REDUNDANCY_LEVEL_COUNT];

extern const char *const status_messages[STATUS_COUNT];

struct run_state {
    // The level, the size, the name's bytes, the input, the output and the
    // status: everything the writer reads and sets.
    stream_state stream;
    const char *base_name; // points into the caller's path
};

} // namespace vantor
