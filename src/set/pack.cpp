#include "set/pack.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "digest/sha256.h"
#include "erasure/erasure.h"
#include "set/manifest.h"
#include "set/names.h"

namespace vantor {

namespace {

// Encodes one piece under its name into `buffer` and hands it on.
int emit(const member_name &name, std::span<const uint8_t> piece, level lvl, std::vector<uint8_t> *buffer,
         const stream_sink &sink, pack_summary *summary)
{
    const std::string stored = member_stored_name(name);
    buffer->resize(stream_size(piece.size(), stored.size(), lvl));
    const encode_result r = encode(piece, stored, lvl, *buffer);
    if (r.status != encode_status::ok)
        throw std::logic_error("a piece does not fit its stream");
    ++summary->streams;
    summary->bytes += r.size;
    return sink(stored, std::span<const uint8_t>(buffer->data(), r.size));
}

} // namespace

uint32_t parity_for_percent(uint64_t pieces, uint32_t percent)
{
    for (uint32_t m = 0; m < SET_MAX_PARITY; ++m) {
        const uint64_t k = std::min<uint64_t>(pieces, ERASURE_MAX_PIECES - m);
        if (100ULL * m >= static_cast<uint64_t>(percent) * k)
            return m;
    }
    return SET_MAX_PARITY;
}

uint32_t manifest_copies(uint32_t parity) { return std::max<uint32_t>(2, parity + 1); }

int pack_set(const pack_file &file, level lvl, uint32_t parity, const std::string &set_id, const stream_sink &sink,
             pack_summary *summary)
{
    if (file.name.empty() || file.name.size() > SET_MAX_NAME)
        throw std::invalid_argument("a file name of 1 to 4096 bytes");
    if (parity > SET_MAX_PARITY || !is_set_id(set_id))
        throw std::invalid_argument("a parity count up to 254 and a set identity");

    set_manifest m;
    m.set = set_id;
    m.level = lvl.argument();
    m.name = file.name;
    m.size = file.bytes.size();
    m.mode = file.mode & 07777;
    m.mtime = file.mtime;
    m.mtime_nsec = file.mtime_nsec;
    m.sha256 = sha256_hex(file.bytes.data(), file.bytes.size());
    m.piece_size = SET_PIECE_SIZE;
    m.parity = parity;
    m.copies = manifest_copies(parity);
    const uint64_t pieces = set_piece_count(m.size, m.piece_size);
    if (pieces > SET_MAX_PIECES)
        throw std::length_error("a file of more pieces than a set can name");
    erasure_cut cut;
    if (erasure_groups(static_cast<int64_t>(pieces), static_cast<int32_t>(parity), &cut) != erasure_status::ok)
        throw std::invalid_argument("a parity count that leaves a group a data piece");

    *summary = pack_summary{};
    summary->set = set_id;
    summary->pieces = pieces;
    summary->groups = static_cast<uint64_t>(cut.groups);
    summary->parity = parity;
    summary->copies = m.copies;

    std::vector<uint8_t> buffer;
    std::vector<uint8_t> padded;
    std::vector<std::vector<uint8_t>> parity_pieces(parity);
    for (int64_t g = 0; g < cut.groups; ++g) {
        set_group group;
        group.first = static_cast<uint64_t>(erasure_group_first(cut, g));
        group.data = static_cast<uint32_t>(erasure_group_size(cut, g));
        group.length = set_piece_size(m, group.first);
        const size_t len = group.length;

        // The group's pieces as equal rows, the last one padded with zeros.
        std::vector<const uint8_t *> rows(group.data);
        padded.assign(len, 0);
        for (uint32_t i = 0; i < group.data; ++i) {
            const uint64_t index = group.first + i;
            const uint32_t size = set_piece_size(m, index);
            const std::span<const uint8_t> piece = file.bytes.subspan(index * m.piece_size, size);
            m.pieces.push_back(sha256_hex(piece.data(), piece.size()));
            if (size == len) {
                rows[i] = piece.data();
            } else {
                std::copy(piece.begin(), piece.end(), padded.begin());
                rows[i] = padded.data();
            }
            const member_name name{set_id, member_role::data, index, pieces, 0, 0};
            if (const int refused = emit(name, piece, lvl, &buffer, sink, summary); refused != 0)
                return refused;
        }
        std::vector<uint8_t *> outputs(parity);
        for (uint32_t j = 0; j < parity; ++j) {
            parity_pieces[j].resize(len);
            outputs[j] = parity_pieces[j].data();
        }
        // Pieces of no bytes (an empty file's) have parity of no bytes.
        if (len > 0 && erasure_encode(static_cast<int32_t>(group.data), static_cast<int32_t>(parity), len, rows.data(),
                                      outputs.data()) != erasure_status::ok)
            throw std::logic_error("the parity of a group could not be computed");
        for (uint32_t j = 0; j < parity; ++j) {
            group.parity_sha256.push_back(sha256_hex(parity_pieces[j].data(), len));
            const member_name name{
                set_id, member_role::parity, static_cast<uint64_t>(g), static_cast<uint64_t>(cut.groups), j, parity};
            if (const int refused =
                    emit(name, std::span<const uint8_t>(parity_pieces[j].data(), len), lvl, &buffer, sink, summary);
                refused != 0)
                return refused;
        }
        m.groups.push_back(std::move(group));
    }

    const std::string text = manifest_text(m);
    const uint64_t parts = text.size() / SET_PIECE_SIZE + (text.size() % SET_PIECE_SIZE != 0);
    if (parts > SET_MAX_MANIFEST_PARTS)
        throw std::length_error("a manifest of more parts than a set can name");
    summary->manifest_parts = parts;
    const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
    for (uint64_t p = 0; p < parts; ++p) {
        const size_t size = std::min<size_t>(SET_PIECE_SIZE, text.size() - p * SET_PIECE_SIZE);
        for (uint32_t c = 0; c < m.copies; ++c) {
            const member_name name{set_id, member_role::manifest, p, parts, c, m.copies};
            if (const int refused =
                    emit(name, std::span<const uint8_t>(bytes + p * SET_PIECE_SIZE, size), lvl, &buffer, sink, summary);
                refused != 0)
                return refused;
        }
    }
    return 0;
}

} // namespace vantor
