// Repairing a set, in three steps:
//   1. the manifest, read as restoring reads it (restore_manifest);
//   2. its copies: every copy slot of every part without an exact stream of
//      the manifest's text (or only a worn one) gets the part again;
//   3. group after group: the pieces read and rebuilt (rebuild_group); when
//      the group is whole, every data or parity member without an exact
//      stream of the manifest's bytes (or only a worn one) is encoded again,
//      a lost parity piece being the rebuilt one, or computed afresh from
//      the group's data where that is not the manifest's.
// Members are made a few at a time on the jobs, each decoded again and
// compared with its piece before it is handed on.
#include "set/repair.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "digest/sha256.h"
#include "pool/parallel.h"
#include "set/pack.h"

namespace vantor {

namespace {

// Streams made at once: enough for the jobs, few enough for memory (a
// stream is under 1 MB, and two batches are held).
constexpr size_t MIN_BATCH = 8;
constexpr size_t MAX_BATCH = 32;
// Groups rebuilt at once: each holds up to 255 pieces of 65,535 bytes.
constexpr size_t GROUPS_AT_ONCE = 4;

// A member to make: its name and reason, and the bytes it holds.
struct pending_member {
    repair_member member;
    std::span<const uint8_t> piece;
};

// What the streams found of a member say: nullopt when one of them is
// whole (exact, the expected bytes, not worn), else why it is written.
template <typename Matches> std::optional<repair_reason> member_state(const std::vector<const member_reading *> &found,
                                                                      const std::optional<double> &margin,
                                                                      const Matches &matches)
{
    bool worn = false;
    bool damaged = false;
    bool mismatched = false;
    for (const member_reading *r : found) {
        if (!r->exact) {
            damaged = true;
        } else if (!matches(*r)) {
            mismatched = true;
        } else if (reading_worn(*r, margin)) {
            worn = true;
        } else {
            return std::nullopt;
        }
    }
    if (worn)
        return repair_reason::worn;
    if (damaged)
        return repair_reason::damaged;
    if (mismatched)
        return repair_reason::mismatched;
    return repair_reason::missing;
}

repair_member member_of(const member_name &name, repair_reason reason, const std::vector<const member_reading *> &found)
{
    repair_member m{name, member_stored_name(name), reason, {}};
    for (const member_reading *r : found)
        m.found.push_back(r->path);
    return m;
}

// Encodes a member and checks that its stream decodes to its name and bytes.
std::vector<uint8_t> make_stream(const pending_member &p, level lvl)
{
    std::vector<uint8_t> stream = encode(p.piece, p.member.stored_name, lvl);
    const decode_result back = decode(stream);
    if (!back.ok() || back.name != p.member.stored_name || back.data.size() != p.piece.size() ||
        !std::equal(back.data.begin(), back.data.end(), p.piece.begin()))
        throw std::logic_error("the stream made again of " + p.member.stored_name + " does not decode to its piece");
    return stream;
}

// Makes pending[first, first + n) into streams[0, n) on the jobs.
void make_batch(const std::vector<pending_member> &pending, size_t first, size_t n, level lvl, unsigned jobs,
                std::vector<std::vector<uint8_t>> *streams)
{
    parallel_for(n, jobs, [&](size_t i) { (*streams)[i] = make_stream(pending[first + i], lvl); });
}

// Makes the pending members a batch at a time, the next batch made while
// this one is handed on; 0, or what the io's write returned.
int hand_on(const std::vector<pending_member> &pending, level lvl, const repair_options &options, const repair_io &io,
            repair_outcome *out)
{
    for (const pending_member &p : pending)
        out->members.push_back(p.member);
    if (options.test) {
        out->handed_on += pending.size();
        return 0;
    }
    const size_t batch = std::clamp<size_t>(2 * static_cast<size_t>(options.jobs), MIN_BATCH, MAX_BATCH);
    std::vector<std::vector<uint8_t>> ready(batch);
    std::vector<std::vector<uint8_t>> next(batch);
    if (!pending.empty())
        make_batch(pending, 0, std::min(batch, pending.size()), lvl, options.jobs, &ready);
    for (size_t first = 0; first < pending.size(); first += batch) {
        const size_t n = std::min(batch, pending.size() - first);
        const size_t after = first + n;
        std::exception_ptr failed;
        std::jthread making = beside([&] {
            try {
                if (after < pending.size())
                    make_batch(pending, after, std::min(batch, pending.size() - after), lvl, options.jobs, &next);
            } catch (...) {
                failed = std::current_exception();
            }
        });
        int stop = 0;
        for (size_t i = 0; i < n && stop == 0; ++i)
            if ((stop = io.write(pending[first + i].member, ready[i])) == 0)
                ++out->handed_on;
        if (making.joinable())
            making.join();
        if (stop != 0)
            return stop;
        if (failed)
            std::rethrow_exception(failed);
        std::swap(ready, next);
    }
    return 0;
}

// A reading's bytes.
std::vector<uint8_t> bytes_of(const restore_io &io, const member_reading &r)
{
    if (!r.data.empty() || !io.load)
        return r.data;
    std::vector<uint8_t> bytes(r.size);
    io.load(r, bytes.data());
    return bytes;
}

// The copies of the manifest to write again: every copy slot of every part
// of its text.
std::vector<pending_member> manifest_members(const readings_index &index, const repair_options &options,
                                             const repair_io &io, const set_outcome &set)
{
    const std::string &text = set.manifest_text;
    const uint64_t parts = std::max<uint64_t>(1, (text.size() + SET_PIECE_SIZE - 1) / SET_PIECE_SIZE);
    const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
    std::vector<pending_member> pending;
    for (uint64_t p = 0; p < parts; ++p) {
        const size_t size = std::min<size_t>(SET_PIECE_SIZE, text.size() - p * SET_PIECE_SIZE);
        const std::span<const uint8_t> part(bytes + p * SET_PIECE_SIZE, size);
        const auto same_part = [&](const member_reading &r) {
            const std::vector<uint8_t> held = bytes_of(io.restore, r);
            return std::equal(held.begin(), held.end(), part.begin(), part.end());
        };
        for (uint32_t c = 0; c < set.manifest.copies; ++c) {
            std::vector<const member_reading *> found;
            for (const member_reading *r : index.find(member_role::manifest, p, c))
                if (r->name.count == parts)
                    found.push_back(r);
            if (const auto reason = member_state(found, options.margin, same_part)) {
                const member_name name{set.set, member_role::manifest, p, parts, c, set.manifest.copies};
                pending.push_back({member_of(name, *reason, found), part});
            }
        }
    }
    return pending;
}

// The data and parity members of a whole group to write again.
std::vector<pending_member> group_members(const set_manifest &m, uint64_t g, const group_rows &rows,
                                          const readings_index &index, const repair_options &options,
                                          const std::string &set)
{
    const set_group &group = m.groups[g];
    std::vector<pending_member> pending;
    for (uint32_t s = 0; s < rows.k + rows.m; ++s) {
        const bool data = s < rows.k;
        const member_name name = data ? member_name{set, member_role::data, group.first + s, m.pieces.size(), 0, 0}
                                      : member_name{set, member_role::parity, g, m.groups.size(), s - rows.k, m.parity};
        const std::vector<const member_reading *> &found = index.find(name.role, name.index, name.sub);
        const std::string &digest = *rows.digests[s];
        const auto same_bytes = [&](const member_reading &r) {
            const auto it = index.digests.find(&r);
            return it != index.digests.end() && it->second == digest;
        };
        if (const auto reason = member_state(found, options.margin, same_bytes))
            pending.push_back({member_of(name, *reason, found), {rows.rows[s].data(), rows.sizes[s]}});
    }
    return pending;
}

// Whether every row of the group is whole.
bool group_whole(const group_rows &rows)
{
    return std::all_of(rows.lost.begin(), rows.lost.end(), [](const piece_ranges &r) { return r.empty(); });
}

// Checks the parity rows to be written against the manifest; where one is
// not what it names, the group's parity is computed afresh from its data
// rows (which are). False when even that is not the manifest's.
bool parity_checked(const group_rows &rows, const std::vector<pending_member> &pending, unsigned jobs,
                    std::vector<uint8_t> *fresh, std::vector<pending_member> *members)
{
    *members = pending;
    const auto wrong = [&](const pending_member &p, const std::string &digest) {
        return sha256_hex(p.piece.data(), p.piece.size()) != digest;
    };
    bool all_right = true;
    for (const pending_member &p : pending)
        if (p.member.name.role == member_role::parity && wrong(p, *rows.digests[rows.k + p.member.name.sub]))
            all_right = false;
    if (all_right)
        return true;
    fresh->assign(static_cast<size_t>(rows.m) * rows.length, 0);
    std::vector<const uint8_t *> in(rows.k);
    std::vector<uint8_t *> parity(rows.m);
    for (uint32_t i = 0; i < rows.k; ++i)
        in[i] = rows.rows[i].data();
    for (uint32_t j = 0; j < rows.m; ++j)
        parity[j] = fresh->data() + j * rows.length;
    group_parity(rows.k, rows.m, rows.length, in, parity, jobs);
    for (pending_member &p : *members)
        if (p.member.name.role == member_role::parity) {
            p.piece = {parity[p.member.name.sub], rows.length};
            if (wrong(p, *rows.digests[rows.k + p.member.name.sub]))
                return false;
        }
    return true;
}

// A group rebuilt beside others: its rows, and what its restoring found
// (the pieces rebuilt and lost, the lost ranges, the notes), added to the
// set's in the order of the groups; and its parity computed afresh, where
// that was needed.
struct rebuilt_group {
    group_rows rows;
    set_outcome found;
    std::vector<uint8_t> fresh;
};

void add_found(const set_outcome &found, set_outcome *set)
{
    set->pieces_rebuilt += found.pieces_rebuilt;
    set->pieces_lost += found.pieces_lost;
    for (const file_range &r : found.lost)
        if (!set->lost.empty() && set->lost.back().last + 1 == r.first)
            set->lost.back().last = r.last;
        else
            set->lost.push_back(r);
    set->notes.insert(set->notes.end(), found.notes.begin(), found.notes.end());
}

// What group g, rebuilt, lacks, added to *members to be written again; a
// group that is not whole is left, and named in out->lost_groups.
void finish_group(const set_manifest &m, uint64_t g, rebuilt_group *built, const readings_index &index,
                  const repair_options &options, std::vector<pending_member> *members, repair_outcome *out)
{
    const std::vector<pending_member> pending = group_members(m, g, built->rows, index, options, out->set.set);
    std::vector<pending_member> checked;
    if (!group_whole(built->rows) || !parity_checked(built->rows, pending, options.jobs, &built->fresh, &checked)) {
        repair_group_lost lost{g, {}};
        for (const pending_member &p : pending)
            lost.members.push_back(p.member);
        out->lost_groups.push_back(std::move(lost));
        return;
    }
    members->insert(members->end(), checked.begin(), checked.end());
}

// Rebuilds the groups a few at a time on the jobs (each group's inverse
// and products are its own), and finishes them in order; 0 or what the
// io's write returned.
int repair_groups(const set_manifest &m, const readings_index &index, const repair_options &options,
                  const repair_io &io, repair_outcome *out)
{
    const uint64_t groups = m.groups.size();
    const size_t wave = std::clamp<size_t>(options.jobs, 1, GROUPS_AT_ONCE);
    std::vector<rebuilt_group> built(wave);
    sha256_stream whole;
    for (uint64_t first = 0; first < groups; first += wave) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(wave, groups - first));
        parallel_for(n, options.jobs, [&](size_t i) {
            built[i].found = set_outcome{};
            rebuild_group(m, first + i, index, io.restore, &built[i].rows, &built[i].found);
        });
        // The whole file's digest goes on beside the writing.
        std::jthread digest = beside([&whole, &built, n] {
            for (size_t i = 0; i < n; ++i)
                for (uint32_t s = 0; s < built[i].rows.k; ++s)
                    whole.update(built[i].rows.rows[s].data(), built[i].rows.sizes[s]);
        });
        // The wave's members are made and written together, so that the
        // jobs stay busy across the groups.
        std::vector<pending_member> members;
        for (size_t i = 0; i < n; ++i) {
            add_found(built[i].found, &out->set);
            finish_group(m, first + i, &built[i], index, options, &members, out);
        }
        const int stop = hand_on(members, level::from_argument(m.level).value(), options, io, out);
        if (digest.joinable())
            digest.join();
        if (stop != 0)
            return stop;
        if (options.progress)
            options.progress(1 + first + n, 1 + groups);
    }
    if (out->lost_groups.empty()) {
        out->set.exact = whole.hex() == m.sha256;
        if (!out->set.exact)
            out->set.notes.push_back("every piece is the manifest's, but the whole file's SHA-256 is not");
    }
    return 0;
}

} // namespace

