#include "set/restore.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "digest/sha256.h"
#include "erasure/erasure.h"
#include "pool/parallel.h"
#include "set/pieces.h"

namespace vantor {

using namespace set_detail;

namespace {

// Groups in hand at once: the one being written and the one being rebuilt.
constexpr unsigned GROUPS_AHEAD = 2;
// The least bytes of a row that a thread rebuilds.
constexpr size_t REBUILD_CHUNK = 4096;

// Where a group's rows may come from: exact readings alone, or salvaged
// ones too where no exact one is there.
enum class rows_from { exact, exact_or_salvaged };

// Chooses the rows' readings: an exact reading whose digest is the
// manifest's, else (when allowed) the salvaged reading with the fewest lost
// bytes, else none, the row then lost whole. Loads nothing.
void fill_rows(const set_manifest &m, uint64_t g, const readings_index &index, rows_from from, group_rows *rows)
{
    const set_group &group = m.groups[g];
    rows->k = group.data;
    rows->m = m.parity;
    rows->length = group.length;
    const uint32_t n = rows->k + rows->m;
    rows->lost.assign(n, {});
    rows->sizes.assign(n, 0);
    rows->digests.assign(n, nullptr);
    rows->read_exactly.assign(n, false);
    rows->chosen.assign(n, nullptr);
    for (uint32_t s = 0; s < n; ++s) {
        const bool data = s < rows->k;
        const auto &candidates =
            data ? index.find(member_role::data, group.first + s, 0) : index.find(member_role::parity, g, s - rows->k);
        const size_t size = data ? set_piece_size(m, group.first + s) : rows->length;
        const std::string &digest = data ? m.pieces[group.first + s] : group.parity_sha256[s - rows->k];
        rows->sizes[s] = size;
        rows->digests[s] = &digest;

        const member_reading *&chosen = rows->chosen[s];
        for (const member_reading *r : candidates)
            if (r->exact && size_of(*r) == size && index.digests.at(r) == digest) {
                chosen = r;
                break;
            }
        if (chosen) {
            rows->read_exactly[s] = true;
            continue;
        }
        size_t fewest = size + 1;
        if (from == rows_from::exact_or_salvaged)
            for (const member_reading *r : candidates)
                if (!r->exact && r->has_data && size_of(*r) == size) {
                    const size_t lost = lost_bytes(lost_of(*r, size));
                    if (lost < fewest) {
                        fewest = lost;
                        chosen = r;
                    }
                }
        if (chosen)
            rows->lost[s] = lost_of(*chosen, size);
        else if (size > 0)
            rows->lost[s] = {{0, size}};
    }
}

// Loads the chosen readings into the rows that the rebuilding needs, on up
// to `jobs` threads: every row when a data row has bytes to rebuild, else
// only the data rows not read exactly (whose digest is still to be
// checked). A shorter data piece is padded with zeros, which are never
// lost; a row not loaded is left empty. With `all`, every row is loaded.
void load_rows(const restore_io &io, unsigned jobs, group_rows *rows, bool all)
{
    const uint32_t n = rows->k + rows->m;
    const bool rebuilding = all || std::any_of(rows->lost.begin(), rows->lost.begin() + rows->k,
                                               [](const piece_ranges &lost) { return !lost.empty(); });
    rows->rows.resize(n);
    // The memory taken on this thread, not on those that load: freed on
    // another thread, memory of theirs would stay with them.
    for (uint32_t s = 0; s < n; ++s)
        rows->rows[s].assign(rebuilding || (s < rows->k && !rows->read_exactly[s]) ? rows->length : 0, 0);
    parallel_for(n, jobs, [&](size_t s) {
        if (!rows->rows[s].empty() && rows->chosen[s])
            load(io, *rows->chosen[s], rows->rows[s].data());
    });
}

// Gives back the rows that are not to be written from memory: the parity
// rows, and the data rows read exactly, which are loaded again as they are
// written.
void release_rows(group_rows *rows)
{
    for (uint32_t s = 0; s < rows->k + rows->m; ++s)
        if (s >= rows->k || rows->read_exactly[s])
            std::vector<uint8_t>().swap(rows->rows[s]);
}

// The plans of the loss patterns met so far, each worked out once and shared
// by every range of every group that lost the same rows; asked for on
// several threads at once. Past a bound on their tables the plans are
// forgotten, and worked out again when met again.
class plan_cache {
public:
    struct entry {
        std::once_flag once;
        erasure_status status = erasure_status::ok;
        erasure_decoding plan;
    };
    std::shared_ptr<const entry> get(uint32_t k, uint32_t m, const bool *lost)
    {
        key_t key{k, m, std::vector<bool>(lost, lost + k + m)};
        std::shared_ptr<entry> e;
        {
            const std::lock_guard<std::mutex> hold(lock_);
            if (table_bytes_ > MOST_TABLE_BYTES) {
                entries_.clear();
                table_bytes_ = 0;
            }
            std::shared_ptr<entry> &slot = entries_[std::move(key)];
            if (!slot)
                slot = std::make_shared<entry>();
            e = slot;
        }
        bool planned = false;
        std::call_once(e->once, [&] {
            e->status = erasure_plan(static_cast<int32_t>(k), static_cast<int32_t>(m), lost, &e->plan);
            planned = true;
        });
        if (planned) {
            const std::lock_guard<std::mutex> hold(lock_);
            table_bytes_ += e->plan.tables.size();
        }
        return e;
    }

private:
    static constexpr size_t MOST_TABLE_BYTES = size_t{2} << 20;
    using key_t = std::tuple<uint32_t, uint32_t, std::vector<bool>>;
    std::mutex lock_;
    std::map<key_t, std::shared_ptr<entry>> entries_;
    size_t table_bytes_ = 0;
};

// Rebuilds `length` bytes from pointers on, cut into chunks for up to
// `jobs` threads; false when the plan cannot be applied.
bool rebuild_range(const plan_cache::entry &planned, const std::vector<uint8_t *> &pointers, size_t length,
                   unsigned jobs)
{
    if (planned.status != erasure_status::ok)
        return false;
    const size_t chunks = std::clamp<size_t>(length / REBUILD_CHUNK, 1, std::max(1u, jobs));
    const size_t step = (length + chunks - 1) / chunks;
    std::atomic<bool> applied{true};
    parallel_for(chunks, jobs, [&](size_t c) {
        const size_t first = c * step;
        const size_t end = std::min(length, first + step);
        std::vector<uint8_t *> at(pointers.size());
        for (size_t s = 0; s < at.size(); ++s)
            at[s] = pointers[s] + first;
        if (first < end && erasure_apply(planned.plan, end - first, at.data()) != erasure_status::ok)
            applied = false;
    });
    return applied;
}

// Rebuilds the data rows' bytes wherever at most m rows are lost; what stays
// lost is left in rows->lost (lost parity rows are not rebuilt: nothing
// reads them after).
void rebuild_rows(group_rows *rows, plan_cache *plans, unsigned jobs)
{
    const uint32_t n = rows->k + rows->m;
    std::vector<size_t> cuts = {0, rows->length};
    for (const piece_ranges &ranges : rows->lost)
        for (const auto &[a, b] : ranges) {
            cuts.push_back(a);
            cuts.push_back(b);
        }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

    std::vector<piece_ranges> still_lost(n);
    std::vector<uint8_t *> pointers(n);
    std::unique_ptr<bool[]> lost(new bool[n]);
    for (size_t c = 0; c + 1 < cuts.size(); ++c) {
        const size_t a = cuts[c];
        const size_t b = cuts[c + 1];
        uint32_t count = 0;
        bool data_lost = false;
        for (uint32_t s = 0; s < n; ++s) {
            lost[s] = covers(rows->lost[s], a);
            count += lost[s];
            data_lost = data_lost || (lost[s] && s < rows->k);
        }
        // A range where only parity is lost needs no rebuilding, and its
        // rows may not be loaded at all.
        if (!data_lost)
            continue;
        for (uint32_t s = 0; s < n; ++s)
            pointers[s] = rows->rows[s].data() + a;
        if (count <= rows->m && rebuild_range(*plans->get(rows->k, rows->m, lost.get()), pointers, b - a, jobs))
            continue;
        for (uint32_t s = 0; s < n; ++s)
            if (lost[s]) {
                if (!still_lost[s].empty() && still_lost[s].back().second == a)
                    still_lost[s].back().second = b;
                else
                    still_lost[s].emplace_back(a, b);
            }
    }
    rows->lost = std::move(still_lost);
}

// The data rows that are whole but not the pieces the manifest names.
std::vector<uint32_t> wrong_rows(const group_rows &rows)
{
    std::vector<uint32_t> wrong;
    // Rows from exact readings had their digest compared in fill_rows, and a row with lost bytes
    // cannot be expected to match. What is left was completed by a salvaged reading or by the
    // parity, and this is its first check.
    for (uint32_t s = 0; s < rows.k; ++s)
        if (!rows.read_exactly[s] && rows.lost[s].empty() &&
            sha256_hex(rows.rows[s].data(), rows.sizes[s]) != *rows.digests[s])
            wrong.push_back(s);
    return wrong;
}

// Where the file's bytes go, and their digest (unless it is known).
struct file_sink {
    const restore_io &io;
    bool digest = true;
    sha256_stream whole;
    void write(const uint8_t *bytes, size_t size, set_outcome *out)
    {
        if (digest)
            whole.update(bytes, size);
        if (io.test_only)
            return;
        if (io.write)
            io.write(bytes, size);
        else
            out->file.insert(out->file.end(), bytes, bytes + size);
    }
};

// A group read and rebuilt, and what its rebuilding had to say, waiting to
// be written.
struct rebuilt_group {
    group_rows rows;
    std::vector<std::string> notes;
};

// What the groups being rebuilt at once share.
struct rebuild_context {
    const set_manifest &m;
    const readings_index &index;
    const restore_io &io;
    unsigned jobs;
    plan_cache plans;
};

// Reads and rebuilds group g; with `keep`, every row stays in memory,
// else only the data rows that were not read exactly.
void rebuild_one(uint64_t g, rebuild_context *context, rebuilt_group *out, bool keep = false)
{
    const set_manifest &m = context->m;
    const set_group &group = m.groups[g];
    group_rows &rows = out->rows;
    fill_rows(m, g, context->index, rows_from::exact_or_salvaged, &rows);
    load_rows(context->io, context->jobs, &rows, keep);
    rebuild_rows(&rows, &context->plans, context->jobs);
    std::vector<uint32_t> wrong = wrong_rows(rows);
    if (wrong.empty()) {
        if (!keep)
            release_rows(&rows);
        return;
    }
    // Some salvaged bytes were not what they seemed: again from the exact
    // streams alone.
    out->notes.push_back("group " + std::to_string(g + 1) +
                         ": bytes of damaged streams did not rebuild the pieces; rebuilt from the exact streams "
                         "alone");
    fill_rows(m, g, context->index, rows_from::exact, &rows);
    load_rows(context->io, context->jobs, &rows, keep);
    rebuild_rows(&rows, &context->plans, context->jobs);
    wrong = wrong_rows(rows);
    for (const uint32_t s : wrong) {
        out->notes.push_back("piece " + std::to_string(group.first + s + 1) +
                             " rebuilt from the parity is not the piece the manifest names");
        rows.lost[s] = {{0, rows.sizes[s]}};
        std::fill(rows.rows[s].begin(), rows.rows[s].end(), 0);
    }
    if (!keep)
        release_rows(&rows);
}

// Counts group g's data pieces that were rebuilt and lost, and the lost
// ranges.
void count_group(const set_manifest &m, uint64_t g, const group_rows &rows, set_outcome *out)
{
    const set_group &group = m.groups[g];
    for (uint32_t s = 0; s < rows.k; ++s) {
        const uint64_t piece = group.first + s;
        const uint64_t start = piece * m.piece_size;
        if (rows.read_exactly[s])
            continue;
        if (rows.lost[s].empty()) {
            ++out->pieces_rebuilt;
            continue;
        }
        ++out->pieces_lost;
        for (const auto &[a, b] : rows.lost[s])
            add_lost(&out->lost, start + a, start + b);
    }
}

// Writes group g's data pieces into the file, in order, and counts them;
// a piece read exactly is loaded into `buffer` as it is written.
void write_group(const set_manifest &m, uint64_t g, const rebuilt_group &rebuilt, std::vector<uint8_t> *buffer,
                 file_sink *sink, set_outcome *out)
{
    const group_rows &rows = rebuilt.rows;
    out->notes.insert(out->notes.end(), rebuilt.notes.begin(), rebuilt.notes.end());
    for (uint32_t s = 0; s < rows.k; ++s) {
        if (rows.read_exactly[s] && (sink->digest || !sink->io.test_only)) {
            buffer->resize(rows.sizes[s]);
            load(sink->io, *rows.chosen[s], buffer->data());
            sink->write(buffer->data(), rows.sizes[s], out);
        } else if (!rows.read_exactly[s]) {
            sink->write(rows.rows[s].data(), rows.sizes[s], out);
        }
    }
    count_group(m, g, rows, out);
}

// Whether the file is the concatenation of the readings that `known`
// names: every data piece taken whole from the reading kept there.
bool digest_known(const set_manifest &m, const readings_index &index, const pieces_digest *known)
{
    if (known == nullptr || known->where.size() != m.pieces.size())
        return false;
    for (uint64_t g = 0; g < m.groups.size(); ++g) {
        group_rows rows;
        fill_rows(m, g, index, rows_from::exact_or_salvaged, &rows);
        for (uint32_t s = 0; s < rows.k; ++s)
            if (!rows.read_exactly[s] || !rows.chosen[s]->data.empty() ||
                rows.chosen[s]->where != known->where[m.groups[g].first + s])
                return false;
    }
    return true;
}

} // namespace

namespace {

// Whether a reading's name fits the manifest's layout: its place within
// its counts (as its parser sees to), and the counts the manifest's.
bool fits_layout(const member_reading &r, const set_manifest &m)
{
    const bool within =
        r.name.index < r.name.count && (r.name.role == member_role::data || r.name.sub < r.name.sub_count);
    switch (r.name.role) {
    case member_role::data: return within && r.name.count == m.pieces.size();
    case member_role::parity: return within && r.name.count == m.groups.size() && r.name.sub_count == m.parity;
    case member_role::manifest: return within && r.name.sub_count == m.copies;
    }
    return false;
}

// The manifest's SHA-256 of the piece a data or parity member holds.
const std::string &manifest_digest(const set_manifest &m, const member_name &name)
{
    return name.role == member_role::data ? m.pieces[name.index] : m.groups[name.index].parity_sha256[name.sub];
}

// The readings that fit the manifest's layout, by what they hold, with the
// digest of every exact data or parity reading.
readings_index index_of(const std::vector<member_reading> &readings, const set_manifest &m, const restore_io &io)
{
    readings_index index;
    for (const member_reading &r : readings) {
        if (!fits_layout(r, m))
            continue;
        if (r.exact && r.name.role != member_role::manifest) {
            if (r.sha256.empty()) {
                const std::vector<uint8_t> bytes = bytes_of(io, r);
                index.digests[&r] = sha256_hex(bytes.data(), bytes.size());
            } else {
                index.digests[&r] = r.sha256;
            }
        }
        index.members[{r.name.role, r.name.index, r.name.sub}].push_back(&r);
    }
    return index;
}

// Notes, in the order of the readings, each reading left out: one that
// does not fit the layout, and one that decodes exactly but holds other
// bytes than the manifest names (counted as not the manifest's).
void note_left_out(const std::vector<member_reading> &readings, const readings_index &index, set_outcome *out)
{
    const set_manifest &m = out->manifest;
    for (const member_reading &r : readings) {
        if (!fits_layout(r, m)) {
            out->notes.push_back(r.path + " does not fit the manifest's layout; left out");
        } else if (r.exact && r.name.role != member_role::manifest &&
                   index.digests.at(&r) != manifest_digest(m, r.name)) {
            ++out->streams_mismatched;
            out->notes.push_back(r.path + " decodes exactly, but its SHA-256 is not the manifest's; left out");
        }
    }
}

// The streams the set should have, and those of them with no reading.
void count_streams(const std::vector<member_reading> &readings, const readings_index &index, set_outcome *out)
{
    const set_manifest &m = out->manifest;
    const uint64_t pieces = m.pieces.size();
    const uint64_t groups = m.groups.size();
    uint64_t parts = 0;
    for (const member_reading &r : readings)
        if (r.name.role == member_role::manifest && r.name.sub_count == m.copies)
            parts = std::max(parts, r.name.count);
    out->streams_expected = pieces + groups * m.parity + parts * m.copies;
    for (uint64_t i = 0; i < pieces; ++i)
        out->streams_missing += index.find(member_role::data, i, 0).empty();
    for (uint64_t g = 0; g < groups; ++g)
        for (uint32_t j = 0; j < m.parity; ++j)
            out->streams_missing += index.find(member_role::parity, g, j).empty();
    for (uint64_t p = 0; p < parts; ++p)
        for (uint32_t c = 0; c < m.copies; ++c) {
            const auto &these = index.find(member_role::manifest, p, c);
            out->streams_missing += std::none_of(these.begin(), these.end(),
                                                 [&](const member_reading *r) { return r->name.count == parts; });
        }
}

} // namespace

readings_index index_readings(const std::vector<member_reading> &readings, const restore_io &io, set_outcome *out)
{
    readings_index index = index_of(readings, out->manifest, io);
    note_left_out(readings, index, out);
    count_streams(readings, index, out);
    return index;
}

void rebuild_group(const set_manifest &m, uint64_t g, const readings_index &index, const restore_io &io,
                   group_rows *rows, set_outcome *out)
{
    // Called for several groups at once, each on a thread of its own: one
    // thread, and loss patterns planned afresh, a group.
    rebuild_context context{m, index, io, 1, {}};
    rebuilt_group rebuilt;
    rebuild_one(g, &context, &rebuilt, true);
    out->notes.insert(out->notes.end(), rebuilt.notes.begin(), rebuilt.notes.end());
    count_group(m, g, rebuilt.rows, out);
    *rows = std::move(rebuilt.rows);
}

void restore_data(const std::vector<member_reading> &readings, set_outcome *out, const restore_io &io)
{
    if (!out->manifest_found)
        return;
    const set_manifest &m = out->manifest;
    const readings_index index = index_readings(readings, io, out);
    file_sink sink{io, !digest_known(m, index, io.known), {}};
    if (!io.write && !io.test_only)
        out->file.reserve(m.size);
    // The next group is read and rebuilt on the threads while the caller
    // writes and digests the one before, which holds in memory only what
    // was rebuilt of it: one group's rows in memory at most.
    const unsigned jobs = std::max(1u, io.jobs);
    rebuild_context context{m, index, io, jobs, {}};
    std::vector<rebuilt_group> slots(GROUPS_AHEAD);
    std::vector<uint8_t> buffer;
    ordered_for(
        m.groups.size(), jobs > 1 ? 1 : 0, GROUPS_AHEAD,
        [&](size_t g, unsigned) {
            slots[g % GROUPS_AHEAD] = {};
            rebuild_one(g, &context, &slots[g % GROUPS_AHEAD]);
        },
        [&](size_t g) {
            write_group(m, g, slots[g % GROUPS_AHEAD], &buffer, &sink, out);
            slots[g % GROUPS_AHEAD] = {};
        });
    const std::string whole = sink.digest ? sink.whole.hex() : io.known->sha256;
    if (out->lost.empty()) {
        out->exact = whole == m.sha256;
        if (!out->exact) {
            out->notes.push_back("every piece is the manifest's, but the whole file's SHA-256 is not");
            out->lost.push_back({0, m.size == 0 ? 0 : m.size - 1});
        }
    }
}

bool restore_looks_exact(const std::vector<member_reading> &readings, const set_outcome &set, const restore_io &io)
{
    if (!set.manifest_found)
        return false;
    set_outcome scratch = set; // the index's counts and notes are restore_data's to give
    const set_manifest &m = scratch.manifest;
    const readings_index index = index_readings(readings, io, &scratch);
    for (uint64_t g = 0; g < m.groups.size(); ++g) {
        group_rows rows;
        fill_rows(m, g, index, rows_from::exact_or_salvaged, &rows);
        std::vector<size_t> cuts = {0, rows.length};
        for (const piece_ranges &ranges : rows.lost)
            for (const auto &[a, b] : ranges) {
                cuts.push_back(a);
                cuts.push_back(b);
            }
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        for (size_t c = 0; c + 1 < cuts.size(); ++c) {
            uint32_t count = 0;
            bool data_lost = false;
            for (uint32_t s = 0; s < rows.k + rows.m; ++s)
                if (covers(rows.lost[s], cuts[c])) {
                    ++count;
                    data_lost = data_lost || s < rows.k;
                }
            if (data_lost && count > rows.m)
                return false;
        }
    }
    return true;
}

// The two steps must run in this order, because restore_data reads the manifest and manifest_found
// from the outcome that restore_manifest filled.
set_outcome restore_set(const std::string &set, const std::vector<member_reading> &readings)
{
    set_outcome out;
    restore_manifest(set, readings, &out);
    restore_data(readings, &out);
    return out;
}

std::string lost_ranges_text(const std::vector<file_range> &lost)
{
    constexpr size_t shown = 8;
    std::string text;
    for (size_t i = 0; i < lost.size() && i < shown; ++i)
        text += (i ? ", " : "") + std::to_string(lost[i].first) + "-" + std::to_string(lost[i].last);
    if (const size_t more = lost.size() > shown ? lost.size() - shown : 0; more > 0)
        text += " and " + std::to_string(more) + (more == 1 ? " more range" : " more ranges");
    return text;
}

} // namespace vantor
