// The manifest of a set from its copies: a vote among the whole copies,
// or, where none is whole, each part put together from the copies that
// have it.
#include <algorithm>
#include <map>

#include "digest/sha256.h"
#include "set/manifest.h"
#include "set/pieces.h"
#include "set/restore.h"

namespace vantor {

using namespace set_detail;

namespace {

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

} // namespace vantor