int repair_set(const std::string &set, const std::vector<member_reading> &readings, const repair_options &options,
               const repair_io &io, repair_outcome *out)
{
    *out = repair_outcome{};
    restore_manifest(set, readings, &out->set, io.restore);
    if (!out->set.manifest_found)
        return 0;
    const set_manifest &m = out->set.manifest;
    if (out->set.manifest_text.empty())
        out->set.manifest_text = manifest_text(m);
    const readings_index index = index_readings(readings, io.restore, &out->set);
    const uint64_t steps = 1 + m.groups.size();
    const level lvl = level::from_argument(m.level).value();
    if (const int stop = hand_on(manifest_members(index, options, io, out->set), lvl, options, io, out); stop != 0)
        return stop;
    if (options.progress)
        options.progress(1, steps);
    if (const int stop = repair_groups(m, index, options, io, out); stop != 0)
        return stop;
    out->whole = out->set.exact && out->lost_groups.empty() && out->handed_on == out->members.size();
    return 0;
}

const char *repair_reason_name(repair_reason reason)
{
    switch (reason) {
    case repair_reason::missing: return "missing";
    case repair_reason::damaged: return "damaged";
    case repair_reason::mismatched: return "mismatched";
    case repair_reason::worn: return "worn";
    }
    return "";
}

bool reading_worn(const member_reading &r, const std::optional<double> &margin)
{
    if (!margin || !r.exact)
        return false;
    if (*margin <= 0)
        return r.repaired;
    return 100 * r.margin > *margin;
}

} // namespace vantor
