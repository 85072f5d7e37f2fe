// Repairing a set: its pieces restored group by group as for unpacking,
// and every member stream that is missing, does not decode exactly, holds
// other bytes than the manifest names or (with a margin) is worn, made
// again byte for byte as vantor-pack made it: the encoder is deterministic,
// and a lost parity piece is computed again from its restored group. Every
// stream made is decoded again and checked against its piece's SHA-256
// before it is handed on. Where the streams go is the caller's.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "set/restore.h"

namespace vantor {

// Why a member is written again.
enum class repair_reason {
    missing,    // no stream of it was found
    damaged,    // no stream of it decodes exactly
    mismatched, // its streams decode exactly, to other bytes than the manifest names
    worn,       // it decodes exactly, but its least margin is past the limit
};

const char *repair_reason_name(repair_reason reason);

// A member that is (or, in a test, would be) written again.
struct repair_member {
    member_name name;
    std::string stored_name;
    repair_reason reason = repair_reason::missing;
    std::vector<std::string> found; // the paths of the streams found of it
};

// A group left as it is: beyond its parity.
struct repair_group_lost {
    uint64_t group = 0;
    std::vector<repair_member> members; // those that would have been written
};

struct repair_options {
    // With a value (a percent, 0 to 100): a member that decodes exactly but
    // whose worst block used more of its correction capacity is worn, and
    // written again; at 0 any damage found in it counts.
    std::optional<double> margin;
    bool test = false; // say what would be written, make nothing
    unsigned jobs = 1;
    // Called after the manifest and after each group: done and total.
    std::function<void(uint64_t done, uint64_t total)> progress = nullptr;
};

struct repair_io {
    restore_io restore; // where the readings' bytes come from
    // Receives every stream made, once checked; 0 to go on, anything else
    // to stop the repair, which then returns it. Called on the caller's
    // thread, one stream at a time.
    std::function<int(const repair_member &member, std::span<const uint8_t> stream)> write = nullptr;
};

struct repair_outcome {
    set_outcome set;                    // as restoring the set found it
    std::vector<repair_member> members; // to write, in the order they are handed on
    uint64_t handed_on = 0;             // of them, written (or, in a test, would be)
    std::vector<repair_group_lost> lost_groups;
    bool whole = false; // every member whole now, or written again
};

// Whether a reading counts as worn under the margin.
bool reading_worn(const member_reading &r, const std::optional<double> &margin);

// Repairs the set `set` from its members' readings (every reading's name
// names that set): the manifest's missing or damaged copies first, then
// group after group. A set without a manifest is left alone; a group that
// cannot be made whole is left as it is, the others repaired. Memory holds
// one group and a few streams. Returns 0, or what io.write returned to
// stop; throws what the io throws, and std::bad_alloc.
int repair_set(const std::string &set, const std::vector<member_reading> &readings, const repair_options &options,
               const repair_io &io, repair_outcome *out);

} // namespace vantor
