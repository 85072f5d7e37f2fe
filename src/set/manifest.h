// A set's manifest: what the set holds and how to put it back together.
// It is JSON (UTF-8, one object), stored as streams of the set; its fields
// are described in docs/sets.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantor {

inline constexpr int SET_FORMAT_VERSION = 1;
// A file's name is kept whole, up to this many bytes.
inline constexpr size_t SET_MAX_NAME = 4096;

struct set_group {
    uint64_t first = 0;  // its first data piece
    uint32_t data = 0;   // its count of data pieces
    uint32_t length = 0; // the longest of them: the length of its parity pieces
    std::vector<std::string> parity_sha256;
};

struct set_manifest {
    std::string set; // the set identity
    int level = 20;  // the redundancy argument every stream was encoded at
    // The file: its name's bytes (no directory), size, permission bits,
    // modification time, and the SHA-256 of the whole.
    std::string name;
    uint64_t size = 0;
    uint32_t mode = 0644;
    int64_t mtime = 0;
    int64_t mtime_nsec = 0;
    std::string sha256;
    // The pieces: all piece_size bytes but the last, and their SHA-256.
    uint32_t piece_size = 65535;
    std::vector<std::string> pieces;
    // Parity pieces a group, and the groups.
    uint32_t parity = 0;
    std::vector<set_group> groups;
    uint32_t copies = 1; // copies of every manifest part
};

// The count of data pieces of a file: at least one, an empty file's being
// empty.
uint64_t set_piece_count(uint64_t size, uint32_t piece_size);
// The size of data piece i.
uint32_t set_piece_size(const set_manifest &m, uint64_t i);

// The manifest as JSON text.
std::string manifest_text(const set_manifest &m);

// Reads and checks a manifest: every field present and of its type, the
// counts consistent with each other and with the cut of the pieces into
// groups. false, with the reason in *error, for anything else.
bool parse_manifest(std::string_view text, set_manifest *m, std::string *error);

} // namespace vantor
