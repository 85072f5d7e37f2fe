/*
 * Writes a set_manifest as JSON and reads one back, refusing text whose counts, digests or groups
 * do not agree. Reading parses the text first, then takes the fields in order of dependence: size
 * and piece size give the piece count, that count fixes the digest list and the erasure cut, and
 * the cut fixes the groups. The field readers report trouble by throwing bad_manifest, which
 * parse_manifest turns into false and a message. Writer and reader share their keys only by
 * spelling, so a key changed in one must change in the other.
 */
#include "set/manifest.h"

#include <nlohmann/json.hpp>

#include "digest/sha256.h"
#include "erasure/erasure.h"
#include "set/names.h"
#include "text/printable.h"

namespace vantor {

namespace {

using nlohmann::json;

// Takes lowercase digits only and pairs them high digit first: "4a" gives 4 * 16 + 10 = 74. An
// empty text succeeds with no bytes, so a caller that needs some must check for that. After a
// failure *bytes may hold the pairs before the bad one.
bool from_hex(const std::string &text, std::string *bytes)
{
    if (text.size() % 2 != 0)
        return false;
    bytes->clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        int v = 0;
        for (size_t j = i; j < i + 2; ++j) {
            const char c = text[j];
            const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (d < 0)
                return false;
            v = v * 16 + d;
        }
        *bytes += static_cast<char>(v);
    }
    return true;
}

// Leans on dump(), which under its default strict error handler throws for a string that is not
// valid UTF-8; the text it makes is thrown away.
bool valid_utf8(std::string_view text)
{
    try {
        (void)json(std::string(text)).dump();
        return true;
    } catch (const json::exception &) {
        return false;
    }
}

bool is_lower_sha256(const std::string &text) { return is_sha256_hex(text) && lowercase_hex(text) == text; }

// What a malformed manifest says is wrong.
struct bad_manifest {
    // The struct is not derived from std::exception, so parse_manifest needs a catch for it beside
    // the one for json::exception.
    std::string reason;
};

// The reference points into the parsed document, which must outlive it.
const json &field(const json &object, const char *key)
{
    if (!object.is_object() || !object.contains(key))
        throw bad_manifest{std::string("no \"") + key + "\""};
    return object.at(key);
}

uint64_t unsigned_field(const json &object, const char *key, uint64_t most)
{
    const json &v = field(object, key);
    // The parser stores a whole number as unsigned only when it has no minus sign, so -1 and 1.0
    // both fail here. The limit `most` is also what keeps the callers' narrowing casts lossless.
    if (!v.is_number_unsigned() || v.get<uint64_t>() > most)
        throw bad_manifest{std::string("\"") + key + "\" is not a whole number up to " + std::to_string(most)};
    return v.get<uint64_t>();
}

int64_t signed_field(const json &object, const char *key)
{
    const json &v = field(object, key);
    // is_number_integer holds for signed and unsigned values alike; an unsigned one above 2^63 - 1
    // would turn negative in get<int64_t>, so it is refused first.
    if (!v.is_number_integer() || (v.is_number_unsigned() && v.get<uint64_t>() > INT64_MAX))
        throw bad_manifest{std::string("\"") + key + "\" is not a whole number from -2^63 to 2^63 - 1"};
    return v.get<int64_t>();
}

std::string digest_field(const json &v, const char *what)
{
    if (!v.is_string() || !is_lower_sha256(v.get<std::string>()))
        throw bad_manifest{std::string(what) + " is not a SHA-256 in lowercase hex"};
    return v.get<std::string>();
}

std::vector<std::string> digest_list(const json &object, const char *key, uint64_t count)
{
    const json &list = field(object, key);
    if (!list.is_array() || list.size() != count)
        throw bad_manifest{std::string("\"") + key + "\" is not a list of " + std::to_string(count) + " digests"};
    std::vector<std::string> out;
    out.reserve(list.size());
    for (const json &v : list)
        out.push_back(digest_field(v, key));
    return out;
}

void read_manifest(const json &j, set_manifest *m)
{
    const json &format = field(j, "format");
    if (!format.is_string() || format.get<std::string>() != "vantor-set")
        throw bad_manifest{"\"format\" is not \"vantor-set\""};
    // Settled before the fields that follow, so a manifest of another format version is refused by
    // its number and not for some field that differs.
    const uint64_t version = unsigned_field(j, "format_version", UINT32_MAX);
    if (version != SET_FORMAT_VERSION)
        throw bad_manifest{"format version " + std::to_string(version) + " is not known to this program (it reads " +
                           std::to_string(SET_FORMAT_VERSION) + ")"};
    const json &set = field(j, "set");
    if (!set.is_string() || !is_set_id(set.get<std::string>()))
        throw bad_manifest{"\"set\" is not a set identity"};
    m->set = set.get<std::string>();
    m->level = static_cast<int>(unsigned_field(j, "level", 70));
    if (m->level != 10 && m->level != 20 && m->level != 40 && m->level != 70)
        throw bad_manifest{"\"level\" is not 10, 20, 40 or 70"};

    const json &file = field(j, "file");
    const json &name_hex = field(file, "name_hex");
    // The name is taken from the hex alone; the readable "name" that manifest_text writes beside
    // it may be null and is not read.
    if (!name_hex.is_string() || !from_hex(name_hex.get<std::string>(), &m->name) || m->name.empty() ||
        m->name.size() > SET_MAX_NAME)
        throw bad_manifest{"\"name_hex\" is not the hex of a name of 1 to " + std::to_string(SET_MAX_NAME) + " bytes"};
    m->size = unsigned_field(file, "size", UINT64_MAX);
    m->mode = static_cast<uint32_t>(unsigned_field(file, "mode", 07777));
    m->mtime = signed_field(file, "mtime");
    m->mtime_nsec = signed_field(file, "mtime_nsec");
    if (m->mtime_nsec < 0 || m->mtime_nsec > 999999999)
        throw bad_manifest{"\"mtime_nsec\" is not 0 to 999999999"};
    m->sha256 = digest_field(field(file, "sha256"), "\"sha256\"");

    m->piece_size = static_cast<uint32_t>(unsigned_field(j, "piece_size", 65535));
    if (m->piece_size == 0)
        throw bad_manifest{"\"piece_size\" is 0"};
    // piece_size is known to be non-zero by now, which the division needs. A size of 150000 in
    // pieces of 65535 gives 2 whole pieces and a rest, so pieces_sha256 must hold 3 digests.
    const uint64_t pieces = set_piece_count(m->size, m->piece_size);
    if (pieces > SET_MAX_PIECES)
        throw bad_manifest{"the file has more pieces than a set can name"};
    m->pieces = digest_list(j, "pieces_sha256", pieces);
    m->parity = static_cast<uint32_t>(unsigned_field(j, "parity", ERASURE_MAX_PIECES - 1));
    m->copies = static_cast<uint32_t>(unsigned_field(j, "manifest_copies", SET_MAX_SUB));
    if (m->copies == 0)
        throw bad_manifest{"\"manifest_copies\" is 0"};

    erasure_cut cut;
    // The cut follows from the piece count and the parity alone, so the groups listed in the
    // manifest have no freedom of their own: the loop below compares each with its place in the
    // cut.
    if (erasure_groups(static_cast<int64_t>(pieces), static_cast<int32_t>(m->parity), &cut) != erasure_status::ok)
        throw bad_manifest{"the pieces cannot be cut into groups"};
    const json &groups = field(j, "groups");
    if (!groups.is_array() || groups.size() != static_cast<uint64_t>(cut.groups))
        throw bad_manifest{"\"groups\" is not a list of " + std::to_string(cut.groups) + " groups"};
    m->groups.clear();
    for (int64_t g = 0; g < cut.groups; ++g) {
        const json &entry = groups[static_cast<size_t>(g)];
        set_group group;
        group.first = unsigned_field(entry, "first", UINT64_MAX);
        group.data = static_cast<uint32_t>(unsigned_field(entry, "data", ERASURE_MAX_PIECES));
        group.length = static_cast<uint32_t>(unsigned_field(entry, "length", m->piece_size));
        if (group.first != static_cast<uint64_t>(erasure_group_first(cut, g)) ||
            group.data != static_cast<uint32_t>(erasure_group_size(cut, g)))
            throw bad_manifest{"group " + std::to_string(g) + " is not where the cut of the pieces puts it"};
        // Only the file's last piece can be shorter than piece_size, so a group's first piece is
        // its longest. With 150000 bytes in pieces of 65535, a group starting at piece 2 has
        // length 150000 - 131070 = 18930. set_piece_size reads m->size and m->piece_size, so both
        // must be filled before this loop.
        if (group.length != set_piece_size(*m, group.first))
            throw bad_manifest{"group " + std::to_string(g) + "'s length is not its first piece's size"};
        group.parity_sha256 = digest_list(entry, "parity_sha256", m->parity);
        m->groups.push_back(std::move(group));
    }
}

} // namespace

