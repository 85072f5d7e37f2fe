// Putting a set back together from the streams found of it: the manifest
// from any of its copies, each group's lost pieces (or lost byte ranges of
// pieces) rebuilt from the others, every piece and the whole file checked
// against the manifest's SHA-256.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "set/manifest.h"
#include "set/names.h"

#include <vantor/vantor.h>

namespace vantor {

// One stream of the set as it was read and decoded.
struct member_reading {
    std::string path; // where it was read, for the report
    member_name name;
    bool exact = false;    // decoded exactly
    bool repaired = false; // damage was found in it (repaired or not)
    bool has_data = false; // exact, or salvaged with its lost bytes as zeros
    // Its bytes: in `data`, or, when that is empty, `size` bytes that
    // restore_io::load gives.
    std::vector<uint8_t> data;
    uint64_t size = 0;
    uint64_t where = 0;           // for restore_io::load: where its bytes are kept
    std::string sha256;           // of its bytes when exact; computed here when empty
    std::vector<byte_range> lost; // the bytes of data that are lost
    double margin = 0;            // its worst block's share of correction capacity used
    // Not exact only because blocks of it are ambiguous (their words fit
    // more than one block): a check of its bytes against a known digest
    // may settle them.
    bool ambiguous = false;
};

struct file_range {
    uint64_t first;
    uint64_t last; // inclusive
};

// A whole manifest that copies of the set's manifest give: its text, what
// it says, its copy slots (each a vote) and the streams that hold it.
struct manifest_claim {
    std::string text;
    std::string text_sha256;
    set_manifest manifest;
    uint64_t parts = 0;               // the parts its copies are cut into
    std::vector<uint32_t> slots;      // the copies (-CofN) that give it whole
    std::vector<std::string> streams; // the paths of the streams of those copies
};

struct set_outcome {
    std::string set;
    bool manifest_found = false;
    std::string manifest_error; // why there is none
    set_manifest manifest;
    std::string manifest_text; // the text it was read from, as its copies give it
    // Two or more manifests that cannot be one pack's (other layouts, or a
    // copy given by two texts): two packs under one identity. None is
    // restored.
    std::vector<manifest_claim> conflict;

    // The file: exact when `exact`; otherwise what could be had, the lost
    // ranges as zeros (empty without a manifest).
    bool exact = false;
    std::vector<uint8_t> file;
    std::vector<file_range> lost;

    uint64_t streams_expected = 0; // 0 without a manifest
    uint64_t streams_found = 0;
    uint64_t streams_damaged = 0;       // with damage found in them, repaired or not
    uint64_t streams_beyond_repair = 0; // found but not decoded exactly
    uint64_t streams_missing = 0;       // expected and not found
    uint64_t streams_mismatched = 0;    // decoded, but not the content the manifest names
    uint64_t pieces_rebuilt = 0;        // data pieces not read exactly, rebuilt whole from the parity
    uint64_t pieces_lost = 0;           // data pieces with bytes still lost
    uint64_t data_pieces_named = 0;     // the data pieces' count their names give (0 when none was found)
    uint64_t data_pieces_found = 0;     // data pieces read exactly
    double worst_margin = 0;
    std::string worst_stream; // the stream of the worst margin; empty when none was found

