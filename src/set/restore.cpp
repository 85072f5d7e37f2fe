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

namespace vantor {

namespace {

// Groups in hand at once: the one being written and the one being rebuilt.
constexpr unsigned GROUPS_AHEAD = 2;
// The least bytes of a row that a thread rebuilds.
constexpr size_t REBUILD_CHUNK = 4096;

// A reading's byte count, wherever its bytes are.
size_t size_of(const member_reading &r) { return r.data.empty() ? r.size : r.data.size(); }

// A reading's bytes into out.
void load(const restore_io &io, const member_reading &r, uint8_t *out)
{
    if (!r.data.empty() || !io.load)
        std::copy(r.data.begin(), r.data.end(), out);
    else
        io.load(r, out);
}

std::vector<uint8_t> bytes_of(const restore_io &io, const member_reading &r)
{
    std::vector<uint8_t> bytes(size_of(r));
    load(io, r, bytes.data());
    return bytes;
}

// A reading's lost bytes within its first `size` bytes.
piece_ranges lost_of(const member_reading &r, size_t size)
{
    piece_ranges out;
    for (const byte_range &b : r.lost) {
        const size_t first = b.first;
        const size_t end = std::min<size_t>(size, static_cast<size_t>(b.last) + 1);
        if (first < end)
            out.emplace_back(first, end);
    }
    return out;
}

size_t lost_bytes(const piece_ranges &ranges)
{
    size_t n = 0;
    for (const auto &[a, b] : ranges)
        n += b - a;
    return n;
}

bool covers(const piece_ranges &ranges, size_t at)
{
    return std::any_of(ranges.begin(), ranges.end(), [&](const auto &r) { return r.first <= at && at < r.second; });
}

// What one manifest part may be, most likely first: the contents of its
// exact copies, those most copies agree on first (a copy that decodes
// exactly may still hold other bytes), then what its salvaged copies give
// together, every byte from a copy that has it.
std::vector<std::string> part_candidates(const std::vector<const member_reading *> &these, const restore_io &io)
{
    std::map<std::string, size_t> votes;
    for (const member_reading *r : these)
        if (r->exact) {
            const std::vector<uint8_t> bytes = bytes_of(io, *r);
            ++votes[std::string(bytes.begin(), bytes.end())];
        }
    std::vector<std::pair<size_t, std::string>> ranked;
    ranked.reserve(votes.size());
    for (const auto &[text, count] : votes)
        ranked.emplace_back(count, text);
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    std::vector<std::string> out;
    out.reserve(ranked.size() + 1);
    for (auto &[count, text] : ranked)
        out.push_back(std::move(text));

    // The salvaged copies, each read once.
    std::vector<const member_reading *> salvaged;
    std::vector<std::vector<uint8_t>> salvaged_bytes;
    for (const member_reading *r : these)
        if (!r->exact) {
            salvaged.push_back(r);
            salvaged_bytes.push_back(bytes_of(io, *r));
        }
    for (const member_reading *first : salvaged) {
        const size_t size = size_of(*first);
        std::string part(size, '\0');
        std::vector<bool> known(size, false);
        for (size_t c = 0; c < salvaged.size(); ++c) {
            if (size_of(*salvaged[c]) != size)
                continue;
            const piece_ranges lost = lost_of(*salvaged[c], size);
            for (size_t i = 0; i < size; ++i)
                if (!known[i] && !covers(lost, i)) {
                    part[i] = static_cast<char>(salvaged_bytes[c][i]);
                    known[i] = true;
                }
        }
        if (std::all_of(known.begin(), known.end(), [](bool k) { return k; })) {
            out.push_back(std::move(part));
            break;
        }
    }
    return out;
}

// Whether the parts' chosen candidates make this set's manifest.
bool try_manifest(const std::vector<std::vector<std::string>> &candidates, const std::vector<size_t> &choice,
                  set_outcome *out)
{
    std::string text;
    for (size_t p = 0; p < candidates.size(); ++p)
        text += candidates[p][choice[p]];
    set_manifest m;
    if (!parse_manifest(text, &m, &out->manifest_error))
        return false;
    if (m.set != out->set) {
        out->manifest_error = "the manifest is of another set, " + m.set;
        return false;
    }
    out->manifest = std::move(m);
    out->manifest_text = std::move(text);
    return true;
}

// The manifest from its copies: the most likely content of every part,
// and where that does not make this set's manifest, the other contents of
// one part at a time.
bool manifest_from_copies(const std::vector<const member_reading *> &copies, const restore_io &io, set_outcome *out)
{
    if (copies.empty()) {
        out->manifest_error = "no copy of the manifest was found";
        return false;
    }
    // The count of parts most copies give.
    std::map<uint64_t, size_t> votes;
    for (const member_reading *r : copies)
        ++votes[r->name.count];
    const uint64_t parts = std::max_element(votes.begin(), votes.end(), [](const auto &a, const auto &b) {
                               return a.second < b.second;
                           })->first;

    std::vector<std::vector<std::string>> candidates(parts);
    for (uint64_t p = 0; p < parts; ++p) {
        std::vector<const member_reading *> these;
        for (const member_reading *r : copies)
            if (r->name.count == parts && r->name.index == p && r->has_data)
                these.push_back(r);
        candidates[p] = part_candidates(these, io);
        if (candidates[p].empty()) {
            out->manifest_error = "part " + std::to_string(p + 1) + " of " + std::to_string(parts) +
                                  " of the manifest is lost in every copy";
            return false;
        }
    }
    std::vector<size_t> choice(parts, 0);
    if (try_manifest(candidates, choice, out))
        return true;
    const std::string first_error = out->manifest_error;
    for (uint64_t p = 0; p < parts; ++p) {
        for (size_t c = 1; c < candidates[p].size(); ++c) {
            choice[p] = c;
            if (try_manifest(candidates, choice, out))
                return true;
        }
        choice[p] = 0;
    }
    out->manifest_error = first_error;
    return false;
}

// The whole manifests the copies give: for every copy slot of every
// layout the copies claim (their count of parts and of copies), each text
// its exact readings of every part put together, when it parses as a
// manifest of this set. A slot with two readings of a part that differ
// gives both texts.
std::vector<manifest_claim> whole_manifests(const std::vector<const member_reading *> &copies, const restore_io &io,
                                            const std::string &set)
{
    // By layout and slot, the distinct texts of each part, and their streams.
    using slot_key = std::tuple<uint64_t, uint32_t, uint32_t>; // parts, copies, slot
    std::map<slot_key, std::map<uint64_t, std::map<std::string, std::vector<std::string>>>> slots;
    for (const member_reading *r : copies)
        if (r->exact && r->name.index < r->name.count) {
            const std::vector<uint8_t> bytes = bytes_of(io, *r);
            slots[{r->name.count, r->name.sub_count, r->name.sub}][r->name.index]
                 [std::string(bytes.begin(), bytes.end())]
                     .push_back(r->path);
        }
    std::map<std::string, manifest_claim> by_text;
    for (const auto &[key, parts] : slots) {
        const auto [count, copies_count, slot] = key;
        if (parts.size() != count)
            continue; // a part missing in this copy
        // Every combination of the parts' texts, up to a bound.
        constexpr size_t MOST = 16;
        std::vector<std::pair<std::string, std::vector<std::string>>> texts{{{}, {}}};
        for (const auto &[index, versions] : parts) {
            std::vector<std::pair<std::string, std::vector<std::string>>> longer;
            for (const auto &[prefix, streams] : texts)
                for (const auto &[text, paths] : versions)
                    if (longer.size() < MOST) {
                        std::vector<std::string> all = streams;
                        all.insert(all.end(), paths.begin(), paths.end());
                        longer.emplace_back(prefix + text, std::move(all));
                    }
            texts = std::move(longer);
        }
        for (auto &[text, streams] : texts) {
            manifest_claim &c = by_text[text];
            c.parts = count;
            c.manifest.copies = copies_count; // the layout it claims, checked once parsed
            c.slots.push_back(slot);
            c.streams.insert(c.streams.end(), streams.begin(), streams.end());
        }
    }
    // Each distinct text parsed once: its copies are many, and alike.
    for (auto it = by_text.begin(); it != by_text.end();) {
        manifest_claim &c = it->second;
        set_manifest m;
        std::string error;
        if (!parse_manifest(it->first, &m, &error) || m.set != set || m.copies != c.manifest.copies) {
            it = by_text.erase(it);
            continue;
        }
        c.text = it->first;
        c.text_sha256 = sha256_hex(reinterpret_cast<const uint8_t *>(c.text.data()), c.text.size());
        c.manifest = std::move(m);
        ++it;
    }
    std::vector<manifest_claim> claims;
    claims.reserve(by_text.size());
    for (auto &[text, c] : by_text)
        claims.push_back(std::move(c));
    return claims;
}

// Whether two manifests could be one pack's: the same layout of parts,
// copies, pieces and groups.
bool same_layout(const manifest_claim &a, const manifest_claim &b)
{
    const set_manifest &x = a.manifest;
    const set_manifest &y = b.manifest;
    return a.parts == b.parts && x.copies == y.copies && x.pieces.size() == y.pieces.size() &&
           x.groups.size() == y.groups.size() && x.parity == y.parity && x.piece_size == y.piece_size;
}

// Chooses among the whole manifests, each copy slot a vote.
bool vote(std::vector<manifest_claim> claims, set_outcome *out)
{
    std::sort(claims.begin(), claims.end(),
              [](const manifest_claim &a, const manifest_claim &b) { return a.slots.size() > b.slots.size(); });
    if (claims.size() == 1) {
        out->manifest_text = std::move(claims[0].text);
        out->manifest_text = std::move(claims[0].text);
        out->manifest = std::move(claims[0].manifest);
        return true;
    }
    bool conflict = false;
    std::map<uint32_t, size_t> holders; // texts a slot gives
    for (const manifest_claim &c : claims) {
        conflict = conflict || !same_layout(c, claims[0]);
        for (const uint32_t slot : c.slots)
            conflict = conflict || ++holders[slot] > 1;
    }
    if (conflict) {
        out->conflict = std::move(claims);
        out->manifest_error = "two packs under one identity: " + std::to_string(out->conflict.size()) +
                              " manifests that cannot be one pack's; nothing is restored (choose one with --set and "
                              "--manifest, or move the streams of one apart)";
        return false;
    }
    size_t votes = 0;
    for (const manifest_claim &c : claims)
        votes += c.slots.size();
    if (2 * claims[0].slots.size() <= votes) {
        out->manifest_error = "the copies of the manifest disagree, and no text is given by most of them (" +
                              std::to_string(claims[0].slots.size()) + " of " + std::to_string(votes) +
                              " copies give the likeliest); nothing is restored";
        return false;
    }
    for (size_t i = 1; i < claims.size(); ++i)
        for (const std::string &path : claims[i].streams)
            out->notes.push_back(path + " gives another manifest, outvoted by " +
                                 std::to_string(claims[0].slots.size()) + " of " + std::to_string(votes) +
                                 " copies; left out");
    out->manifest = std::move(claims[0].manifest);
    return true;
}

// Chooses the rows' readings: an exact reading whose digest is the
// manifest's, else (when allowed) the salvaged reading with the fewest lost
// bytes, else none, the row then lost whole. Loads nothing.
void fill_rows(const set_manifest &m, const set_group &group, uint64_t g, const readings_index &index,
               bool use_salvaged, group_rows *rows)
{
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
        if (use_salvaged)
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
            pointers[s] = rows->rows[s].data() + a;
        }
        if (!data_lost)
            continue;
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
    for (uint32_t s = 0; s < rows.k; ++s)
        if (!rows.read_exactly[s] && rows.lost[s].empty() &&
            sha256_hex(rows.rows[s].data(), rows.sizes[s]) != *rows.digests[s])
            wrong.push_back(s);
    return wrong;
}

void add_lost(std::vector<file_range> *lost, uint64_t first, uint64_t end)
{
    if (!lost->empty() && lost->back().last + 1 == first)
        lost->back().last = end - 1;
    else
        lost->push_back({first, end - 1});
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
    fill_rows(m, group, g, context->index, true, &rows);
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
    fill_rows(m, group, g, context->index, false, &rows);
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
        fill_rows(m, m.groups[g], g, index, true, &rows);
        for (uint32_t s = 0; s < rows.k; ++s)
            if (!rows.read_exactly[s] || !rows.chosen[s]->data.empty() ||
                rows.chosen[s]->where != known->where[m.groups[g].first + s])
                return false;
    }
    return true;
}

