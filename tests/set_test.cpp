// Sets of streams: the stored names of their members, the manifest and its
// checks, packing a file as streams, and restoring it from what was read of
// them, with lost pieces and lost byte ranges of pieces rebuilt from the
// parity.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <vantor/vantor.h>

#include "digest/sha256.h"
#include "erasure/erasure.h"
#include "set/manifest.h"
#include "set/names.h"
#include "set/pack.h"
#include "set/repair.h"
#include "set/restore.h"
#include "test_support.h"

using namespace vantor;

namespace {

// Sixteen lowercase hex digits, the only form is_set_id takes. The same value goes to pack_set,
// into the modelled names and into restore_set, so that packed streams, model and readings all
// speak of one set.
const std::string SET_ID = "0123456789abcdef";
// The tests pair this level with the argument 10 given to model_of, so the first entry of
// level::all() has to be level 10. With another level there, the manifest packed and the manifest
// modelled would differ in their level.
constexpr level LEVEL10 = level::all()[0];

// The digest as text, 64 lowercase hex digits, which is how a manifest holds it. An uppercase
// digest is refused by parse_manifest, so the case matters wherever this text goes into a
// manifest.
std::string digest(std::span<const uint8_t> bytes) { return sha256_hex(bytes.data(), bytes.size()); }

std::vector<uint8_t> bytes_of(const std::string &text) { return {text.begin(), text.end()}; }

// ---------------------------------------------------------------------------
// What a set must hold, worked out here from the file: every member's name
// and content in the order of the packing (each group's data pieces, then
// its parity pieces, then every copy of every manifest part), and the
// manifest. The parity is the erasure code of the group's pieces, the
// shorter last one padded with zeros.

struct set_member {
    member_name name;
    // The plain bytes before encoding. A short last data piece keeps its own length here, while a
    // parity piece has the full length of its group.
    std::vector<uint8_t> content;
};

// Built in steps: g++ -O3 takes a braced member of a braced temporary for
// one that may be used uninitialized.
set_member member_of(member_role role, uint64_t index, uint64_t count, uint32_t sub, uint32_t sub_count,
                     std::vector<uint8_t> content)
{
    // The set is fixed to SET_ID. A data member is passed 0 for both sub and sub_count, since its
    // stored name ends after the piece count and parse_member_name gives zeros back for them.
    set_member m;
    m.name.set = SET_ID;
    m.name.role = role;
    m.name.index = index;
    m.name.count = count;
    m.name.sub = sub;
    m.name.sub_count = sub_count;
    m.content = std::move(content);
    return m;
}

struct set_model {
    set_manifest manifest;
    // Tests take members by their place here. For five pieces, three parity pieces and four
    // manifest copies, places 0 to 4 are d0 to d4, 5 to 7 are p0 to p2, and 8 to 11 are the
    // manifest copies.
    std::vector<set_member> members;
};

// Works the set out without calling pack_set, so that the two can be held against each other. The
// piece size and the number of copies are free here, which lets tests model sets with pieces of
// one or 100 bytes.
set_model model_of(const pack_file &file, int level_argument, uint32_t piece_size, uint32_t parity, uint32_t copies)
{
    set_model s;
    set_manifest &m = s.manifest;
    m.set = SET_ID;
    m.level = level_argument;
    m.name = file.name;
    m.size = file.bytes.size();
    // Keeps the permission bits with set-user-ID, set-group-ID and sticky, and drops the file
    // type: 0100755 becomes 0755 and 0107777 becomes 07777.
    m.mode = file.mode & 07777;
    m.mtime = file.mtime;
    m.mtime_nsec = file.mtime_nsec;
    m.sha256 = digest(file.bytes);
    m.piece_size = piece_size;
    m.parity = parity;
    m.copies = copies;
    // An empty file still counts as one piece, of no bytes, so the loop below runs at least once
    // and the set has a data member even then.
    const uint64_t pieces = set_piece_count(m.size, piece_size);
    erasure_cut cut;
    if (erasure_groups(static_cast<int64_t>(pieces), static_cast<int32_t>(parity), &cut) != erasure_status::ok)
        throw std::logic_error("no cut of the pieces");
    const auto groups = static_cast<uint64_t>(cut.groups);
    for (uint64_t g = 0; g < groups; ++g) {
        set_group group;
        group.first = static_cast<uint64_t>(erasure_group_first(cut, static_cast<int64_t>(g)));
        group.data = static_cast<uint32_t>(erasure_group_size(cut, static_cast<int64_t>(g)));
        // The first piece of a group is its longest, because only the last piece of the file can
        // be short. In a file of 131,080 bytes cut as two pieces and one, the second group's
        // length is therefore 10 and not 65,535.
        group.length = set_piece_size(m, group.first);
        std::vector<std::vector<uint8_t>> rows;
        for (uint32_t i = 0; i < group.data; ++i) {
            const uint64_t index = group.first + i;
            const auto piece = file.bytes.subspan(index * piece_size, set_piece_size(m, index));
            m.pieces.push_back(digest(piece));
            // The index and count in a data member's name run over the whole file, not over the
            // group. Piece 0 of the second group above is thus named as piece 2 of 3.
            s.members.push_back(member_of(member_role::data, index, pieces, 0, 0, {piece.begin(), piece.end()}));
            rows.emplace_back(piece.begin(), piece.end());
            // The erasure code needs rows of one length. Only the row is padded: the digest and
            // the member were taken from the unpadded piece above, so the zeros never reach a
            // stored stream.
            rows.back().resize(group.length, 0);
        }
        std::vector<std::vector<uint8_t>> parity_rows(parity, std::vector<uint8_t>(group.length, 0));
        // The length is 0 only for an empty file. Its parity pieces then stay empty, are still
        // given a digest and a member, and the encoder is not called with rows of no bytes.
        if (group.length > 0) {
            // The pointers are gathered after every row has its final length, since resizing a row
            // may move its bytes.
            std::vector<const uint8_t *> in;
            std::vector<uint8_t *> out;
            in.reserve(rows.size());
            out.reserve(parity_rows.size());
            for (const auto &row : rows)
                in.push_back(row.data());
            for (auto &row : parity_rows)
                out.push_back(row.data());
            if (erasure_encode(static_cast<int32_t>(group.data), static_cast<int32_t>(parity), group.length, in.data(),
                               out.data()) != erasure_status::ok)
                throw std::logic_error("no parity");
        }
        // A parity member is named by its group and the number of groups, then by its place among
        // the group's parity pieces. The digests go into the group in the same order, so digest j
        // belongs to parity piece j.
        for (uint32_t j = 0; j < parity; ++j) {
            group.parity_sha256.push_back(digest(parity_rows[j]));
            s.members.push_back(member_of(member_role::parity, g, groups, j, parity, parity_rows[j]));
        }
        m.groups.push_back(group);
    }
    // The text can be made only now that every piece, group and digest is in the manifest. The
    // manifest members themselves are not described in it, so no digest depends on its own text.
    const std::string text = manifest_text(m);
    // Rounds up to whole streams: a text of 70,000 bytes gives (70,000 + 65,534) / 65,535 = 2
    // parts, the second of 4,465 bytes. The parts use SET_PIECE_SIZE even when the data pieces are
    // cut smaller.
    const uint64_t parts = (text.size() + SET_PIECE_SIZE - 1) / SET_PIECE_SIZE;
    for (uint64_t p = 0; p < parts; ++p) {
        const std::string part = text.substr(p * SET_PIECE_SIZE, SET_PIECE_SIZE);
        for (uint32_t c = 0; c < copies; ++c)
            s.members.push_back(member_of(member_role::manifest, p, parts, c, copies, bytes_of(part)));
    }
    return s;
}

// ---------------------------------------------------------------------------
// Streams and readings.

struct captured_stream {
    std::string name;
    std::vector<uint8_t> bytes;
};

// Runs pack_set with a sink that takes every stream, and hands back its status. The streams are
// appended in the order they come, which is the order model_of lists its members in.
int pack_captured(const pack_file &file, level lvl, uint32_t parity, std::vector<captured_stream> *streams,
                  pack_summary *summary)
{
    return pack_set(
        file, lvl, parity, SET_ID,
        [streams](const std::string &name, std::span<const uint8_t> stream) {
            // The bytes are copied out of the span, so what is captured does not depend on the
            // packer's buffer after the sink has returned.
            streams->push_back({name, {stream.begin(), stream.end()}});
            return 0;
        },
        summary);
}

// A stream as the unpacker reads it: decoded with salvage, its stored name
// read as a member's.
member_reading reading_of(const std::string &path, std::span<const uint8_t> stream)
{
    decode_result res = decode(stream, {.salvage = true});
    member_reading r;
    r.path = path;
    // A stream may decode without giving a name, or give one that is no member's. Both end as no
    // value, which marks the test as failed but lets it go on with the reading's default name.
    const std::optional<member_name> name = res.name ? parse_member_name(*res.name) : std::nullopt;
    if (name)
        r.name = *name;
    else
        ADD_FAILURE() << path << " does not decode to a member's name";
    r.exact = res.ok();
    // Exact and repaired are not opposites. A stream whose bytes all came back after one corrected
    // symbol is both, and only a stream that decoded without correcting or filling anything is
    // exact and not repaired.
    r.repaired = !res.ok() || res.digits_corrected > 0 || res.words_erased > 0 || res.symbols_corrected > 0 ||
                 res.erasures_filled > 0 || res.slips_repaired > 0;
    r.margin = res.worst_margin;
    r.has_data = res.has_data;
    r.data = std::move(res.data);
    r.lost = std::move(res.lost);
    return r;
}

// A member read exactly.
member_reading exact_reading(const set_member &member)
{
    // Stands in for encoding and decoding, which would be slow for the thousand and more members
    // of some sets. The path is the member's stored name, so it is unique among the readings of
    // one model.
    member_reading r;
    r.path = member_stored_name(member.name);
    r.name = member.name;
    r.exact = true;
    r.has_data = true;
    r.data = member.content;
    return r;
}

std::vector<member_reading> exact_readings(const set_model &s)
{
    std::vector<member_reading> out;
    out.reserve(s.members.size());
    for (const set_member &member : s.members)
        out.push_back(exact_reading(member));
    return out;
}

// Which member a reading is of.
using member_key = std::tuple<member_role, uint64_t, uint32_t>;

// Leaves out the set, the count and the sub count, which do not tell members of one set apart.
// Copies of the same member therefore have the same key.
member_key key_of(const member_name &name) { return {name.role, name.index, name.sub}; }
// Sub is 0 to match the names model_of gives to data members. With another value the key would
// match no reading and the damage asked for would silently not happen.
member_key data_key(uint64_t piece) { return {member_role::data, piece, 0}; }
member_key parity_key(uint64_t group, uint32_t j) { return {member_role::parity, group, j}; }
member_key manifest_key(uint64_t part, uint32_t copy) { return {member_role::manifest, part, copy}; }

// Half-open byte ranges [first, second) of one member.
using ranges = std::vector<std::pair<uint32_t, uint32_t>>;

// Damage done to a set's readings: members not found at all, and members
// salvaged with byte ranges lost (their bytes zeros, as a salvaging decode
// gives them).
struct damage {
    std::set<member_key> deleted;
    std::map<member_key, ranges> salvaged;
};

// Works on copies and keeps the order, so readings shared between tests stay whole. A member both
// deleted and salvaged is deleted, and keys that match no reading have no effect.
std::vector<member_reading> damaged(const std::vector<member_reading> &readings, const damage &d)
{
    std::vector<member_reading> out;
    for (const member_reading &r : readings) {
        const member_key key = key_of(r.name);
        if (d.deleted.count(key) != 0)
            continue;
        member_reading copy = r;
        if (const auto it = d.salvaged.find(key); it != d.salvaged.end()) {
            copy.exact = false;
            copy.repaired = true;
            for (const auto &[first, end] : it->second) {
                std::fill(copy.data.begin() + first, copy.data.begin() + end, uint8_t{0});
                // The damage is half-open while a reading's lost range includes its last byte:
                // {100, 200} zeros bytes 100 to 199 and is recorded as 100 to 199. A range must
                // hold at least one byte, or end - 1 would fall before its start.
                copy.lost.push_back({first, end - 1});
            }
        }
        out.push_back(std::move(copy));
    }
    return out;
}

// Joins neighbouring lost bytes into inclusive ranges: with bytes 1, 2 and 4 lost the result is
// {1, 2} and {4, 4}. Positions are those of the file, so two whole pieces lost side by side come
// out as one range.
std::vector<file_range> ranges_of(const std::vector<bool> &lost)
{
    std::vector<file_range> out;
    for (uint64_t i = 0; i < lost.size(); ++i) {
        if (!lost[i])
            continue;
        if (!out.empty() && out.back().last + 1 == i)
            out.back().last = i;
        else
            out.push_back({i, i});
    }
    return out;
}

// What the damage must leave of the file: a byte of a data piece is lost
// where, at its position in the group, more of the group's members (data
// pieces, then parity pieces) are lost than the group has parity pieces. The
// bytes past the end of a shorter piece are known zeros, never lost.
std::vector<file_range> expected_lost(const set_model &s, const damage &d)
{
    const set_manifest &m = s.manifest;
    std::vector<bool> lost_file(m.size, false);
    for (uint64_t g = 0; g < m.groups.size(); ++g) {
        const set_group &group = m.groups[g];
        const uint32_t n = group.data + m.parity;
        // Each member's lost bytes, and how many members are lost at each
        // position.
        std::vector<ranges> lost(n);
        std::vector<uint16_t> count(group.length, 0);
        // First pass: count, for each position in the group, the members that lost it. The counts
        // must be complete before the second pass can judge a byte, since a parity piece lost last
        // can still tip a position over the limit.
        for (uint32_t r = 0; r < n; ++r) {
            const bool data = r < group.data;
            const member_key key = data ? data_key(group.first + r) : parity_key(g, r - group.data);
            // A deleted short piece counts only for the bytes it has. When d4 of 1,000 bytes is
            // gone, positions from 1,000 on are not counted against it, which leaves the parity
            // there free for another piece.
            if (d.deleted.count(key) != 0)
                lost[r] = {{0, data ? set_piece_size(m, group.first + r) : group.length}};
            else if (const auto it = d.salvaged.find(key); it != d.salvaged.end())
                lost[r] = it->second;
            // The ranges given for one member must not overlap, or that member would be counted
            // twice at a position and the expected loss would come out too large.
            for (const auto &[first, end] : lost[r])
                for (uint32_t x = first; x < end; ++x)
                    ++count[x];
        }
        // Second pass, over data pieces only, as lost parity takes no byte from the file. Byte 999
        // of piece 4 in pieces of 65,535 is file byte 4 * 65,535 + 999 = 263,139.
        for (uint32_t r = 0; r < group.data; ++r)
            for (const auto &[first, end] : lost[r])
                for (uint32_t x = first; x < end; ++x)
                    if (count[x] > m.parity)
                        lost_file[(group.first + r) * m.piece_size + x] = true;
    }
    return ranges_of(lost_file);
}

// Turns the ranges into standard pairs, which the test macros can compare and print.
std::vector<std::pair<uint64_t, uint64_t>> pairs(const std::vector<file_range> &ranges)
{
    std::vector<std::pair<uint64_t, uint64_t>> out;
    out.reserve(ranges.size());
    for (const file_range &r : ranges)
        out.emplace_back(r.first, r.last);
    return out;
}

// Counts a piece once however many ranges lie in it. Both ends are inclusive: the range 0 to
// 131,069 in pieces of 65,535 touches pieces 0 and 1, as 131,069 / 65,535 is 1.
uint64_t pieces_touched(const std::vector<file_range> &lost, uint32_t piece_size)
{
    std::set<uint64_t> pieces;
    for (const file_range &r : lost)
        for (uint64_t p = r.first / piece_size; p <= r.last / piece_size; ++p)
            pieces.insert(p);
    return pieces.size();
}

// The outcome holds the file but for `lost`, which it names and holds as
// zeros.
void expect_file_but(const set_outcome &out, const std::vector<uint8_t> &file, const std::vector<file_range> &lost)
{
    // A failed ASSERT leaves only this helper. The calling test goes on, with the failure
    // recorded.
    ASSERT_TRUE(out.manifest_found) << out.manifest_error;
    EXPECT_EQ(pairs(out.lost), pairs(lost));
    EXPECT_EQ(out.exact, lost.empty());
    // The sizes must agree before the contents are compared, because the std::mismatch below takes
    // no end for the expected bytes and would otherwise read past them.
    ASSERT_EQ(out.file.size(), file.size());
    std::vector<uint8_t> expected = file;
    for (const file_range &r : lost)
        std::fill(expected.begin() + static_cast<std::ptrdiff_t>(r.first),
                  expected.begin() + static_cast<std::ptrdiff_t>(r.last) + 1, uint8_t{0});
    const auto wrong = std::mismatch(out.file.begin(), out.file.end(), expected.begin());
    EXPECT_TRUE(wrong.first == out.file.end()) << "a byte wrong at " << (wrong.first - out.file.begin());
}

// Restores the damaged readings and expects what the damage must leave,
// with the pieces that were not read exactly counted rebuilt or lost.
set_outcome expect_restored(const set_model &s, const std::vector<uint8_t> &file,
                            const std::vector<member_reading> &readings, const damage &d)
{
    set_outcome out = restore_set(SET_ID, damaged(readings, d));
    const std::vector<file_range> lost = expected_lost(s, d);
    expect_file_but(out, file, lost);
    // Deleted and salvaged data pieces alike, as neither was read exactly. A set is used so that a
    // piece named in both parts of the damage counts once.
    std::set<uint64_t> not_read;
    for (const member_key &key : d.deleted)
        if (std::get<0>(key) == member_role::data)
            not_read.insert(std::get<1>(key));
    for (const auto &[key, r] : d.salvaged)
        if (std::get<0>(key) == member_role::data)
            not_read.insert(std::get<1>(key));
    // A piece with a single byte still lost counts as lost, even where the rest of it was rebuilt.
    // Lost pieces are always among those not read, so the subtraction for the rebuilt ones cannot
    // go below zero.
    const uint64_t lost_pieces = pieces_touched(lost, s.manifest.piece_size);
    EXPECT_EQ(out.pieces_lost, lost_pieces);
    EXPECT_EQ(out.pieces_rebuilt, not_read.size() - lost_pieces);
    return out;
}

// ---------------------------------------------------------------------------
// The sets most restoring tests start from, packed and decoded once.

struct packed_set {
    std::vector<uint8_t> file;
    set_model model;
    pack_summary summary;
    std::vector<member_reading> readings; // in the order of the packing
};

// Five pieces, the last of 1,000 bytes, with three parity pieces: every
// pattern of lost members can be tried.
const packed_set &small_set()
{
    // Built on the first call and then shared by the tests that ask for it. The set is handed out
    // as const, so a test that wants to change a reading has to copy the readings first.
    static const packed_set set = [] {
        packed_set s;
        // 263,140 bytes: four full pieces and one of 1,000. The fixed seed makes the content the
        // same on every run.
        s.file = vantor_test::random_bytes(4 * 65535 + 1000, 11);
        // The file's bytes are held as a span over s.file, so s.file must be filled before this
        // line and stay unchanged until the packing is done.
        const pack_file file{.bytes = s.file, .name = "five.bin", .mode = 0640, .mtime = 1700000000, .mtime_nsec = 5};
        // The four copies are given by hand and agree with the one more than the parity that
        // pack_set stores. If they did not, the check of the names below would throw.
        s.model = model_of(file, 10, SET_PIECE_SIZE, 3, 4);
        std::vector<captured_stream> streams;
        if (pack_captured(file, LEVEL10, 3, &streams, &s.summary) != 0)
            throw std::logic_error("packing refused");
        for (size_t i = 0; i < streams.size(); ++i) {
            // The tests take the members by their place.
            if (i >= s.model.members.size() || streams[i].name != member_stored_name(s.model.members[i].name))
                throw std::logic_error("the streams are not in the order of the packing");
            s.readings.push_back(reading_of(streams[i].name, streams[i].bytes));
        }
        return s;
    }();
    return set;
}

// Two groups: with 253 parity pieces a group keeps at most two data pieces,
// so three pieces are cut into groups of two and one. The streams are not
// kept, only their digests.
struct wide_set : packed_set {
    // Names, stream digests and readings are filled together by the sink, so the same index speaks
    // of the same stream in all three.
    std::vector<std::string> names;
    std::vector<std::string> stream_digests;
};

const wide_set &two_groups()
{
    static const wide_set set = [] {
        wide_set s;
        // 131,080 bytes make pieces of 65,535, 65,535 and 10. The second group consists of the
        // short piece alone, so its 253 parity pieces are 10 bytes long too.
        s.file = vantor_test::random_bytes(2 * 65535 + 10, 12);
        const pack_file file{.bytes = s.file, .name = "wide.bin", .mode = 0600, .mtime = -5, .mtime_nsec = 999999999};
        s.model = model_of(file, 10, SET_PIECE_SIZE, 253, 254);
        const int status = pack_set(
            file, LEVEL10, 253, SET_ID,
            [&s](const std::string &name, std::span<const uint8_t> stream) {
                // The stream is named, digested and decoded while the sink still has it. Its
                // digest is enough to prove later that a stream is byte for byte the one packed.
                s.names.push_back(name);
                s.stream_digests.push_back(digest(stream));
                s.readings.push_back(reading_of(name, stream));
                return 0;
            },
            &s.summary);
        if (status != 0)
            throw std::logic_error("packing refused");
        return s;
    }();
    return set;
}

void expect_same_manifest(const set_manifest &a, const set_manifest &b)
{
    EXPECT_EQ(a.set, b.set);
    EXPECT_EQ(a.level, b.level);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.size, b.size);
    EXPECT_EQ(a.mode, b.mode);
    EXPECT_EQ(a.mtime, b.mtime);
    EXPECT_EQ(a.mtime_nsec, b.mtime_nsec);
    EXPECT_EQ(a.sha256, b.sha256);
    EXPECT_EQ(a.piece_size, b.piece_size);
    EXPECT_EQ(a.pieces, b.pieces);
    EXPECT_EQ(a.parity, b.parity);
    EXPECT_EQ(a.copies, b.copies);
    // An ASSERT, because the loop indexes both lists by the same number and would run past the
    // shorter one.
    ASSERT_EQ(a.groups.size(), b.groups.size());
    for (size_t g = 0; g < a.groups.size(); ++g) {
        SCOPED_TRACE(testing::Message() << "group " << g);
        EXPECT_EQ(a.groups[g].first, b.groups[g].first);
        EXPECT_EQ(a.groups[g].data, b.groups[g].data);
        EXPECT_EQ(a.groups[g].length, b.groups[g].length);
        EXPECT_EQ(a.groups[g].parity_sha256, b.groups[g].parity_sha256);
    }
}

} // namespace

