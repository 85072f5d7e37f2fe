// Finding the stream in a file: its leader and first frame sequence, the
// block slots between the frame sequences after it, and its redundancy
// level from the header words.
#pragma once

#include <cstddef>
#include <cstdint>

#include "reader/internal.h"

namespace vantor::reader_detail {

// Where a stream starts in a file.
struct stream_start {
    stream_view view;     // the words from the byte alignment the stream was found at
    int32_t alignment;    // bytes before the first word
    int64_t leader;       // first leader word, -1 when no leader was found
    int64_t frame;        // first word of the frame sequence after the leader
    int32_t frame_length; // its words: FRAME_WORDS, or one fewer or more
    bool frame_assumed;   // that frame sequence was not seen; it stands where it should
};

// The first frame sequence after the leader, at whichever byte alignment
// shows a leader, or failing that the first frame sequence at any alignment.
// Returns false when there is neither.
[[nodiscard]] bool locate_stream(stream_start *out, const uint8_t *bytes, size_t length);

// Follows the frame sequences from the one at `frame` (of `frame_length`
// words): each block slot runs from after a frame sequence to the next one,
// normally BLOCK_SYMBOLS words. Slots of a length no slip repair explains
// are noted in res.
void walk_frames(walk_result *w, const stream_view &v, int64_t frame, int32_t frame_length, reader_result *res);

// The level whose header words the HEADER_WORDS words at `first` (or a word
// or two earlier or later) are nearest to by digits, or -1 when none is near
// enough or clearly nearer than the rest.
[[nodiscard]] int32_t vote_level(const stream_view &v, int64_t first);

// Whether what follows slot k shows that the slot ended where the walk put it.
[[nodiscard]] bool slot_aligned(const walk_result &w, const stream_view &v, int32_t k, int32_t level);

} // namespace vantor::reader_detail
