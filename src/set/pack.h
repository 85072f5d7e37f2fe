// Packing a file as a set of streams: the file cut into pieces of at most
// 65,535 bytes, each piece one stream; the pieces cut into groups, each
// with its own parity pieces (Reed-Solomon over GF(2^8)), each parity piece
// one stream; and the manifest, in parts, every part in several copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <vantor/vantor.h>

namespace vantor {

inline constexpr uint32_t SET_PIECE_SIZE = 65535;
// Parity pieces a group at most: a group keeps a data piece.
inline constexpr uint32_t SET_MAX_PARITY = 254;
inline constexpr uint32_t SET_MAX_PARITY_PERCENT = 1000;
inline constexpr uint32_t SET_DEFAULT_PARITY_PERCENT = 10;

// The parity count that gives every group of a file of `pieces` data pieces
// at least `percent` % parity pieces over its data pieces (rounded up):
// the least m with 100 m >= percent * min(pieces, 255 - m). percent is 1 to
// SET_MAX_PARITY_PERCENT.
uint32_t parity_for_percent(uint64_t pieces, uint32_t percent);

// The m parity rows of a group of k data rows of len bytes each (a shorter
// data piece padded with zeros), the byte range split among the jobs.
void group_parity(uint32_t k, uint32_t m, size_t len, const std::vector<const uint8_t *> &rows,
                  const std::vector<uint8_t *> &parity, unsigned jobs);

// Copies of each manifest part for a parity count: one more than the
// parity, and at least two.
uint32_t manifest_copies(uint32_t parity);

struct pack_file {
    std::span<const uint8_t> bytes; // the file in memory, unless `read` is set
    std::string name;               // the name's bytes, no directory; 1 to SET_MAX_NAME bytes
    uint32_t mode = 0644;
    int64_t mtime = 0;
    int64_t mtime_nsec = 0;
    // A file of `size` bytes read a group at a time: read(offset, out,
    // count) fills out with `count` bytes from `offset` and returns 0, or an
    // errno value, which ends the packing with std::system_error.
    std::function<int(uint64_t offset, uint8_t *out, size_t count)> read = nullptr;
    uint64_t size = 0;
};

// How a packing runs: its threads, and what it reports as it goes.
struct pack_run {
    unsigned jobs = 1;
    // Called on the calling thread after each group, and at the end:
    // streams done and streams in all (the manifest's counted once known).
    std::function<void(uint64_t done, uint64_t total)> progress = nullptr;
};

struct pack_summary {
    std::string set;
    uint64_t pieces = 0;
    uint64_t groups = 0;
    uint32_t parity = 0;
    uint64_t manifest_parts = 0;
    uint32_t copies = 0;
    uint64_t streams = 0;
    uint64_t bytes = 0; // of all the streams
};

// Receives each stream under its stored name; returns 0 to go on, anything
// else to stop the packing, which then returns it. With more than one job
// it is called from several threads at once.
using stream_sink = std::function<int(const std::string &stored_name, std::span<const uint8_t> stream)>;

// Packs `file` as the set `set_id` at `lvl` with `parity` parity pieces a
// group, handing every stream to `sink`: group after group, each group's
// data and parity pieces (in no fixed order when run.jobs > 1), and the
// manifest's parts last. Every stream is byte for byte what the vantor
// program writes for that piece under that stored name, whatever the
// number of jobs. Memory holds one group (at most 255 pieces of 65,535
// bytes) and a stream a job. Returns 0 or the sink's refusal; throws
// std::invalid_argument for a name or parity out of range,
// std::length_error for a file with more pieces than a set can name, and
// std::system_error when file.read fails.
int pack_set(const pack_file &file, level lvl, uint32_t parity, const std::string &set_id, const stream_sink &sink,
             pack_summary *summary, const pack_run &run = {});

} // namespace vantor