// Counts what was found of the set and what its names say.
void count_readings(const std::vector<member_reading> &readings, set_outcome *out)
{
    out->streams_found = readings.size();
    std::map<uint64_t, bool> data_found;
    for (const member_reading &r : readings) {
        out->streams_damaged += r.repaired;
        out->streams_beyond_repair += !r.exact;
        if (r.exact && (out->worst_stream.empty() || r.margin > out->worst_margin)) {
            out->worst_margin = r.margin;
            out->worst_stream = r.path;
        }
        if (r.name.role == member_role::data) {
            out->data_pieces_named = std::max(out->data_pieces_named, r.name.count);
            data_found[r.name.index] = data_found[r.name.index] || r.exact;
        }
    }
    for (const auto &[piece, exact] : data_found)
        out->data_pieces_found += exact;
}

} // namespace

// The readings that fit the manifest's layout, by what they hold, with the
// digest of every exact one; counts what is missing and what is not the
// manifest's.
readings_index index_readings(const std::vector<member_reading> &readings, const restore_io &io, set_outcome *out)
{
    const set_manifest &m = out->manifest;
    readings_index index;
    const uint64_t pieces = m.pieces.size();
    const uint64_t groups = m.groups.size();
    uint64_t parts = 0;
    for (const member_reading &r : readings)
        if (r.name.role == member_role::manifest && r.name.sub_count == m.copies)
            parts = std::max(parts, r.name.count);
    for (const member_reading &r : readings) {
        // A name's place lies within its counts (as its parser sees to); the
        // counts must be the manifest's.
        bool fits = r.name.index < r.name.count && (r.name.role == member_role::data || r.name.sub < r.name.sub_count);
        switch (r.name.role) {
        case member_role::data: fits = fits && r.name.count == pieces; break;
        case member_role::parity: fits = fits && r.name.count == groups && r.name.sub_count == m.parity; break;
        case member_role::manifest: fits = fits && r.name.sub_count == m.copies; break;
        }
        if (!fits) {
            out->notes.push_back(r.path + " does not fit the manifest's layout; left out");
            continue;
        }
        if (r.exact && r.name.role != member_role::manifest) {
            if (r.sha256.empty()) {
                const std::vector<uint8_t> bytes = bytes_of(io, r);
                index.digests[&r] = sha256_hex(bytes.data(), bytes.size());
            } else {
                index.digests[&r] = r.sha256;
            }
            const std::string &digest = r.name.role == member_role::data
                                            ? m.pieces[r.name.index]
                                            : m.groups[r.name.index].parity_sha256[r.name.sub];
            if (index.digests[&r] != digest) {
                ++out->streams_mismatched;
                out->notes.push_back(r.path + " decodes exactly, but its SHA-256 is not the manifest's; left out");
            }
        }
        index.members[{r.name.role, r.name.index, r.name.sub}].push_back(&r);
    }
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

void restore_manifest(const std::string &set, const std::vector<member_reading> &readings, set_outcome *out,
                      const restore_io &io, const std::string &chosen)
{
    out->set = set;
    count_readings(readings, out);
    std::vector<const member_reading *> copies;
    for (const member_reading &r : readings)
        if (r.name.role == member_role::manifest)
            copies.push_back(&r);
    std::vector<manifest_claim> claims = whole_manifests(copies, io, set);
    if (!chosen.empty()) {
        std::erase_if(claims, [&](const manifest_claim &c) { return c.text_sha256 != chosen; });
        if (claims.empty()) {
            out->manifest_error = "no copy of the manifest gives the one whose SHA-256 is " + chosen;
            return;
        }
    }
    if (claims.empty()) {
        out->manifest_found = manifest_from_copies(copies, io, out);
        return;
    }
    out->manifest_found = vote(std::move(claims), out);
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
        fill_rows(m, m.groups[g], g, index, true, &rows);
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

set_outcome restore_set(const std::string &set, const std::vector<member_reading> &readings)
{
    set_outcome out;
    restore_manifest(set, readings, &out);
    restore_data(readings, &out);
    return out;
}

} // namespace vantor
