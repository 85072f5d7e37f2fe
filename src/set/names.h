// The stored names of a set's streams. Every stream of a set is an ordinary
// stream; its stored name (at most 80 bytes, plain ASCII) says which set it
// belongs to and what it holds:
//
//   vset1-ID-dINDEXofCOUNT        data piece INDEX of COUNT (10 digits each)
//   vset1-ID-pGROUPofGROUPS-JofM  parity piece J of M of group GROUP of
//                                 GROUPS (10, 10, 3 and 3 digits)
//   vset1-ID-mPARTofPARTS-CofN    copy C of N of manifest part PART of
//                                 PARTS (6, 6, 3 and 3 digits)
//
// ID is the set's identity, 16 lowercase hex digits; every number is
// decimal, zero-padded to its width and counted from 0. The names sort as
// the data comes: data pieces in the file's order, then the manifest, then
// the parity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantor {

inline constexpr size_t SET_ID_DIGITS = 16;

enum class member_role { data, parity, manifest };

struct member_name {
    std::string set; // SET_ID_DIGITS lowercase hex digits
    member_role role = member_role::data;
    // data: the piece and the file's count of pieces; parity: the group and
    // the count of groups; manifest: the part and the count of parts.
    uint64_t index = 0;
    uint64_t count = 0;
    // parity: the piece within its group and the group's parity count;
    // manifest: the copy and the count of copies; 0 for data.
    uint32_t sub = 0;
    uint32_t sub_count = 0;
};

// Limits of the name's fields.
inline constexpr uint64_t SET_MAX_PIECES = 9999999999ULL;
inline constexpr uint64_t SET_MAX_MANIFEST_PARTS = 999999;
inline constexpr uint32_t SET_MAX_SUB = 999;

// The stored name of a member; the fields must be within their limits.
std::string member_stored_name(const member_name &name);

// The member a stored name names, or nullopt when it is no member's name
// (any other text, a field out of its width, an index not below its count).
std::optional<member_name> parse_member_name(std::string_view stored);

// Whether text is a set identity: SET_ID_DIGITS lowercase hex digits.
bool is_set_id(std::string_view text);

// A new set identity from the system's random source; throws
// std::runtime_error when it cannot be read.
std::string new_set_id();

} // namespace vantor
