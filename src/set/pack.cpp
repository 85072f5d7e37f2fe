#include "set/pack.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "digest/sha256.h"
#include "erasure/erasure.h"
#include "pool/parallel.h"
#include "set/manifest.h"
#include "set/names.h"

namespace vantor {

namespace {

// Runs task on a thread of its own, returned to be joined; where no thread
// can be started, here and now, returning none.
template <typename Task> std::thread beside(const Task &task)
{
    try {
        return std::thread(task);
    } catch (const std::system_error &) {
        task();
        return std::thread();
    }
}

// What the jobs of a packing share: the sink, the first refusal, and the
// counts.
struct emitter {
    const stream_sink &sink;
    level lvl;
    std::atomic<int> refused{0};
    std::atomic<uint64_t> streams{0};
    std::atomic<uint64_t> bytes{0};
};

// Encodes one piece under its name into this thread's buffer and hands it
// on; nothing once a stream was refused.
void emit(const member_name &name, std::span<const uint8_t> piece, emitter *e)
{
    if (e->refused != 0)
        return;
    thread_local std::vector<uint8_t> buffer;
    const std::string stored = member_stored_name(name);
    buffer.resize(stream_size(piece.size(), stored.size(), e->lvl));
    const encode_result r = encode(piece, stored, e->lvl, buffer);
    if (r.status != encode_status::ok)
        throw std::logic_error("a piece does not fit its stream");
    ++e->streams;
    e->bytes += r.size;
    if (const int refused = e->sink(stored, std::span<const uint8_t>(buffer.data(), r.size)); refused != 0) {
        int none = 0;
        e->refused.compare_exchange_strong(none, refused);
    }
}

} // namespace

void group_parity(uint32_t k, uint32_t m, size_t len, const std::vector<const uint8_t *> &rows,
                  const std::vector<uint8_t *> &parity, unsigned jobs)
{
    if (len == 0 || m == 0) // pieces of no bytes (an empty file's) have parity of no bytes
        return;
    const size_t chunks = std::min<size_t>(std::max(1u, jobs), (len + 4095) / 4096);
    const size_t step = (len / chunks + 63) / 64 * 64;
    parallel_for(chunks, jobs, [&](size_t c) {
        const size_t a = c * step;
        if (a >= len)
            return;
        const size_t n = std::min(step, len - a);
        std::vector<const uint8_t *> in(k);
        std::vector<uint8_t *> out(m);
        for (uint32_t i = 0; i < k; ++i)
            in[i] = rows[i] + a;
        for (uint32_t j = 0; j < m; ++j)
            out[j] = parity[j] + a;
        if (erasure_encode(static_cast<int32_t>(k), static_cast<int32_t>(m), n, in.data(), out.data()) !=
            erasure_status::ok)
            throw std::logic_error("the parity of a group could not be computed");
    });
}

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
             pack_summary *summary, const pack_run &run)
{
    if (file.name.empty() || file.name.size() > SET_MAX_NAME)
        throw std::invalid_argument("a file name of 1 to 4096 bytes");
    if (parity > SET_MAX_PARITY || !is_set_id(set_id))
        throw std::invalid_argument("a parity count up to 254 and a set identity");

    set_manifest m;
    m.set = set_id;
    m.level = lvl.argument();
    m.name = file.name;
    m.size = file.read ? file.size : file.bytes.size();
    m.mode = file.mode & 07777;
    m.mtime = file.mtime;
    m.mtime_nsec = file.mtime_nsec;
    m.piece_size = SET_PIECE_SIZE;
    m.parity = parity;
    m.copies = manifest_copies(parity);
    const uint64_t pieces = set_piece_count(m.size, m.piece_size);
    if (pieces > SET_MAX_PIECES)
        throw std::length_error("a file of more pieces than a set can name");
    erasure_cut cut;
    if (erasure_groups(static_cast<int64_t>(pieces), static_cast<int32_t>(parity), &cut) != erasure_status::ok)
        throw std::invalid_argument("a parity count that leaves a group a data piece");
    m.pieces.resize(pieces);

    *summary = pack_summary{};
    summary->set = set_id;
    summary->pieces = pieces;
    summary->groups = static_cast<uint64_t>(cut.groups);
    summary->parity = parity;
    summary->copies = m.copies;
    const uint64_t data_and_parity = pieces + summary->groups * parity;

    emitter e{sink, lvl};
    sha256_stream whole;
    std::vector<uint8_t> parity_bytes;

    // A group's pieces lie one after another in the file; as rows of the
    // group's length only the file's last piece is shorter, and padded. A
    // group read through file.read, or padded, goes into one of two
    // buffers, so that the next group is read while this one is encoded.
    std::vector<uint8_t> buffers[2];
    const auto group_extent = [&](int64_t g, uint64_t *start, uint64_t *end, size_t *len) {
        const auto first = static_cast<uint64_t>(erasure_group_first(cut, g));
        const auto data = static_cast<uint64_t>(erasure_group_size(cut, g));
        *len = set_piece_size(m, first);
        *start = first * m.piece_size;
        *end = std::min<uint64_t>(m.size, (first + data) * m.piece_size);
        return file.read || data * *len != *end - *start; // whether it needs a buffer
    };
    const auto fetch = [&](int64_t g) {
        uint64_t start = 0;
        uint64_t end = 0;
        size_t len = 0;
        if (!group_extent(g, &start, &end, &len))
            return;
        std::vector<uint8_t> &buffer = buffers[g % 2];
        buffer.assign(static_cast<size_t>(erasure_group_size(cut, g)) * len, 0);
        if (file.read) {
            if (const int error = file.read(start, buffer.data(), end - start); error != 0)
                throw std::system_error(error, std::generic_category(), "reading the file");
        } else {
            std::copy(file.bytes.begin() + static_cast<std::ptrdiff_t>(start),
                      file.bytes.begin() + static_cast<std::ptrdiff_t>(end), buffer.begin());
        }
    };
    if (cut.groups > 0)
        fetch(0);
    for (int64_t g = 0; g < cut.groups; ++g) {
        set_group group;
        group.first = static_cast<uint64_t>(erasure_group_first(cut, g));
        group.data = static_cast<uint32_t>(erasure_group_size(cut, g));
        uint64_t start = 0;
        uint64_t end = 0;
        size_t len = 0;
        const bool buffered = group_extent(g, &start, &end, &len);
        group.length = static_cast<uint32_t>(len);
        const uint8_t *base = buffered ? buffers[g % 2].data() : file.bytes.data() + start;
        std::vector<const uint8_t *> rows(group.data);
        for (uint32_t i = 0; i < group.data; ++i)
            rows[i] = base + i * len;

        // Beside the group's encoding: the whole file's digest, and the
        // reading of the next group.
        std::exception_ptr fetch_error;
        std::thread digest = beside([&whole, base, n = end - start] { whole.update(base, n); });
        std::thread next = beside([&, g] {
            try {
                if (g + 1 < cut.groups)
                    fetch(g + 1);
            } catch (...) {
                fetch_error = std::current_exception();
            }
        });
        const auto join_digest = [&digest, &next] {
            if (digest.joinable())
                digest.join();
            if (next.joinable())
                next.join();
        };

        std::vector<uint8_t *> outputs(parity);
        group.parity_sha256.resize(parity);
        try {
            parity_bytes.resize(parity * len);
            for (uint32_t j = 0; j < parity; ++j)
                outputs[j] = parity_bytes.data() + j * len;
            group_parity(group.data, parity, len, rows, outputs, run.jobs);
            parallel_for(group.data + parity, run.jobs, [&](size_t t) {
                if (t < group.data) {
                    const uint64_t index = group.first + t;
                    const std::span<const uint8_t> piece(rows[t], set_piece_size(m, index));
                    m.pieces[index] = sha256_hex(piece.data(), piece.size());
                    emit({set_id, member_role::data, index, pieces, 0, 0}, piece, &e);
                } else {
                    const auto j = static_cast<uint32_t>(t - group.data);
                    const std::span<const uint8_t> piece(outputs[j], len);
                    group.parity_sha256[j] = sha256_hex(piece.data(), piece.size());
                    emit({set_id, member_role::parity, static_cast<uint64_t>(g), static_cast<uint64_t>(cut.groups), j,
                          parity},
                         piece, &e);
                }
            });
        } catch (...) {
            join_digest();
            throw;
        }
        join_digest();
        if (fetch_error)
            std::rethrow_exception(fetch_error);
        if (e.refused != 0)
            return e.refused;
        m.groups.push_back(std::move(group));
        if (run.progress)
            run.progress(e.streams, data_and_parity + m.copies);
    }
    m.sha256 = whole.hex();

    const std::string text = manifest_text(m);
    const uint64_t parts = text.size() / SET_PIECE_SIZE + (text.size() % SET_PIECE_SIZE != 0);
    if (parts > SET_MAX_MANIFEST_PARTS)
        throw std::length_error("a manifest of more parts than a set can name");
    summary->manifest_parts = parts;
    const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
    parallel_for(parts * m.copies, run.jobs, [&](size_t t) {
        const uint64_t p = t / m.copies;
        const auto c = static_cast<uint32_t>(t % m.copies);
        const size_t size = std::min<size_t>(SET_PIECE_SIZE, text.size() - p * SET_PIECE_SIZE);
        emit({set_id, member_role::manifest, p, parts, c, m.copies},
             std::span<const uint8_t>(bytes + p * SET_PIECE_SIZE, size), &e);
    });
    summary->streams = e.streams;
    summary->bytes = e.bytes;
    if (e.refused != 0)
        return e.refused;
    if (run.progress)
        run.progress(e.streams, e.streams);
    return 0;
}

} // namespace vantor