// ===========================================================================
// Stored names

TEST(SetNames, EveryRoleRoundTripsAtTheLimitsOfItsFields)
{
    // Indexes count from 0 and are written with leading zeros: ten digits for pieces and groups,
    // six for manifest parts, three for the sub fields. Index 41 of 1,234 with sub 7 of 30 becomes
    // p0000000041of0000001234-007of030.
    struct {
        member_name name;
        const char *stored;
    } const cases[] = {
        {{SET_ID, member_role::data, 0, 1, 0, 0}, "vset1-0123456789abcdef-d0000000000of0000000001"},
        {{"ffffffffffffffff", member_role::data, SET_MAX_PIECES - 1, SET_MAX_PIECES, 0, 0},
         "vset1-ffffffffffffffff-d9999999998of9999999999"},
        {{SET_ID, member_role::parity, 0, 1, 0, 1}, "vset1-0123456789abcdef-p0000000000of0000000001-000of001"},
        {{"0000000000000000", member_role::parity, SET_MAX_PIECES - 1, SET_MAX_PIECES, SET_MAX_SUB - 1, SET_MAX_SUB},
         "vset1-0000000000000000-p9999999998of9999999999-998of999"},
        {{SET_ID, member_role::manifest, 0, 1, 0, 1}, "vset1-0123456789abcdef-m000000of000001-000of001"},
        {{"a0b1c2d3e4f5a6b7", member_role::manifest, SET_MAX_MANIFEST_PARTS - 1, SET_MAX_MANIFEST_PARTS,
          SET_MAX_SUB - 1, SET_MAX_SUB},
         "vset1-a0b1c2d3e4f5a6b7-m999998of999999-998of999"},
        {{SET_ID, member_role::parity, 41, 1234, 7, 30}, "vset1-0123456789abcdef-p0000000041of0000001234-007of030"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        const std::string stored = member_stored_name(c.name);
        EXPECT_EQ(stored, c.stored);
        EXPECT_LE(stored.size(), max_stored_name);
        const std::optional<member_name> back = parse_member_name(stored);
        // An ASSERT, because the lines below look into the value, which a failed parse would not
        // have given.
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->set, c.name.set);
        EXPECT_EQ(back->role, c.name.role);
        EXPECT_EQ(back->index, c.name.index);
        EXPECT_EQ(back->count, c.name.count);
        EXPECT_EQ(back->sub, c.name.sub);
        EXPECT_EQ(back->sub_count, c.name.sub_count);
    }
}