    std::vector<std::string> notes; // what went wrong and was mended, or not
};

// The SHA-256 of data pieces that the caller read in the order of the
// file: of the bytes of the readings kept at `where` (see restore_io::load),
// one a piece, joined in this order.
struct pieces_digest {
    std::string sha256;
    std::vector<uint64_t> where;
};

// Where the readings' bytes come from and where the file's bytes go.
struct restore_io {
    // Fills out with the reading's `size` bytes; when unset, from `data`.
    // With jobs above one it is called on several threads at once.
    std::function<void(const member_reading &reading, uint8_t *out)> load = nullptr;
    // Receives the file's bytes in order, the lost ones as zeros; when
    // unset they are gathered in set_outcome::file. Called on the caller's
    // thread.
    std::function<void(const uint8_t *bytes, size_t size)> write = nullptr;
    // Threads that restore_data reads and rebuilds the groups on, the
    // caller's writing and checking the file meanwhile; whatever the
    // number, the outcome is the same.
    unsigned jobs = 1;
    // When set, and restore_data takes every data piece whole from the
    // readings it names, in their order, its digest is the whole file's,
    // which is then not digested again.
    const pieces_digest *known = nullptr;
    // Only whether the file comes back is wanted, not its bytes (a test):
    // `write` is not called, and pieces read exactly are loaded only when
    // the file must be digested.
    bool test_only = false;
};

// Half-open byte ranges [first, second) within one piece.
using piece_ranges = std::vector<std::pair<size_t, size_t>>;

// The readings of the set, looked up by what they hold.
using member_key = std::tuple<member_role, uint64_t, uint32_t>;

struct readings_index {
    std::map<member_key, std::vector<const member_reading *>> members;
    // The digest of every exact reading, computed once.
    std::map<const member_reading *, std::string> digests;

    const std::vector<const member_reading *> &find(member_role role, uint64_t index, uint32_t sub) const
    {
        static const std::vector<const member_reading *> none;
        const auto it = members.find({role, index, sub});
        return it == members.end() ? none : it->second;
    }
};

// One group's pieces as the erasure code sees them: k data rows, then m
// parity rows, each `length` bytes, and the lost ranges of each.
struct group_rows {
    uint32_t k = 0;
    uint32_t m = 0;
    size_t length = 0;
    std::vector<std::vector<uint8_t>> rows;
    std::vector<piece_ranges> lost;
    std::vector<size_t> sizes; // the bytes of each row that are the piece's (data pieces may be shorter)
    std::vector<const std::string *> digests;
    std::vector<bool> read_exactly;             // taken whole from an exact reading
    std::vector<const member_reading *> chosen; // the reading each row is taken from, when any
};

// The readings that fit the manifest's layout (out->manifest), by what
// they hold, with the digest of every exact one; counts in *out what is
// missing and what is not the manifest's.
readings_index index_readings(const std::vector<member_reading> &readings, const restore_io &io, set_outcome *out);

// Group g's pieces, read and rebuilt from the parity where at most m of
// them are lost at a byte, each data piece rebuilt checked against the
// manifest's SHA-256 (one that fails is lost); the rebuilt and lost pieces
// and the lost ranges are counted in *out.
void rebuild_group(const set_manifest &m, uint64_t g, const readings_index &index, const restore_io &io,
                   group_rows *rows, set_outcome *out);

// Restores the set `set` from its members' readings (every reading's name
// names that set) in two steps: the manifest, and then, when there is one,
// the file, group after group (memory holds two groups: the one being
// written, and the next being read and rebuilt). Throws what the io's
// functions throw, and std::bad_alloc.
//
// The manifest: among the whole, valid manifests that its copies give (a
// copy that lacks a part, or that does not parse, does not compete), each
// copy one vote, the one a strict majority of the copies give; a tie is
// refused, and manifests that cannot be one pack's are a conflict (see
// set_outcome::conflict). With `chosen` (the SHA-256 of a manifest's
// text), that manifest alone. Without any whole copy, every part is put
// together from the copies that have it, damaged ones too.
void restore_manifest(const std::string &set, const std::vector<member_reading> &readings, set_outcome *out,
                      const restore_io &io = {}, const std::string &chosen = {});
void restore_data(const std::vector<member_reading> &readings, set_outcome *out, const restore_io &io = {});

// Whether, as far as the readings' losses show, every group of the set
// (its manifest read) can be rebuilt: known before the file's first byte is
// written. A rebuilt piece may still fail its SHA-256, so that only
// restore_data tells for certain.
bool restore_looks_exact(const std::vector<member_reading> &readings, const set_outcome &set,
                         const restore_io &io = {});

// The lost ranges as the reports name them: "first-last" (inclusive byte
// offsets) for the first eight, then "and N more ranges".
[[nodiscard]] std::string lost_ranges_text(const std::vector<file_range> &lost);

// Both steps, the file gathered in memory.
set_outcome restore_set(const std::string &set, const std::vector<member_reading> &readings);

} // namespace vantor