uint64_t set_piece_count(uint64_t size, uint32_t piece_size)
{
    // Rounds up by testing the remainder; adding piece_size - 1 first could overflow for a size
    // near 2^64. piece_size must not be 0 unless size is.
    return size == 0 ? 1 : size / piece_size + (size % piece_size != 0);
}

uint32_t set_piece_size(const set_manifest &m, uint64_t i)
{
    const uint64_t start = i * m.piece_size;
    // Met by the single piece of an empty file and by an index past the end; without it the
    // subtraction below would wrap. For i below set_piece_count the product is at most size, so it
    // cannot overflow.
    if (start >= m.size)
        return 0;
    const uint64_t rest = m.size - start;
    return rest < m.piece_size ? static_cast<uint32_t>(rest) : m.piece_size;
}

std::string manifest_text(const set_manifest &m)
{
    // Keys in the order written here.
    using json = nlohmann::ordered_json;
    // dump() would throw on a name that is not UTF-8, so such a name is written as null and
    // survives in name_hex.
    json file = {{"name", valid_utf8(m.name) ? json(m.name) : json(nullptr)},
                 {"name_hex", hex_of(m.name)},
                 {"size", m.size},
                 {"mode", m.mode},
                 {"mtime", m.mtime},
                 {"mtime_nsec", m.mtime_nsec},
                 {"sha256", m.sha256}};
    // Made an array outright, so that an empty list of groups is written as [] and not as null.
    json groups = json::array();
    for (const set_group &g : m.groups)
        groups.push_back(
            {{"first", g.first}, {"data", g.data}, {"length", g.length}, {"parity_sha256", g.parity_sha256}});
    const json j = {{"format", "vantor-set"},
                    {"format_version", SET_FORMAT_VERSION},
                    {"set", m.set},
                    {"level", m.level},
                    {"file", file},
                    {"piece_size", m.piece_size},
                    {"pieces_sha256", m.pieces},
                    {"parity", m.parity},
                    {"groups", groups},
                    {"manifest_copies", m.copies}};
    return j.dump() + "\n";
}

// On failure *m may be partly filled, since read_manifest stores fields as it checks them; use it
// only after true. *error is written only on failure. Keys nobody asks for are ignored.
bool parse_manifest(std::string_view text, set_manifest *m, std::string *error)
{
    json j;
    try {
        j = json::parse(text);
    } catch (const json::exception &) {
        *error = "the manifest is not JSON";
        return false;
    }
    try {
        read_manifest(j, m);
    } catch (const bad_manifest &bad) {
        *error = "the manifest does not hold together: " + bad.reason;
        return false;
    } catch (const json::exception &e) {
        *error = std::string("the manifest does not hold together: ") + e.what();
        return false;
    }
    return true;
}

} // namespace vantor