TEST(SetNames, OtherTextIsNoMembersName)
{
    const std::string id = "vset1-0123456789abcdef-";
    // Each text is a valid name with something wrong in one place. The one with a NUL at its end
    // gives its length, 24, explicitly: built from the bare literal the string would stop before
    // the NUL and be a valid name.
    const std::string refused[] = {
        "",
        "vset1-",
        "vset1-0123456789abcdef",
        id,
        id + "d",
        // The prefix and the identity.
        "vset2-0123456789abcdef-d0000000000of0000000001",
        "Vset1-0123456789abcdef-d0000000000of0000000001",
        "xvset1-0123456789abcdef-d0000000000of0000000001",
        "vset1-0123456789ABCDEF-d0000000000of0000000001",
        "vset1-0123456789abcdeg-d0000000000of0000000001",
        "vset1-0123456789abcde-d0000000000of0000000001",
        "vset1-0123456789abcdef0-d0000000000of0000000001",
        "vset1-0123456789abcdef_d0000000000of0000000001",
        // Data: fields short and long, the index not below the count.
        id + "d000000000of0000000001",
        id + "d00000000000of0000000001",
        id + "d0000000000of000000001",
        id + "d0000000000of00000000001",
        id + "d0000000001of0000000001",
        id + "d0000000002of0000000001",
        id + "d0000000000of0000000000",
        id + "d0000000000Of0000000001",
        id + "d+000000000of0000000001",
        id + "d 000000000of0000000001",
        // Trailing text, a NUL among it, and another role's suffix.
        id + "d0000000000of0000000001x",
        id + "d0000000000of0000000001\n",
        id + std::string("d0000000000of0000000001\0", 24),
        id + "d0000000000of0000000001-000of001",
        // Parity.
        id + "p0000000000of0000000001",
        id + "p0000000000of0000000001-",
        id + "p0000000000of0000000001-00of001",
        id + "p0000000000of0000000001-0000of001",
        id + "p0000000000of0000000001-000of0001",
        id + "p0000000000of0000000001-001of001",
        id + "p0000000000of0000000001-000of000",
        id + "p0000000001of0000000001-000of001",
        id + "p000000of000001-000of001",
        id + "p0000000000of0000000001-000of001-",
        // Manifest.
        id + "m000000of000001",
        id + "m0000000000of0000000001-000of001",
        id + "m0000000of0000001-000of001",
        id + "m00000of00001-000of001",
        id + "m000001of000001-000of001",
        id + "m000000of000001-003of003",
        id + "m000000of000001-000of001 ",
        // Other roles.
        id + "x0000000000of0000000001",
        id + "D0000000000of0000000001",
        id + "P0000000000of0000000001-000of001",
        id + "M000000of000001-000of001",
    };
    for (const std::string &text : refused)
        EXPECT_FALSE(parse_member_name(text).has_value()) << '"' << text << '"';
}

TEST(SetNames, NamesSortAsTheDataComes)
{
    // Data pieces in the file's order, then the manifest, then the parity.
    std::vector<std::string> names;
    // Twelve pieces, so that indexes of one and of two digits both occur. Without the leading
    // zeros, piece 10 would sort before piece 2.
    for (uint64_t i = 0; i < 12; ++i)
        names.push_back(member_stored_name({SET_ID, member_role::data, i, 12, 0, 0}));
    for (uint64_t g = 0; g < 2; ++g)
        for (uint32_t j = 0; j < 3; ++j)
            names.push_back(member_stored_name({SET_ID, member_role::parity, g, 2, j, 3}));
    for (uint32_t c = 0; c < 4; ++c)
        names.push_back(member_stored_name({SET_ID, member_role::manifest, 0, 1, c, 4}));
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    // The names were added as data at 0 to 11, parity at 12 to 17 and manifest at 18 to 21.
    // Sorting compares the role letters, and d comes before m and m before p, so the last two
    // blocks change places.
    std::vector<std::string> expected(names.begin(), names.begin() + 12);
    expected.insert(expected.end(), names.begin() + 18, names.end());
    expected.insert(expected.end(), names.begin() + 12, names.begin() + 18);
    EXPECT_EQ(sorted, expected);
}

TEST(SetNames, SetIdentities)
{
    for (const char *id : {"0123456789abcdef", "ffffffffffffffff", "0000000000000000"})
        EXPECT_TRUE(is_set_id(id)) << id;
    for (const char *id : {"", "0123456789abcde", "0123456789abcdef0", "0123456789ABCDEF", "0123456789abcdeg",
                           "0123456789abcd-f", " 123456789abcdef"})
        EXPECT_FALSE(is_set_id(id)) << id;
    // Two identities asked for one after the other have to be well formed and different, as the
    // identity is what tells the streams of one set from those of another.
    const std::string a = new_set_id();
    const std::string b = new_set_id();
    EXPECT_TRUE(is_set_id(a)) << a;
    EXPECT_TRUE(is_set_id(b)) << b;
    EXPECT_NE(a, b);
}

// ===========================================================================
// The manifest

namespace {

// A manifest of three pieces of at most 1,000 bytes in two groups (253
// parity pieces leave a group two data pieces), a name that is not UTF-8.
set_manifest sample_manifest()
{
    set_manifest m;
    m.set = "fedcba9876543210";
    m.level = 40;
    // Eight bytes with the length given: ff fe, a space, the letters of name, and 80. In hex that
    // is fffe206e616d6580, the text the round trip test looks for.
    m.name = std::string("\xff\xfe name\x80", 8);
    m.size = 2500;
    m.mode = 07777;
    m.mtime = -1700000000123;
    m.mtime_nsec = 999999999;
    // The digests are of made-up texts and fit no real content. That is enough here, since
    // parse_manifest is given only the manifest's text and can check a digest's form but not what
    // it stands for.
    const auto digest_of = [](const std::string &text) { return digest(bytes_of(text)); };
    m.sha256 = digest_of("file");
    m.piece_size = 1000;
    m.pieces = {digest_of("piece 0"), digest_of("piece 1"), digest_of("piece 2")};
    m.parity = 253;
    m.copies = 254;
    for (uint32_t g = 0; g < 2; ++g) {
        // Group 0 starts at piece 0 with two pieces and length 1,000. Group 1 starts at piece 2
        // with one piece, whose 500 bytes are what is left of 2,500 after two pieces of 1,000.
        set_group group{g * 2, 2 - g, g == 0 ? 1000U : 500U, {}};
        for (uint32_t j = 0; j < m.parity; ++j)
            group.parity_sha256.push_back(digest_of("parity " + std::to_string(g) + " " + std::to_string(j)));
        m.groups.push_back(group);
    }
    return m;
}

} // namespace

TEST(SetManifest, PieceCountsAndSizes)
{
    // Sizes on both sides of a piece boundary: 65,535 bytes still fit one piece and 65,536 need a
    // second one of a single byte. The largest, 6,553,500,007, does not fit in 32 bits and so
    // shows that the sums are done in 64.
    struct {
        uint64_t size;
        uint64_t pieces;
        uint32_t last;
    } const cases[] = {
        {0, 1, 0},     {1, 1, 1},          {65534, 1, 65534}, {65535, 1, 65535},
        {65536, 2, 1}, {131070, 2, 65535}, {131071, 3, 1},    {65535ULL * 100000 + 7, 100001, 7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(set_piece_count(c.size, SET_PIECE_SIZE), c.pieces);
        set_manifest m;
        m.size = c.size;
        m.piece_size = SET_PIECE_SIZE;
        EXPECT_EQ(set_piece_size(m, c.pieces - 1), c.last);
        if (c.pieces > 1) {
            EXPECT_EQ(set_piece_size(m, c.pieces - 2), SET_PIECE_SIZE);
        }
        // An index just past the last piece gives size 0 and does not fail.
        EXPECT_EQ(set_piece_size(m, c.pieces), 0U);
    }
    // With a piece size of 3, ten bytes round up to four pieces, while nine divide evenly and must
    // not gain an empty fourth.
    EXPECT_EQ(set_piece_count(10, 3), 4U);
    EXPECT_EQ(set_piece_count(9, 3), 3U);
}

TEST(SetManifest, TextRoundTripsEveryField)
{
    const set_manifest m = sample_manifest();
    const std::string text = manifest_text(m);
    const nlohmann::json j = nlohmann::json::parse(text);
    // JSON text is UTF-8, so the name's raw bytes cannot be written as a string. They come back
    // from the hex digits, which can hold whatever bytes a name has.
    EXPECT_TRUE(j["file"]["name"].is_null()) << "a name that is not UTF-8 is kept only as hex";
    EXPECT_EQ(j["file"]["name_hex"], "fffe206e616d6580");

    // As written, with its keys in another order, and indented.
    for (const std::string &form : {text, j.dump(), j.dump(2)}) {
        set_manifest back;
        std::string error;
        ASSERT_TRUE(parse_manifest(form, &back, &error)) << error;
        expect_same_manifest(back, m);
    }

    // A name that is valid UTF-8 appears readably as well. Zeros for the mode and both times have
    // to come back as zeros, and be accepted as values rather than taken for missing fields.
    set_manifest readable = m;
    readable.name = "r\xc3\xa9sum\xc3\xa9 2024.txt";
    readable.mode = 0;
    readable.mtime = 0;
    readable.mtime_nsec = 0;
    const std::string readable_text = manifest_text(readable);
    EXPECT_EQ(nlohmann::json::parse(readable_text)["file"]["name"], readable.name);
    set_manifest back;
    std::string error;
    ASSERT_TRUE(parse_manifest(readable_text, &back, &error)) << error;
    expect_same_manifest(back, readable);

    // The longest name.
    readable.name.assign(SET_MAX_NAME, 'n');
    ASSERT_TRUE(parse_manifest(manifest_text(readable), &back, &error)) << error;
    EXPECT_EQ(back.name, readable.name);
}

TEST(SetManifest, CorruptionsAreRefused)
{
    using nlohmann::json;
    const std::string text = manifest_text(sample_manifest());
    const std::string upper_digest(64, 'A');
    struct edit {
        const char *what;
        std::function<void(json &)> change;
    };
    // Each entry spoils one property of a good manifest. Several can be caught only by holding
    // fields against each other: size 2,501 still makes three pieces, but the last is then 501
    // bytes long while group 1 says 500, and size 3,001 makes four pieces against three digests.
    const edit edits[] = {
        {"no format", [](json &j) { j.erase("format"); }},
        {"another format", [](json &j) { j["format"] = "vantor-sets"; }},
        {"format version 2", [](json &j) { j["format_version"] = 2; }},
        {"format version 0", [](json &j) { j["format_version"] = 0; }},
        {"format version as text", [](json &j) { j["format_version"] = "1"; }},
        {"set in uppercase", [](json &j) { j["set"] = "FEDCBA9876543210"; }},
        {"set too short", [](json &j) { j["set"] = "fedcba987654321"; }},
        {"level 30", [](json &j) { j["level"] = 30; }},
        {"level -10", [](json &j) { j["level"] = -10; }},
        {"level as text", [](json &j) { j["level"] = "40"; }},
        {"no file", [](json &j) { j.erase("file"); }},
        {"name empty", [](json &j) { j["file"]["name_hex"] = ""; }},
        {"name of an odd count of digits", [](json &j) { j["file"]["name_hex"] = "616"; }},
        {"name in uppercase hex", [](json &j) { j["file"]["name_hex"] = "4E"; }},
        {"name not hex", [](json &j) { j["file"]["name_hex"] = "zz"; }},
        {"name too long", [](json &j) { j["file"]["name_hex"] = std::string(2 * SET_MAX_NAME + 2, '6'); }},
        {"no name_hex", [](json &j) { j["file"].erase("name_hex"); }},
        {"size of fewer pieces", [](json &j) { j["file"]["size"] = 2000; }},
        {"size of more pieces", [](json &j) { j["file"]["size"] = 3001; }},
        {"size of another last piece", [](json &j) { j["file"]["size"] = 2501; }},
        {"size 0", [](json &j) { j["file"]["size"] = 0; }},
        {"size negative", [](json &j) { j["file"]["size"] = -2500; }},
        {"size as text", [](json &j) { j["file"]["size"] = "2500"; }},
        {"a piece digest missing", [](json &j) { j["pieces_sha256"].erase(0); }},
        {"a piece digest more", [](json &j) { j["pieces_sha256"].push_back(j["pieces_sha256"][0]); }},
        {"pieces not a list", [](json &j) { j["pieces_sha256"] = json::object(); }},
        {"piece size 0", [](json &j) { j["piece_size"] = 0; }},
        {"piece size 65536", [](json &j) { j["piece_size"] = 65536; }},
        {"piece size 999", [](json &j) { j["piece_size"] = 999; }},
        {"parity of another cut", [](json &j) { j["parity"] = 252; }},
        {"parity 255", [](json &j) { j["parity"] = 255; }},
        {"a parity digest missing", [](json &j) { j["groups"][1]["parity_sha256"].erase(5); }},
        {"a group missing", [](json &j) { j["groups"].erase(1); }},
        {"a group more", [](json &j) { j["groups"].push_back(j["groups"][1]); }},
        {"groups not a list", [](json &j) { j["groups"] = json::object(); }},
        {"groups swapped", [](json &j) { std::swap(j["groups"][0], j["groups"][1]); }},
        {"a group not at its first piece", [](json &j) { j["groups"][1]["first"] = 1; }},
        {"groups of other sizes",
         [](json &j) {
             // Moves the cut from two and one pieces to one and two. The changed fields agree
             // among themselves, as pieces 1 and 2 follow piece 0 and the longest of them has
             // 1,000 bytes, so only a comparison with the cut that the parity prescribes can
             // refuse it.
             j["groups"][0]["data"] = 1;
             j["groups"][1]["first"] = 1;
             j["groups"][1]["data"] = 2;
             j["groups"][1]["length"] = 1000;
         }},
        {"a group of more pieces", [](json &j) { j["groups"][1]["data"] = 2; }},
        {"a group's length short", [](json &j) { j["groups"][0]["length"] = 999; }},
        {"a group's length long", [](json &j) { j["groups"][1]["length"] = 1000; }},
        {"a group not an object", [](json &j) { j["groups"][0] = 5; }},
        {"sha256 in uppercase", [&](json &j) { j["file"]["sha256"] = upper_digest; }},
        {"sha256 of 63 digits",
         [](json &j) { j["file"]["sha256"] = j["file"]["sha256"].get<std::string>().substr(1); }},
        {"sha256 a number", [](json &j) { j["file"]["sha256"] = 5; }},
        {"a piece digest not hex", [](json &j) { j["pieces_sha256"][1] = std::string(64, 'g'); }},
        {"a parity digest in uppercase", [&](json &j) { j["groups"][1]["parity_sha256"][5] = upper_digest; }},
        {"mode 010000", [](json &j) { j["file"]["mode"] = 010000; }},
        {"mode negative", [](json &j) { j["file"]["mode"] = -1; }},
        {"mtime_nsec 1000000000", [](json &j) { j["file"]["mtime_nsec"] = 1000000000; }},
        {"mtime_nsec -1", [](json &j) { j["file"]["mtime_nsec"] = -1; }},
        {"mtime a fraction", [](json &j) { j["file"]["mtime"] = 1.5; }},
        {"mtime as text", [](json &j) { j["file"]["mtime"] = "0"; }},
        {"no mtime", [](json &j) { j["file"].erase("mtime"); }},
        {"manifest copies 0", [](json &j) { j["manifest_copies"] = 0; }},
        {"manifest copies 1000", [](json &j) { j["manifest_copies"] = 1000; }},
        {"an array", [](json &j) { j = json::array({j}); }},
    };
    for (const edit &e : edits) {
        SCOPED_TRACE(e.what);
        // Every edit starts from a fresh parse of the good text, so edits do not pile up. The
        // result is written out as valid JSON again, which means that it is the checks of the
        // manifest that refuse it and not the JSON parser.
        json j = json::parse(text);
        e.change(j);
        set_manifest m;
        std::string error;
        EXPECT_FALSE(parse_manifest(j.dump(), &m, &error));
        EXPECT_FALSE(error.empty());
    }

    // Mostly text the JSON parser cannot read to its end. The text null is valid JSON but no
    // object, and the last two begin with a complete good manifest, so whatever follows the
    // manifest must make it refused too.
    const std::string not_json[] = {"",         "not json", "{", "null", text.substr(0, text.size() / 2),
                                    text + "x", text + "{}"};
    for (const std::string &t : not_json) {
        set_manifest m;
        std::string error;
        EXPECT_FALSE(parse_manifest(t, &m, &error)) << t.substr(0, 40);
        EXPECT_FALSE(error.empty());
    }

    // The good text itself is read.
    set_manifest m;
    std::string error;
    EXPECT_TRUE(parse_manifest(text, &m, &error)) << error;
}

TEST(SetManifest, MtimeBeyondASignedNumberIsRefused)
{
    // A whole number above INT64_MAX is no time this program writes; read as
    // a signed number it would wrap to a time before 1970.
    nlohmann::json j = nlohmann::json::parse(manifest_text(sample_manifest()));
    // 2^64 - 1, which read as a signed 64-bit number would be -1, a second before 1970.
    j["file"]["mtime"] = UINT64_MAX;
    set_manifest m;
    std::string error;
    const bool read = parse_manifest(j.dump(), &m, &error);
    EXPECT_FALSE(read) << "read as mtime " << m.mtime;
}

// ===========================================================================
// Packing

TEST(SetPack, ParityForPercent)
{
    // The percentage is rounded up: 10 % of 21 pieces is 2.1 and gives 3. For many pieces the
    // limit of 255 members to a group decides: at 100 %, 128 parity pieces leave room for 127 data
    // pieces, while 127 would leave room for 128 and fall short of them.
    struct {
        uint64_t pieces;
        uint32_t percent;
        uint32_t parity;
    } const cases[] = {
        {1, 1, 1},         {1, 10, 1},    {1, 100, 1},     {1, 1000, 10},  {10, 10, 1},   {20, 10, 2},
        {21, 10, 3},       {100, 10, 10}, {231, 10, 24},   {1526, 10, 24}, {255, 10, 24}, {1000, 100, 128},
        {1000, 1000, 232}, {5, 100, 5},   {1000000, 1, 3}, {2, 50, 1},     {3, 50, 2},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parity_for_percent(c.pieces, c.percent), c.parity) << c.pieces << " pieces, " << c.percent << " %";

    // Every group of the cut gets at least the percentage.
    for (const uint64_t pieces : {1ULL, 2ULL, 7ULL, 54ULL, 200ULL, 254ULL, 255ULL, 256ULL, 999ULL, 100000ULL})
        for (const uint32_t percent : {1U, 5U, 10U, 33U, 100U, 250U, 1000U}) {
            SCOPED_TRACE(testing::Message() << pieces << " pieces, " << percent << " %");
            const uint32_t m = parity_for_percent(pieces, percent);
            ASSERT_LE(m, SET_MAX_PARITY);
            erasure_cut cut;
            ASSERT_EQ(erasure_groups(static_cast<int64_t>(pieces), static_cast<int32_t>(m), &cut), erasure_status::ok);
            // Group 0 stands for the largest, as a cut that does not divide evenly gives the extra
            // pieces to the first groups.
            const auto largest = static_cast<uint64_t>(erasure_group_size(cut, 0));
            // Compared in whole numbers, with no division to round: 54 pieces at 10 % get 6 parity
            // pieces, and 100 * 6 = 600 is at least 10 * 54 = 540.
            EXPECT_GE(100ULL * m, percent * largest);
        }
}

TEST(SetPack, ManifestCopies)
{
    // One copy more than the parity, and never fewer than two. With 24 parity pieces, 25 copies
    // let the manifest outlive the loss of as many streams as a group can lose. Without parity
    // there is still a second copy.
    EXPECT_EQ(manifest_copies(0), 2U);
    EXPECT_EQ(manifest_copies(1), 2U);
    EXPECT_EQ(manifest_copies(2), 3U);
    EXPECT_EQ(manifest_copies(24), 25U);
    EXPECT_EQ(manifest_copies(SET_MAX_PARITY), 255U);
}

TEST(SetPack, EveryStreamIsTheStreamOfItsPiece)
{
    struct {
        size_t size;
        int argument;
        uint32_t parity;
        std::string name;
        uint32_t mode;
        int64_t mtime;
        int64_t mtime_nsec;
    } const cases[] = {
        {1, 20, 1, "one byte", 0644, 0, 0},
        {65535, 40, 2, "exactly one piece.bin", 0100755, 1700000000, 123456789},
        {65536, 10, 0, "no parity", 0600, 1, 1},
        // The longest name, not UTF-8; set-user-ID and sticky bits kept, the
        // file type dropped; a time before 1970.
        {65536, 70, 3, std::string(SET_MAX_NAME, '\xe9'), 0107777, -86400, 999999999},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes, level " << c.argument << ", parity " << c.parity);
        const std::vector<uint8_t> bytes = vantor_test::random_bytes(c.size, static_cast<uint32_t>(c.size));
        const pack_file file{
            .bytes = bytes, .name = c.name, .mode = c.mode, .mtime = c.mtime, .mtime_nsec = c.mtime_nsec};
        const level lvl = *level::from_argument(c.argument);
        std::vector<captured_stream> streams;
        pack_summary summary;
        ASSERT_EQ(pack_captured(file, lvl, c.parity, &streams, &summary), 0);

        // The number of copies comes from manifest_copies here, which the test before this one
        // pins down with figures, so the model follows the packer's own rule for each parity.
        const set_model model = model_of(file, c.argument, SET_PIECE_SIZE, c.parity, manifest_copies(c.parity));
        // Must hold before the loop takes a model member for every stream. The case with parity 3,
        // for one, has two data pieces, three parity pieces and four manifest copies: nine
        // streams.
        ASSERT_EQ(streams.size(), model.members.size());
        uint64_t total = 0;
        for (size_t i = 0; i < streams.size(); ++i) {
            const set_member &member = model.members[i];
            const std::string name = member_stored_name(member.name);
            SCOPED_TRACE(name);
            EXPECT_EQ(streams[i].name, name) << "stream " << i;
            // A stream is nothing more than the encoding of the member's bytes under its stored
            // name at the chosen level. That lets a single stream be made again later without
            // packing the whole set.
            EXPECT_EQ(streams[i].bytes, encode(member.content, name, lvl));
            const decode_result r = decode(streams[i].bytes);
            ASSERT_TRUE(r.ok());
            EXPECT_EQ(r.data, member.content);
            EXPECT_EQ(r.name, name);
            EXPECT_EQ(r.level, lvl);
            total += streams[i].bytes.size();
        }
        EXPECT_EQ(summary.set, SET_ID);
        EXPECT_EQ(summary.pieces, model.manifest.pieces.size());
        EXPECT_EQ(summary.groups, 1U);
        EXPECT_EQ(summary.parity, c.parity);
        EXPECT_EQ(summary.manifest_parts, 1U);
        EXPECT_EQ(summary.copies, manifest_copies(c.parity));
        EXPECT_EQ(summary.streams, streams.size());
        EXPECT_EQ(summary.bytes, total);

        // The manifest as it was stored says what the file was.
        set_manifest stored;
        std::string error;
        // The reference keeps the whole decoded result alive, since it is bound to a member of a
        // temporary. The last stream holds the complete manifest text only because the manifest
        // has a single part in these cases.
        const std::vector<uint8_t> &text = decode(streams.back().bytes).data;
        ASSERT_TRUE(parse_manifest(std::string(text.begin(), text.end()), &stored, &error)) << error;
        expect_same_manifest(stored, model.manifest);
        EXPECT_EQ(stored.mode, c.mode & 07777);
        EXPECT_EQ(stored.sha256, digest(bytes));
    }
}

TEST(SetPack, EmptyFile)
{
    const std::vector<uint8_t> empty;
    // Three streams without parity, namely the empty piece and two manifest copies, and four with
    // one parity piece, which is empty as well.
    for (const uint32_t parity : {0U, 1U}) {
        SCOPED_TRACE(testing::Message() << "parity " << parity);
        const pack_file file{.bytes = empty, .name = "empty", .mode = 0644, .mtime = 0, .mtime_nsec = 0};
        std::vector<captured_stream> streams;
        pack_summary summary;
        ASSERT_EQ(pack_captured(file, LEVEL10, parity, &streams, &summary), 0);
        const set_model model = model_of(file, 10, SET_PIECE_SIZE, parity, manifest_copies(parity));
        ASSERT_EQ(streams.size(), model.members.size());
        for (size_t i = 0; i < streams.size(); ++i) {
            const std::string name = member_stored_name(model.members[i].name);
            EXPECT_EQ(streams[i].name, name);
            EXPECT_EQ(streams[i].bytes, encode(model.members[i].content, name, LEVEL10));
        }
        EXPECT_EQ(summary.pieces, 1U);
    }
}

TEST(SetPack, TwoGroupsEachWithItsParity)
{
    const wide_set &s = two_groups();
    // 3 data pieces, 2 * 253 parity pieces and 254 manifest copies make 763 streams.
    ASSERT_EQ(s.names.size(), s.model.members.size());
    ASSERT_EQ(s.model.manifest.groups.size(), 2U);
    EXPECT_EQ(s.model.manifest.groups[0].data, 2U);
    EXPECT_EQ(s.model.manifest.groups[1].length, 10U);
    for (size_t i = 0; i < s.names.size(); ++i) {
        const set_member &member = s.model.members[i];
        const std::string name = member_stored_name(member.name);
        // An ASSERT, so that a stream missing or out of place stops the test here and does not
        // fail again for each of the hundreds that follow.
        ASSERT_EQ(s.names[i], name) << "stream " << i;
        EXPECT_EQ(s.stream_digests[i], digest(encode(member.content, name, LEVEL10))) << name;
        EXPECT_TRUE(s.readings[i].exact) << name;
        EXPECT_EQ(s.readings[i].data, member.content) << name;
    }
    EXPECT_EQ(s.summary.pieces, 3U);
    EXPECT_EQ(s.summary.groups, 2U);
    EXPECT_EQ(s.summary.parity, 253U);
    EXPECT_EQ(s.summary.copies, 254U);
    EXPECT_EQ(s.summary.manifest_parts, 1U);
    EXPECT_EQ(s.summary.streams, 3U + 2 * 253 + 254);
}

TEST(SetPack, ASinkThatRefusesStopsThePacking)
{
    // 65,536 bytes with two parity pieces: d0 d1 p0 p1, three manifest copies.
    const std::vector<uint8_t> bytes = vantor_test::random_bytes(65536, 3);
    const pack_file file{.bytes = bytes, .name = "stop.bin", .mode = 0644, .mtime = 0, .mtime_nsec = 0};
    // The refusals fall on the first and second data piece, on both parity pieces, and on the
    // first and last manifest copy. Positive and negative values are tried, because the status has
    // to come back unchanged.
    struct {
        size_t at;
        int refusal;
    } const cases[] = {{0, 5}, {1, -1}, {2, 1}, {3, 7}, {4, 2}, {6, 9}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "refused at stream " << c.at);
        std::vector<std::string> names;
        pack_summary summary;
        const int status = pack_set(
            file, LEVEL10, 2, SET_ID,
            [&](const std::string &name, std::span<const uint8_t>) {
                names.push_back(name);
                // The name was added just before, so the list also counts the calls. For a refusal
                // at 3 the fourth call returns 7, and the list must still have four names when
                // pack_set returns.
                return names.size() == c.at + 1 ? c.refusal : 0;
            },
            &summary);
        EXPECT_EQ(status, c.refusal);
        EXPECT_EQ(names.size(), c.at + 1);
    }
}

TEST(SetPack, ArgumentsOutOfRangeAreRefused)
{
    const std::vector<uint8_t> bytes = vantor_test::random_bytes(100, 4);
    struct {
        const char *what;
        std::string name;
        uint32_t parity;
        std::string set;
    } const cases[] = {
        {"an empty name", "", 1, SET_ID},
        {"a name too long", std::string(SET_MAX_NAME + 1, 'n'), 1, SET_ID},
        {"parity 255", "f", SET_MAX_PARITY + 1, SET_ID},
        {"a set identity in uppercase", "f", 1, "0123456789ABCDEF"},
        {"a set identity too short", "f", 1, "0123"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        int calls = 0;
        pack_summary summary;
        const pack_file file{.bytes = bytes, .name = c.name, .mode = 0644, .mtime = 0, .mtime_nsec = 0};
        // The sink counts its calls and would accept every stream. Besides the exception the test
        // wants a count of 0, so the arguments have to be checked before the first stream is
        // handed on.
        EXPECT_THROW((void)pack_set(
                         file, LEVEL10, c.parity, c.set,
                         [&](const std::string &, std::span<const uint8_t>) { return ++calls, 0; }, &summary),
                     std::invalid_argument);
        EXPECT_EQ(calls, 0);
    }
}

// ===========================================================================
// Restoring

TEST(SetRestore, ExactFromEveryStream)
{
    struct {
        size_t size;
        int argument;
        uint32_t parity;
        std::string name;
    } const cases[] = {
        {1, 20, 1, "one"},
        {65535, 10, 0, "one piece"},
        {65536, 40, 2, std::string("\x80\x81", 2)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes");
        const std::vector<uint8_t> bytes = vantor_test::random_bytes(c.size, 21);
        const pack_file file{.bytes = bytes, .name = c.name, .mode = 0755, .mtime = -3, .mtime_nsec = 4};
        std::vector<captured_stream> streams;
        pack_summary summary;
        ASSERT_EQ(pack_captured(file, *level::from_argument(c.argument), c.parity, &streams, &summary), 0);
        std::vector<member_reading> readings;
        readings.reserve(streams.size());
        for (const captured_stream &stream : streams)
            readings.push_back(reading_of(stream.name, stream.bytes));
        const set_outcome out = restore_set(SET_ID, readings);
        ASSERT_TRUE(out.manifest_found) << out.manifest_error;
        EXPECT_TRUE(out.exact);
        EXPECT_EQ(out.file, bytes);
        EXPECT_TRUE(out.lost.empty());
        expect_same_manifest(out.manifest,
                             model_of(file, c.argument, SET_PIECE_SIZE, c.parity, manifest_copies(c.parity)).manifest);
        // With nothing damaged, expected and found agree and every count of trouble is 0. For
        // 65,536 bytes with parity 2 that is 2 data pieces, 2 parity pieces and 3 manifest copies:
        // seven streams.
        EXPECT_EQ(out.streams_expected, streams.size());
        EXPECT_EQ(out.streams_found, streams.size());
        EXPECT_EQ(out.streams_missing, 0U);
        EXPECT_EQ(out.streams_damaged, 0U);
        EXPECT_EQ(out.streams_beyond_repair, 0U);
        EXPECT_EQ(out.streams_mismatched, 0U);
        EXPECT_EQ(out.pieces_rebuilt, 0U);
        EXPECT_EQ(out.pieces_lost, 0U);
        EXPECT_EQ(out.data_pieces_named, summary.pieces);
        EXPECT_EQ(out.data_pieces_found, summary.pieces);
        // The stream read with the least to spare is named even when every one of them was exact.
        EXPECT_FALSE(out.worst_stream.empty());
    }
}

TEST(SetRestore, EmptyFile)
{
    // Built here, as pack_set cannot (see SetPack.EmptyFile): one empty
    // piece, two empty parity pieces, three manifest copies; restored from
    // all of it, and from one manifest copy alone.
    const std::vector<uint8_t> empty;
    const pack_file file{.bytes = empty, .name = "empty", .mode = 0644, .mtime = 0, .mtime_nsec = 0};
    const set_model s = model_of(file, 10, SET_PIECE_SIZE, 2, 3);
    const std::vector<member_reading> readings = exact_readings(s);
    // Takes that many readings from the end. The last one is a manifest copy, so with 1 kept no
    // data or parity piece is there, and the file is still exact, because a file of no bytes has
    // none to lose.
    for (const size_t kept : {readings.size(), size_t{1}}) {
        SCOPED_TRACE(kept);
        const set_outcome out =
            restore_set(SET_ID, {readings.end() - static_cast<std::ptrdiff_t>(kept), readings.end()});
        ASSERT_TRUE(out.manifest_found) << out.manifest_error;
        EXPECT_TRUE(out.exact);
        EXPECT_TRUE(out.file.empty());
        EXPECT_TRUE(out.lost.empty());
        EXPECT_EQ(out.streams_expected, 6U);
        EXPECT_EQ(out.streams_missing, 6 - kept);
    }
}

TEST(SetRestore, AnyMembersUpToTheParityLost)
{
    // Every pattern of at most three of the eight data and parity members
    // (d0..d4, the last the short one, then p0..p2): 93 of them.
    const packed_set &s = small_set();
    // Counted so that a mistake in the loop cannot make the test pass by trying nothing: none,
    // one, two or three lost of eight is 1 + 8 + 28 + 56 = 93 patterns.
    int patterns = 0;
    for (uint32_t mask = 0; mask < 256; ++mask) {
        const int count = __builtin_popcount(mask);
        if (count > 3)
            continue;
        damage d;
        // Bit n of the mask stands for place n in the packing. Mask 33, with bits 0 and 5 set,
        // deletes d0 and p0.
        for (uint32_t row = 0; row < 8; ++row)
            if ((mask >> row) & 1U)
                d.deleted.insert(row < 5 ? data_key(row) : parity_key(0, row - 5));
        SCOPED_TRACE(testing::Message() << "lost mask " << mask);
        const set_outcome out = expect_restored(s.model, s.file, s.readings, d);
        EXPECT_TRUE(out.exact);
        EXPECT_EQ(out.streams_expected, 12U);
        EXPECT_EQ(out.streams_found, 12U - static_cast<uint64_t>(count));
        EXPECT_EQ(out.streams_missing, static_cast<uint64_t>(count));
        // The lowest five bits, 31 as a mask, are the data pieces. Lost parity pieces lower the
        // streams found but not the data pieces found.
        EXPECT_EQ(out.data_pieces_found, 5U - static_cast<uint64_t>(__builtin_popcount(mask & 31U)));
        ++patterns;
    }
    EXPECT_EQ(patterns, 93);
}

TEST(SetRestore, OneMemberMoreThanTheParityLost)
{
    // Every pattern of four lost: the pieces lost among them stay lost, but
    // where the short last piece is one of them, the bytes past its end are
    // rebuilt for the others.
    const packed_set &s = small_set();
    for (uint32_t mask = 0; mask < 256; ++mask) {
        if (__builtin_popcount(mask) != 4)
            continue;
        damage d;
        for (uint32_t row = 0; row < 8; ++row)
            if ((mask >> row) & 1U)
                d.deleted.insert(row < 5 ? data_key(row) : parity_key(0, row - 5));
        SCOPED_TRACE(testing::Message() << "lost mask " << mask);
        // There are only three parity pieces, so four lost members include at least one data
        // piece. Each of the eight has bytes at positions 0 to 999, so all four are missing there
        // and something stays lost in every pattern.
        const set_outcome out = expect_restored(s.model, s.file, s.readings, d);
        EXPECT_FALSE(out.exact);
        EXPECT_FALSE(out.lost.empty());
    }

    // d0, d1, d4 and p0: d0 and d1 are rebuilt past the 1,000 bytes of d4.
    damage d;
    // At positions 0 to 999 four members are missing against three parity pieces, and nothing can
    // be rebuilt. From 1,000 on d4 is known to be zeros, three are missing, and d0 and d1 come
    // back. They still count as lost pieces.
    d.deleted = {data_key(0), data_key(1), data_key(4), parity_key(0, 0)};
    const set_outcome out = restore_set(SET_ID, damaged(s.readings, d));
    EXPECT_EQ(pairs(out.lost),
              (std::vector<std::pair<uint64_t, uint64_t>>{{0, 999}, {65535, 66534}, {4 * 65535, 4 * 65535 + 999}}));
    EXPECT_EQ(out.pieces_lost, 3U);
}

TEST(SetRestore, ByteRangesLostInMorePiecesThanTheParity)
{
    const packed_set &s = small_set();
    // Every member damaged, no byte lost in more than three of them.
    damage spread;
    // Gives each row its own stretch of 5,000 bytes, 8,000 apart: d1 loses 8,000 to 12,999 and p1
    // loses 48,000 to 52,999.
    for (uint32_t row = 0; row < 8; ++row) {
        const auto first = static_cast<uint32_t>(row * 8000);
        spread.salvaged[row < 5 ? data_key(row) : parity_key(0, row - 5)] = {{first, first + 5000}};
    }
    // The loop gave d4 the range from 32,000, which its 1,000 bytes do not reach, so it must be
    // replaced before the damage is applied. The new ranges here and below overlap in places, but
    // never in more than two members at once.
    spread.salvaged[data_key(4)] = {{100, 900}};
    spread.salvaged[data_key(0)] = {{0, 5000}, {60000, 65535}};
    spread.salvaged[data_key(2)] = {{16000, 21000}, {62000, 63000}};
    spread.salvaged[parity_key(0, 2)] = {{56000, 61000}, {64000, 65535}};
    const set_outcome out = expect_restored(s.model, s.file, s.readings, spread);
    EXPECT_TRUE(out.exact);
    // The five data pieces are all rebuilt although eight members are damaged and the parity is
    // three, because the parity is spent for each byte position anew and not once for a whole
    // member.
    EXPECT_EQ(out.pieces_rebuilt, 5U);
    EXPECT_EQ(out.data_pieces_found, 0U);
    EXPECT_EQ(out.streams_beyond_repair, 8U);
    EXPECT_EQ(out.streams_damaged, 8U);

    // Three lost at once, and the fourth where they overlap: only the
    // overlap stays lost, in the pieces lost there.
    damage overlap;
    // From 1,000 to 1,999 three members are missing and the parity suffices. From 2,000 to 2,499
    // p1 is missing as well, which makes four, so those 500 bytes stay lost in d0, d1 and d2. From
    // 2,500 on it is three again.
    overlap.salvaged[data_key(0)] = {{1000, 3000}};
    overlap.salvaged[data_key(1)] = {{1000, 3000}};
    overlap.deleted = {data_key(2)};
    overlap.salvaged[parity_key(0, 1)] = {{2000, 2500}};
    const set_outcome lost = restore_set(SET_ID, damaged(s.readings, overlap));
    EXPECT_EQ(pairs(lost.lost), (std::vector<std::pair<uint64_t, uint64_t>>{
                                    {2000, 2499}, {65535 + 2000, 65535 + 2499}, {131070 + 2000, 131070 + 2499}}));
    (void)expect_restored(s.model, s.file, s.readings, overlap);

    // Random damage, held against what must be left lost.
    std::mt19937 rng(5);
    const auto below = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    int exact_beyond_parity = 0;
    int not_exact = 0;
    for (int trial = 0; trial < 40; ++trial) {
        damage d;
        int damaged_members = 0;
        for (uint32_t row = 0; row < 8; ++row) {
            const member_key key = row < 5 ? data_key(row) : parity_key(0, row - 5);
            const uint32_t size = row == 4 ? 1000 : 65535;
            // Of eight equally likely values one deletes the member, four salvage it with one to
            // three ranges tried, and three leave it whole.
            const uint32_t kind = below(8);
            if (kind == 0) {
                d.deleted.insert(key);
            } else if (kind < 5) {
                ranges r;
                for (uint32_t n = 1 + below(3), i = 0; i < n; ++i) {
                    const uint32_t first = below(size);
                    // At least one byte and at most an eighth of the piece: up to 8,191 bytes of a
                    // full piece and 125 of the short one, cut off at the piece's end.
                    const uint32_t end = std::min(size, first + 1 + below(size / 8));
                    // A range that starts at or before the end of the last one kept is dropped.
                    // The ranges of a member thus never overlap, which expected_lost needs to
                    // count each member once at a position.
                    if (r.empty() || first > r.back().second)
                        r.emplace_back(first, end);
                }
                std::sort(r.begin(), r.end());
                d.salvaged[key] = r;
            } else {
                continue;
            }
            ++damaged_members;
        }
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        const set_outcome o = expect_restored(s.model, s.file, s.readings, d);
        // Counts the trials that came back exact with more than three members damaged. These are
        // the ones that a restore judging whole members, and not byte positions, would give up.
        exact_beyond_parity += o.exact && damaged_members > 3;
        not_exact += !o.exact;
    }
    // The trials try both.
    EXPECT_GT(exact_beyond_parity, 5);
    EXPECT_GT(not_exact, 5);
}

TEST(SetRestore, StreamsDamagedWhereTheirBlocksDiffer)
{
    // Words overwritten in six streams, each at another place: every one of
    // them decodes only with bytes lost, at most three lost at any byte.
    const packed_set &s = small_set();
    std::vector<member_reading> readings = s.readings;
    // The place in the packing and the first word overwritten. The rows are d0 to d3, p0 and p1,
    // so the short piece and p2 stay whole.
    const std::pair<size_t, size_t> hits[] = {{0, 5000}, {1, 20000}, {2, 35000}, {3, 50000}, {5, 70000}, {6, 12000}};
    std::mt19937 rng(9);
    std::vector<std::vector<bool>> lost_at(8, std::vector<bool>(65535, false));
    for (const auto &[row, word] : hits) {
        const member_reading &r = s.readings[row];
        // The packed stream is not kept with the reading, but encoding the same bytes under the
        // same name at the same level gives it again.
        std::vector<uint8_t> stream = encode(r.data, r.path, LEVEL10);
        // Overwrites 1,200 words of four bytes with random ones. The ASSERTs after the decode make
        // sure that this is more than the stream's own correction can undo, yet not so much that
        // no data is left.
        for (size_t w = word; w < word + 1200; ++w)
            for (size_t b = 0; b < 4; ++b)
                stream[w * 4 + b] = static_cast<uint8_t>(rng());
        readings[row] = reading_of(r.path, stream);
        ASSERT_FALSE(readings[row].exact) << r.path;
        ASSERT_TRUE(readings[row].has_data) << r.path;
        ASSERT_FALSE(readings[row].lost.empty()) << r.path;
        // Unlike the test's own damage ranges, a decode's lost range includes its last byte, hence
        // the 1 added to the end.
        for (const byte_range &b : readings[row].lost)
            std::fill(lost_at[row].begin() + b.first, lost_at[row].begin() + b.last + 1, true);
    }
    // Which bytes a decode loses follows from how the code spreads them over the stream. The
    // condition for an exact restore, at most three lost at a position, is therefore checked on
    // the actual readings and not assumed.
    for (size_t x = 0; x < 65535; ++x) {
        int count = 0;
        for (const auto &row : lost_at)
            count += row[x];
        ASSERT_LE(count, 3) << "byte " << x;
    }
    const set_outcome out = restore_set(SET_ID, readings);
    expect_file_but(out, s.file, {});
    EXPECT_EQ(out.pieces_rebuilt, 4U);
    EXPECT_EQ(out.streams_beyond_repair, 6U);
}

TEST(SetRestore, ExactStreamsOfOtherContentAreLeftOut)
{
    // A stream under a member's name holding other bytes decodes exactly;
    // it is not the member, which is rebuilt from the parity.
    const packed_set &s = small_set();
    struct {
        const char *what;
        size_t row;
        size_t size;
        uint64_t rebuilt;
    } const cases[] = {
        {"a data piece", 2, 65535, 1},
        {"the short last piece, shorter", 4, 999, 1},
        {"a data piece, empty", 1, 0, 1},
        {"a parity piece", 6, 65535, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<member_reading> readings = s.readings;
        const std::string &name = readings[c.row].path;
        // Encoded under the member's own name, so the stream decodes without error and names
        // itself rightly. Only the digest in the manifest shows that the bytes are not the
        // member's.
        readings[c.row] = reading_of(name, encode(vantor_test::random_bytes(c.size, 77), name, LEVEL10));
        ASSERT_TRUE(readings[c.row].exact);
        const set_outcome out = restore_set(SET_ID, readings);
        expect_file_but(out, s.file, {});
        EXPECT_EQ(out.streams_mismatched, 1U);
        EXPECT_EQ(out.streams_missing, 0U);
        // A parity piece with other content is left out too, but as no data piece has to be made
        // again for it, the rebuilt count stays 0.
        EXPECT_EQ(out.pieces_rebuilt, c.rebuilt);
    }

    // It counts as lost: with three more members lost, four are.
    std::vector<member_reading> readings = s.readings;
    // The reading still says it is exact, though one bit of d2 is changed.
    readings[2].data[100] ^= 1;
    damage d;
    d.deleted = {data_key(0), parity_key(0, 0), parity_key(0, 1)};
    const set_outcome out = restore_set(SET_ID, damaged(readings, d));
    // Added only after the readings were damaged: d2 is still handed to the restore, while the
    // expected loss treats it as gone. With d0, p0 and p1 that makes four, so d0 and d2 are lost
    // whole.
    d.deleted.insert(data_key(2));
    expect_file_but(out, s.file, expected_lost(s.model, d));
    EXPECT_EQ(out.streams_mismatched, 1U);
    EXPECT_EQ(out.pieces_lost, 2U);
}

TEST(SetRestore, SalvagedBytesThatAreWrongAreNotTrusted)
{
    // A salvaging decode said these bytes were good, and one of them is not.
    const packed_set &s = small_set();
    // Every case damages some members openly and then spoils one byte outside the ranges called
    // lost. The restore has to find out from the digests and fall back on the exact members, of
    // which it needs five for the five data pieces.
    struct {
        const char *what;
        damage d;
        size_t wrong_row;
        size_t wrong_at;
        std::vector<std::pair<uint64_t, uint64_t>> lost;
    } const cases[] = {
        {"in the piece rebuilt", {{}, {{data_key(1), {{100, 200}}}}}, 1, 5000, {}},
        {"in a parity piece another piece is rebuilt from",
         {{data_key(0)}, {{parity_key(0, 0), {{0, 10}}}}},
         5,
         300,
         {}},
        {"with two members lost besides",
         {{data_key(3), parity_key(0, 2)}, {{data_key(1), {{100, 200}}}}},
         1,
         40000,
         {}},
        // The exact members alone cannot rebuild d1 and d3 with d0 and d2:
        // all four are lost rather than any byte given wrong.
        {"where the exact members alone cannot rebuild",
         {{data_key(0), data_key(2)}, {{data_key(1), {{100, 200}}}, {data_key(3), {{300, 400}}}}},
         1,
         5000,
         {{0, 4 * 65535 - 1}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<member_reading> readings = damaged(s.readings, c.d);
        const member_key wrong = c.wrong_row < 5 ? data_key(c.wrong_row) : parity_key(0, c.wrong_row - 5);
        // Flipping bits, where a fixed value might happen to be there already, makes sure that the
        // byte really changes. The place must lie outside the member's lost ranges, or the wrong
        // byte would never be relied on.
        for (member_reading &r : readings)
            if (key_of(r.name) == wrong)
                r.data[c.wrong_at] ^= 0x5a;
        const set_outcome out = restore_set(SET_ID, readings);
        std::vector<file_range> lost;
        for (const auto &[first, last] : c.lost)
            lost.push_back({first, last});
        expect_file_but(out, s.file, lost);
        EXPECT_FALSE(out.notes.empty());
    }
}

TEST(SetRestore, ManifestLostInEveryCopy)
{
    const packed_set &s = small_set();
    // Applies one change to every manifest copy in a fresh copy of the readings, so the cases do
    // not affect each other.
    const auto all_copies = [&](const std::function<void(member_reading &)> &change) {
        std::vector<member_reading> readings = s.readings;
        for (member_reading &r : readings)
            if (r.name.role == member_role::manifest)
                change(r);
        return readings;
    };
    // No copy at all, d3 not found and d2 only salvaged.
    std::vector<member_reading> none;
    // With d3 left out the places shift only after d2, so none[2] is still d2. Data pieces found
    // are then d0, d1 and d4, the three that were read exactly.
    std::copy_if(s.readings.begin(), s.readings.end(), std::back_inserter(none), [](const member_reading &r) {
        return r.name.role != member_role::manifest && key_of(r.name) != data_key(3);
    });
    none[2].exact = false;
    none[2].lost = {{0, 9}};
    struct {
        const char *what;
        std::vector<member_reading> readings;
        uint64_t data_found;
    } const cases[] = {
        {"no copy", none, 3},
        {"the same bytes lost in every copy", all_copies([](member_reading &r) {
             r.exact = false;
             std::fill(r.data.begin() + 10, r.data.begin() + 20, uint8_t{0});
             r.lost = {{10, 19}};
         }),
         5},
        {"no copy decoded at all", all_copies([](member_reading &r) {
             r.exact = false;
             r.has_data = false;
             r.data.clear();
         }),
         5},
        {"every copy something else", all_copies([](member_reading &r) { r.data = bytes_of("not a manifest"); }), 5},
        {"every copy of another set", all_copies([](member_reading &r) {
             std::string text(r.data.begin(), r.data.end());
             // The other identity has the same length and is well formed, so the text stays a
             // valid manifest and is refused only because it speaks of another set than the one
             // asked for.
             text.replace(text.find(SET_ID), SET_ID.size(), "fedcba9876543210");
             r.data = bytes_of(text);
         }),
         5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const set_outcome out = restore_set(SET_ID, c.readings);
        EXPECT_FALSE(out.manifest_found);
        EXPECT_FALSE(out.manifest_error.empty());
        EXPECT_FALSE(out.exact);
        EXPECT_TRUE(out.file.empty());
        EXPECT_EQ(out.streams_found, c.readings.size());
        // Without a manifest the count of data pieces can come only from the stored names, each of
        // which carries it. That is why it is 5 even where d3 was not found.
        EXPECT_EQ(out.data_pieces_named, 5U);
        EXPECT_EQ(out.data_pieces_found, c.data_found);
    }
}

TEST(SetRestore, ManifestFromSalvagedCopies)
{
    const packed_set &s = small_set();
    const auto size = static_cast<uint32_t>(s.readings.back().data.size());
    ASSERT_GT(size, 100U);
    // Two copies, each with bytes lost the other has; the other two lost.
    damage d;
    // Copy 0 lacks the first 50 bytes and the last 10, and copy 1 lacks all that lies between.
    // Each byte is thus present in exactly one of them, and only both together give the text.
    d.salvaged[manifest_key(0, 0)] = {{0, 50}, {size - 10, size}};
    d.salvaged[manifest_key(0, 1)] = {{50, size - 10}};
    d.deleted = {manifest_key(0, 2), manifest_key(0, 3)};
    const set_outcome out = restore_set(SET_ID, damaged(s.readings, d));
    expect_file_but(out, s.file, {});
    expect_same_manifest(out.manifest, s.model.manifest);
    EXPECT_EQ(out.streams_missing, 2U);

    // With one byte lost in both, and the data all there, nothing.
    d.salvaged[manifest_key(0, 1)] = {{49, size - 10}};
    const set_outcome none = restore_set(SET_ID, damaged(s.readings, d));
    EXPECT_FALSE(none.manifest_found);
    EXPECT_FALSE(none.manifest_error.empty());
}

TEST(SetRestore, AManifestCopyOfOtherContentDoesNotHideTheOthers)
{
    // A stream under the name of copy 1 that decodes exactly to something
    // else; copies 2 to 4 are good.
    const packed_set &s = small_set();
    std::vector<member_reading> readings = s.readings;
    for (member_reading &r : readings)
        if (key_of(r.name) == manifest_key(0, 0))
            r.data = bytes_of("not a manifest");
    // A copy that decoded exactly is no proof of a good manifest. Its text must also be accepted,
    // and when it is not, the remaining copies are still tried.
    const set_outcome out = restore_set(SET_ID, readings);
    expect_file_but(out, s.file, {});
}

TEST(SetRestore, DuplicatesOfAMember)
{
    const packed_set &s = small_set();
    const member_reading &d0 = s.readings[0];
    member_reading other = d0;
    other.data[0] ^= 1;
    member_reading salvaged = d0;
    salvaged.exact = false;
    salvaged.repaired = true;
    std::fill(salvaged.data.begin(), salvaged.data.begin() + 100, uint8_t{0});
    salvaged.lost = {{0, 99}};
    struct {
        // The extra reading is put in front, so it is met before the good one. A restore that
        // simply took the first reading of a member would fail with the other content or the
        // salvaged bytes.
        const char *what;
        std::vector<member_reading> extra; // before the readings
        uint64_t mismatched;
        uint64_t beyond_repair;
    } const cases[] = {
        {"the same stream twice", {d0}, 0, 0},
        {"another content first", {other}, 1, 0},
        {"a salvaged reading first", {salvaged}, 0, 1},
        {"a manifest copy twice", {s.readings.back()}, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<member_reading> readings = c.extra;
        readings.insert(readings.end(), s.readings.begin(), s.readings.end());
        const set_outcome out = restore_set(SET_ID, readings);
        expect_file_but(out, s.file, {});
        // Found counts streams, 12 and the extra one, while missing counts members of the set that
        // no stream was found for. The duplicate raises the first and leaves the second at 0.
        EXPECT_EQ(out.streams_found, 13U);
        EXPECT_EQ(out.streams_missing, 0U);
        EXPECT_EQ(out.streams_mismatched, c.mismatched);
        EXPECT_EQ(out.streams_beyond_repair, c.beyond_repair);
        EXPECT_EQ(out.pieces_rebuilt, 0U);
        EXPECT_EQ(out.data_pieces_found, 5U);
    }

    // Two salvaged readings of d0 and no parity: the one with fewer bytes
    // lost is used.
    member_reading worse = d0;
    worse.exact = false;
    std::fill(worse.data.begin(), worse.data.begin() + 5000, uint8_t{0});
    worse.lost = {{0, 4999}};
    damage d;
    // With every reading of d0 and all the parity removed, the two salvaged readings added below
    // are the only source for d0, and what they lack cannot be rebuilt.
    d.deleted = {data_key(0), parity_key(0, 0), parity_key(0, 1), parity_key(0, 2)};
    for (const bool better_first : {true, false}) {
        SCOPED_TRACE(better_first ? "the better one first" : "the better one last");
        std::vector<member_reading> readings = damaged(s.readings, d);
        readings.push_back(better_first ? salvaged : worse);
        readings.push_back(better_first ? worse : salvaged);
        const set_outcome out = restore_set(SET_ID, readings);
        expect_file_but(out, s.file, {{0, 99}});
    }
}

TEST(SetRestore, GroupsAreRebuiltEachOnItsOwn)
{
    // Two groups of 253 parity pieces each: d0 d1 | d2 (10 bytes).
    const wide_set &s = two_groups();
    const auto group_of = [](const member_reading &r) {
        // Pieces 0 and 1 belong to group 0 and piece 2 to group 1, while a parity member's index
        // is its group already. Manifest copies get -1, which no case uses, so they are always
        // kept.
        return r.name.role == member_role::data     ? (r.name.index < 2 ? 0 : 1)
               : r.name.role == member_role::parity ? static_cast<int>(r.name.index)
                                                    : -1;
    };
    struct {
        const char *what;
        // The value -2 matches no reading, since the function above gives only -1, 0 and 1, and so
        // nothing is removed in that case.
        int group;                 // the group damaged
        std::set<member_key> kept; // the members of it kept
        // Two members suffice for the two pieces of the first group, be they data or parity, and a
        // single one for the second. The first group lost whole is bytes 0 to 131,069, and the
        // second is the 10 bytes from 131,070.
        std::vector<std::pair<uint64_t, uint64_t>> lost;
    } const cases[] = {
        {"all there", -2, {}, {}},
        {"the first group from d1 and one parity piece", 0, {data_key(1), parity_key(0, 252)}, {}},
        {"the first group from two parity pieces", 0, {parity_key(0, 7), parity_key(0, 200)}, {}},
        {"the first group from one parity piece", 0, {parity_key(0, 100)}, {{0, 131069}}},
        {"the first group from d0 alone", 0, {data_key(0)}, {{65535, 131069}}},
        {"the second group from one parity piece", 1, {parity_key(1, 3)}, {}},
        {"the second group from nothing", 1, {}, {{131070, 131079}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<member_reading> readings;
        for (const member_reading &r : s.readings)
            if (group_of(r) != c.group || c.kept.count(key_of(r.name)) != 0)
                readings.push_back(r);
        const set_outcome out = restore_set(SET_ID, readings);
        std::vector<file_range> lost;
        for (const auto &[first, last] : c.lost)
            lost.push_back({first, last});
        expect_file_but(out, s.file, lost);
        EXPECT_EQ(out.streams_expected, 3U + 2 * 253 + 254);
        EXPECT_EQ(out.streams_missing, out.streams_expected - readings.size());
    }
}

TEST(SetRestore, ManifestInTwoParts)
{
    // Pieces of one byte: 1,100 digests make a manifest longer than one
    // stream holds, in two parts of three copies. Five groups of two parity
    // pieces.
    const std::vector<uint8_t> bytes = vantor_test::random_bytes(1100, 31);
    const pack_file file{.bytes = bytes, .name = "tiny pieces", .mode = 0644, .mtime = 0, .mtime_nsec = 0};
    // 1,100 digests of 64 digits are 70,400 bytes before any other field, more than the 65,535 of
    // one stream. With two parity pieces a group holds at most 253 data pieces, so 1,100 need five
    // groups, of 220 each.
    const set_model s = model_of(file, 10, 1, 2, 3);
    ASSERT_EQ(s.members.back().name.count, 2U);
    ASSERT_EQ(s.manifest.groups.size(), 5U);
    const std::vector<member_reading> readings = exact_readings(s);

    // Part 1 from an exact copy, part 2 from two salvaged ones; pieces lost
    // in three groups, at most two in each.
    damage fine;
    // The group with index 1 holds pieces 220 to 439, so d300 and the parity piece of index 1 fall
    // together and use up its two parity pieces. d0 and d1099 are lost alone, in the first and the
    // last group.
    fine.deleted = {manifest_key(0, 0), manifest_key(0, 2), manifest_key(1, 1), data_key(0),
                    data_key(300),      parity_key(1, 0),   data_key(1099)};
    fine.salvaged[manifest_key(1, 0)] = {{0, 5}};
    fine.salvaged[manifest_key(1, 2)] = {{5, 10}};
    const set_outcome out = expect_restored(s, bytes, readings, fine);
    EXPECT_TRUE(out.exact);
    EXPECT_EQ(out.pieces_rebuilt, 3U);
    EXPECT_EQ(out.streams_expected, 1100U + 5 * 2 + 2 * 3);
    EXPECT_EQ(out.streams_missing, 7U);

    // Three lost in group 2: its two pieces lost, the other groups whole.
    damage three = fine;
    // Piece 301 lies in the same group as 300. With the parity piece already gone that makes three
    // lost against two, and with pieces of one byte the two pieces are file bytes 300 and 301.
    three.deleted.insert(data_key(301));
    const set_outcome lost = expect_restored(s, bytes, readings, three);
    EXPECT_EQ(pairs(lost.lost), (std::vector<std::pair<uint64_t, uint64_t>>{{300, 301}}));

    // Part 2 lost in every copy.
    damage no_part;
    no_part.deleted = {manifest_key(1, 0), manifest_key(1, 1), manifest_key(1, 2)};
    const set_outcome none = restore_set(SET_ID, damaged(readings, no_part));
    EXPECT_FALSE(none.manifest_found);
    // The message counts parts from 1, while the members' names count from 0: the part with index
    // 1 is called part 2.
    EXPECT_TRUE(vantor_test::contains(none.manifest_error, "part 2 of 2")) << none.manifest_error;
}

// Before a byte of the file is written, the losses tell whether it can come
// back exactly: for every pattern of lost members of the small set, and
// byte ranges lost across more pieces than the parity, the answer is what
// the restoring then gives.
TEST(SetRestore, WhetherTheFileCanComeBackIsKnownBeforeItIsWritten)
{
    const packed_set &s = small_set();
    int doomed = 0;
    for (uint32_t mask = 0; mask < 256; ++mask) {
        damage d;
        for (uint32_t row = 0; row < 8; ++row)
            if ((mask >> row) & 1U)
                d.deleted.insert(row < 5 ? data_key(row) : parity_key(0, row - 5));
        SCOPED_TRACE(testing::Message() << "lost mask " << mask);
        const std::vector<member_reading> readings = damaged(s.readings, d);
        set_outcome before;
        // Only the manifest is restored here. From it and the lost ranges of the readings
        // restore_looks_exact gives its answer, which is then held against a full restore of the
        // same readings.
        restore_manifest(SET_ID, readings, &before);
        ASSERT_TRUE(before.manifest_found);
        const bool looks = restore_looks_exact(readings, before);
        EXPECT_EQ(looks, restore_set(SET_ID, readings).exact);
        doomed += !looks;
    }
    // Every pattern of more than three: with three parity pieces, four lost
    // take in a data piece.
    EXPECT_EQ(doomed, 256 - 93);

    damage overlap; // four pieces lose the same bytes, one more than the parity
    for (uint64_t piece : {0, 1, 2, 3})
        overlap.salvaged[data_key(piece)] = {{100, 200}};
    const std::vector<member_reading> readings = damaged(s.readings, overlap);
    set_outcome before;
    restore_manifest(SET_ID, readings, &before);
    EXPECT_FALSE(restore_looks_exact(readings, before));
    // With d3 whole again, three pieces lack bytes 100 to 199 and the parity is enough. The
    // outcome from before can be used again because only data pieces changed and the manifest is
    // the same.
    overlap.salvaged.erase(data_key(3));
    const std::vector<member_reading> three = damaged(s.readings, overlap);
    EXPECT_TRUE(restore_looks_exact(three, before));
    EXPECT_TRUE(restore_set(SET_ID, three).exact);
}

// ---------------------------------------------------------------------------
// Repairing: what is written again, byte for byte as packed, and what is left.

namespace {

// The streams a repair hands on, by stored name, as their digests.
struct handed_streams {
    std::vector<std::string> names;
    std::vector<std::string> digests;
    // Negative means that no stream is refused. With 1, the first is taken, and the second is
    // answered with 7 and not recorded.
    int stop_after = -1; // refuse the stream after this many
};

// The returned functions keep the pointer, so the object it points to must outlive the repair they
// are given to.
repair_io collecting(handed_streams *out)
{
    repair_io io;
    io.write = [out](const repair_member &m, std::span<const uint8_t> stream) {
        if (out->stop_after >= 0 && out->names.size() == static_cast<size_t>(out->stop_after))
            return 7;
        out->names.push_back(m.stored_name);
        out->digests.push_back(digest(stream));
        return 0;
    };
    return io;
}

} // namespace

// Two groups (two data pieces and one, 253 parity pieces each): the first
// group short of a data piece, a parity piece, one worn and one holding
// other bytes, a manifest copy gone; the second lost beyond its parity.
// What is written is the first group's members and the copy, each byte for
// byte the stream packed; the second group is left, its members named.
TEST(SetRepair, WritesWhatAGroupLacksAsPackedAndLeavesAGroupBeyondItsParity)
{
    const wide_set &s = two_groups();
    const std::string d0 = "vset1-" + SET_ID + "-d0000000000of0000000003";
    const std::string d1 = "vset1-" + SET_ID + "-d0000000001of0000000003";
    const std::string p5 = "vset1-" + SET_ID + "-p0000000000of0000000002-005of253";
    const std::string p7 = "vset1-" + SET_ID + "-p0000000000of0000000002-007of253";
    const std::string m3 = "vset1-" + SET_ID + "-m000000of000001-003of254";
    std::vector<member_reading> readings;
    std::map<std::string, std::string> packed; // stored name: the stream's digest
    for (size_t i = 0; i < s.readings.size(); ++i) {
        const member_reading &r = s.readings[i];
        packed[s.names[i]] = s.stream_digests[i];
        // Drops d2 and the 253 parity pieces of its group, so nothing is left to rebuild that
        // group from. The first group still has d1 and 251 good parity pieces, of which any two
        // members are enough.
        const bool second_group = (r.name.role == member_role::data && r.name.index == 2) ||
                                  (r.name.role == member_role::parity && r.name.index == 1);
        if (second_group || s.names[i] == d0 || s.names[i] == p5 || s.names[i] == m3)
            continue;
        readings.push_back(r);
        if (s.names[i] == d1) {
            // d1 is still exact, but marked as having needed repair, with a margin of 0.5. An
            // option of 40 has it written again as worn, and one of 60 leaves it alone.
            readings.back().repaired = true;
            readings.back().margin = 0.5;
        } else if (s.names[i] == p7) {
            // p7 still says it was read exactly, but its first byte no longer fits the digest in
            // the manifest. It is therefore made again as mismatched, not as missing.
            readings.back().data[0] ^= 1;
            readings.back().sha256.clear();
        }
    }

    for (const double margin : {40.0, 60.0}) {
        SCOPED_TRACE(margin);
        handed_streams handed;
        repair_outcome out;
        ASSERT_EQ(repair_set(SET_ID, readings, {.margin = margin}, collecting(&handed), &out), 0);
        // The order of the repair is manifest copies first, then data, then parity. When d1 counts
        // as worn it comes after d0, at place 2.
        std::vector<std::string> expected = {m3, d0, p5, p7};
        if (margin < 50)
            expected.insert(expected.begin() + 2, d1);
        EXPECT_EQ(handed.names, expected);
        for (size_t i = 0; i < handed.names.size(); ++i)
            EXPECT_EQ(handed.digests[i], packed.at(handed.names[i])) << handed.names[i];
        ASSERT_EQ(out.members.size(), expected.size());
        EXPECT_EQ(out.members[1].reason, repair_reason::missing);
        EXPECT_EQ(out.members.back().reason, repair_reason::mismatched);
        if (margin < 50) {
            EXPECT_EQ(out.members[2].reason, repair_reason::worn);
        }
        ASSERT_EQ(out.lost_groups.size(), 1u);
        EXPECT_EQ(out.lost_groups[0].group, 1u);
        // The lost group names every member that is not there: the one data piece and its 253
        // parity pieces. In the file the loss is a single range, the 10 bytes of d2.
        EXPECT_EQ(out.lost_groups[0].members.size(), 254u);
        EXPECT_EQ(out.set.lost.size(), 1u);
        EXPECT_FALSE(out.whole);
    }

    // A test hands nothing on but names the same; a refusal stops the
    // repair there and is returned.
    handed_streams none;
    repair_outcome tested;
    // Without a margin no stream counts as worn, so d1 is left out and four members remain: m3,
    // d0, p5 and p7.
    ASSERT_EQ(repair_set(SET_ID, readings, {.margin = std::nullopt, .test = true}, collecting(&none), &tested), 0);
    EXPECT_TRUE(none.names.empty());
    EXPECT_EQ(tested.members.size(), 4u);
    handed_streams stopped;
    stopped.stop_after = 1;
    repair_outcome cut;
    EXPECT_EQ(repair_set(SET_ID, readings, {}, collecting(&stopped), &cut), 7);
    EXPECT_EQ(stopped.names, std::vector<std::string>{m3});
    // m3 was taken and d0 refused. The refused stream does not count as handed on.
    EXPECT_EQ(cut.handed_on, 1u);
}

// A set whose every stream is whole has nothing to write; without its
// manifest, nothing is written at all.
TEST(SetRepair, AWholeSetAndASetWithoutItsManifestWriteNothing)
{
    const packed_set &s = small_set();
    handed_streams handed;
    repair_outcome out;
    // Even with a margin of 0 nothing is written, since none of these streams needed any repair
    // when it was read.
    ASSERT_EQ(repair_set(SET_ID, s.readings, {.margin = 0.0}, collecting(&handed), &out), 0);
    EXPECT_TRUE(handed.names.empty());
    EXPECT_TRUE(out.whole);
    std::vector<member_reading> no_manifest;
    // Also leaves out everything with index 0, which is d0 and, as there is only one group, all
    // the parity. What remains is d1 to d4.
    for (const member_reading &r : s.readings)
        if (r.name.role != member_role::manifest && r.name.index != 0)
            no_manifest.push_back(r);
    // The same collector is used again. It was empty after the first repair, so an empty list
    // afterwards shows that this one wrote nothing either.
    ASSERT_EQ(repair_set(SET_ID, no_manifest, {}, collecting(&handed), &out), 0);
    EXPECT_FALSE(out.set.manifest_found);
    EXPECT_TRUE(handed.names.empty());
    EXPECT_TRUE(out.members.empty());
}

namespace {

// A set of four groups of small pieces (250, 250, 250 and 249 pieces of
// 100 bytes, the last of 60, with four parity pieces a group), damaged at
// random: members deleted, byte ranges lost, bytes that a salvaging decode
// took for good but are not, and the same rows lost in two groups.
struct threaded_case {
    set_model model;
    std::vector<uint8_t> file;
    std::vector<member_reading> readings;
};

// The same seed always gives the same case, as file, rows and ranges all come from generators
// seeded by it. A failure can be repeated from the seed in its trace.
threaded_case threaded_set(uint32_t seed)
{
    threaded_case c;
    c.file = vantor_test::random_bytes(998 * 100 + 60, seed);
    const pack_file file{c.file, "many.bin", 0644, 1700000000, 0};
    c.model = model_of(file, 10, 100, 4, 5);
    std::mt19937 rng(seed);
    const auto below = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    damage d;
    for (uint64_t g = 0; g < 4; ++g) {
        const set_group &group = c.model.manifest.groups[g];
        // Groups 0 and 2 lose the same rows; the others their own.
        std::mt19937 rows(g % 2 == 0 ? seed : seed + static_cast<uint32_t>(g));
        // Up to two rows, or in some sets five, one more than the parity.
        const uint32_t lost = seed % 4 == 1 && g == 1 ? 5 : rows() % 3;
        // A row can be drawn twice, and the set keeps it once, so the members deleted are at most
        // the number drawn. Rows past the data pieces stand for the group's four parity pieces.
        for (uint32_t i = 0; i < lost; ++i) {
            const auto row = static_cast<uint32_t>(rows() % (group.data + 4));
            d.deleted.insert(row < group.data ? data_key(group.first + row) : parity_key(g, row - group.data));
        }
        for (int i = 0; i < 2; ++i) {
            const uint32_t first = below(90);
            d.salvaged[data_key(group.first + below(group.data))] = {{first, first + 1 + below(10)}};
        }
    }
    c.readings = damaged(exact_readings(c.model), d);
    if (seed % 3 == 0) {
        const auto salvaged =
            std::find_if(c.readings.begin(), c.readings.end(), [](const member_reading &r) { return !r.exact; });
        // In a piece of 100 bytes the ranges drawn above end at byte 98 at the latest, so its last
        // byte, 99, is one that the reading still gives as good.
        salvaged->data[salvaged->data.size() - 1] ^= 0x5a; // taken for good, and wrong
    }
    return c;
}

set_outcome restored_on(const std::vector<member_reading> &readings, unsigned jobs, std::vector<uint8_t> *written)
{
    const std::thread::id caller = std::this_thread::get_id();
    restore_io io;
    io.jobs = jobs;
    io.write = [&](const uint8_t *bytes, size_t size) {
        // The order of the bytes in the file depends on all writing being done by one thread. This
        // holds the restore to that however many jobs rebuild the groups, and it lets the buffer
        // be filled without a lock.
        EXPECT_EQ(std::this_thread::get_id(), caller);
        written->insert(written->end(), bytes, bytes + size);
    };
    set_outcome out;
    // Must come before restore_data, which works from the manifest this call puts into the
    // outcome.
    restore_manifest(SET_ID, readings, &out);
    restore_data(readings, &out, io);
    return out;
}

} // namespace

// Groups rebuilt on threads, two at a time, and written on the caller's:
// the same file, lost ranges, counts and notes in the same order as one
// thread gives, whatever the damage.
TEST(SetRestore, OnThreadsTheOutcomeIsThatOfOneThread)
{
    int exact = 0;
    int notes = 0;
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        const threaded_case c = threaded_set(seed);
        std::vector<uint8_t> alone;
        const set_outcome one = restored_on(c.readings, 1, &alone);
        ASSERT_TRUE(one.manifest_found);
        ASSERT_EQ(one.manifest.groups.size(), 4U);
        if (one.exact) {
            EXPECT_EQ(alone, c.file);
        }
        // Fewer jobs than the four groups, and more. The run with one job is the measure for the
        // others, so a file that cannot come back exactly is compared as well, with its zeros,
        // lost ranges and notes.
        for (const unsigned jobs : {2u, 3u, 8u}) {
            std::vector<uint8_t> together;
            const set_outcome many = restored_on(c.readings, jobs, &together);
            EXPECT_EQ(together, alone) << jobs << " jobs";
            EXPECT_EQ(many.exact, one.exact);
            EXPECT_EQ(pairs(many.lost), pairs(one.lost));
            EXPECT_EQ(many.notes, one.notes);
            EXPECT_EQ(many.pieces_rebuilt, one.pieces_rebuilt);
            EXPECT_EQ(many.pieces_lost, one.pieces_lost);
        }
        exact += one.exact;
        notes += !one.notes.empty();
    }
    // The seeds try both outcomes, and the salvaged bytes that are wrong.
    EXPECT_GT(exact, 2);
    EXPECT_LT(exact, 12);
    EXPECT_GT(notes, 2);
}

// A reading that cannot be loaded, on a thread rebuilding a group: the
// exception reaches the caller once every thread is done, and nothing of
// the groups after it is written.
TEST(SetRestore, ALoadThatFailsOnAThreadReachesTheCaller)
{
    const threaded_case c = threaded_set(3);
    std::vector<member_reading> readings = c.readings;
    for (member_reading &r : readings) {
        // The size has to be noted before the bytes are cleared, as it then tells how much io.load
        // will deliver. The manifest copies keep their bytes and need no loading.
        r.size = r.data.size();
        if (r.name.role != member_role::manifest)
            r.data.clear(); // read through io.load
    }
    const std::vector<member_reading> &kept = c.readings;
    restore_io io;
    io.jobs = 4;
    uint64_t written = 0;
    io.write = [&](const uint8_t *, size_t size) { written += size; };
    io.load = [&](const member_reading &r, uint8_t *out) {
        // Piece 600 belongs to the group with index 2, which holds pieces 500 to 749.
        if (r.name.role == member_role::data && r.name.index == 600)
            throw std::runtime_error("unreadable scratch");
        // The readings given to the restore have lost their bytes, so they are found again by path
        // in the untouched readings. A path is the member's stored name here and fits one reading
        // only.
        const auto it =
            std::find_if(kept.begin(), kept.end(), [&](const member_reading &k) { return k.path == r.path; });
        std::copy(it->data.begin(), it->data.end(), out);
    };
    set_outcome out;
    restore_manifest(SET_ID, readings, &out, io);
    ASSERT_TRUE(out.manifest_found);
    EXPECT_THROW(restore_data(readings, &out, io), std::runtime_error);
    // The two groups before the one that fails hold pieces 0 to 499 of 100 bytes, so at most
    // 50,000 bytes may have been written.
    EXPECT_LE(written, 500U * 100) << "a group after the one that failed was written";
}

// The digest of the data pieces that the caller took as it read them stands
// for the whole file's only when the restore takes every piece from the
// readings it names, in its order: then it is used as it is (here a wrong
// one, which the restore must then report), otherwise the file is digested.
TEST(SetRestore, AKnownDigestOfThePiecesOnlyWhereItIsTheirs)
{
    const threaded_case c = threaded_set(2);
    // Taken anew from the model, so that every member is read exactly. The damage that comes with
    // the case is not used.
    std::vector<member_reading> readings = exact_readings(c.model);
    std::vector<std::vector<uint8_t>> kept;
    pieces_digest known;
    known.sha256 = std::string(64, '0');
    for (member_reading &r : readings) {
        r.size = r.data.size();
        // The place in the store below, which io.load uses to find the bytes again and which names
        // the reading in the known digest's list.
        r.where = kept.size();
        r.sha256 = digest(r.data); // as the scan gives it
        // The digest and size are taken before this, as the bytes now move into the store.
        // Clearing the vector afterwards makes sure that it is empty, which a move alone does not
        // promise in general.
        kept.push_back(std::move(r.data));
        r.data.clear();
        if (r.name.role == member_role::data)
            known.where.push_back(r.where);
    }
    restore_io io;
    io.jobs = 3;
    io.load = [&](const member_reading &r, uint8_t *out) {
        std::copy(kept[r.where].begin(), kept[r.where].end(), out);
    };
    const auto restored = [&](const pieces_digest &digest) {
        // Only a pointer is kept, so the digest passed in must live until the restore is done.
        io.known = &digest;
        set_outcome out;
        restore_manifest(SET_ID, readings, &out, io);
        restore_data(readings, &out, io);
        // The bytes are right in every case. Only the verdict changes, which shows whether the
        // digest that was given or one taken of the file was compared with the manifest.
        EXPECT_EQ(out.file, c.file);
        return out.exact;
    };
    EXPECT_FALSE(restored(known)) << "the digest given was not taken";
    // The same readings with two of them in the wrong order, and below one too few: a digest over
    // such a list is not the digest of the file. It has to be passed over, and the file, digested
    // itself, is then found exact.
    pieces_digest other = known;
    std::swap(other.where[10], other.where[11]);
    EXPECT_TRUE(restored(other));
    other = known;
    other.where.pop_back();
    EXPECT_TRUE(restored(other));

    // A test: nothing is written, and with the digest known no data piece
    // read exactly is loaded; without it, every one is, to be digested.
    io.test_only = true;
    size_t loads = 0;
    io.load = [&](const member_reading &r, uint8_t *out) {
        loads += r.name.role == member_role::data;
        std::copy(kept[r.where].begin(), kept[r.where].end(), out);
    };
    const auto tested = [&](const pieces_digest &digest) {
        io.known = &digest;
        set_outcome out;
        restore_manifest(SET_ID, readings, &out, io);
        // Set back after the manifest is restored, so that only the loads of restore_data are
        // counted.
        loads = 0;
        restore_data(readings, &out, io);
        EXPECT_TRUE(out.file.empty());
        return out.exact;
    };
    EXPECT_FALSE(tested(known));
    EXPECT_EQ(loads, 0U);
    // The shortened list from above does not fit, so all 999 data pieces have to be loaded, each
    // once, to digest the file.
    EXPECT_TRUE(tested(other));
    EXPECT_EQ(loads, c.model.manifest.pieces.size());
}
