#include "set/pack.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "digest/sha256.h"
#include "erasure/erasure.h"
#include "pool/parallel.h"
#include "set/manifest.h"
#include "set/names.h"

namespace vantor {

namespace {

// What the jobs of a packing share: the sink, the first refusal, and the
// counts.
struct emitter {
    // Held by reference: the caller's sink must outlive every job that uses the emitter.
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
    // A job already past this check can still hand on its stream after another job's was refused.
    if (e->refused != 0)
        return;
    // Reused from piece to piece on the same thread, so the span given to the sink holds its bytes
    // only until this thread's next emit.
    thread_local std::vector<uint8_t> buffer;
    const std::string stored = member_stored_name(name);
    buffer.resize(stream_size(piece.size(), stored.size(), e->lvl));
    const encode_result r = encode(piece, stored, e->lvl, buffer);
    if (r.status != encode_status::ok)
        throw std::logic_error("a piece does not fit its stream");
    // Counted before the sink answers, so a refused stream is in both counts.
    ++e->streams;
    e->bytes += r.size;
    if (const int refused = e->sink(stored, std::span<const uint8_t>(buffer.data(), r.size)); refused != 0) {
        int none = 0;
        // Stores the refusal only while refused is still 0: when two jobs are refused at once, the
        // first value stands and the later one is dropped.
        e->refused.compare_exchange_strong(none, refused);
    }
}

} // namespace

// The parity rows of a group, the byte range split among the jobs.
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
        // Byte x of a parity row depends on byte x of each data row alone, so moving every row
        // pointer by the same a gives a smaller encoding that needs nothing from the other chunks.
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

// Tries m upwards, because k itself may shrink as m grows. For 20 pieces at 10 %, m = 1 gives 100
// against 200 and m = 2 gives 200, so the result is 2. For a file of many groups, m = 23 gives
// 2300 against 10 * 232 = 2320 and m = 24 gives 2400 against 2310, so it is 24.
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

namespace {

// The manifest of a file about to be packed, its pieces' and groups'
// digests still to come.
set_manifest start_manifest(const pack_file &file, level lvl, uint32_t parity, const std::string &set_id,
                            erasure_cut *cut)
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
    if (erasure_groups(static_cast<int64_t>(pieces), static_cast<int32_t>(parity), cut) != erasure_status::ok)
        throw std::invalid_argument("a parity count that leaves a group a data piece");
    m.pieces.resize(pieces);
    return m;
}

// The groups of the file, one after another: each group's rows, while the
// next group is read and the whole file's digest taken beside its
// encoding. A group's pieces lie one after another in the file; as rows of
// the group's length only the file's last piece is shorter, and padded. A
// group read through file.read, or padded, goes into one of two buffers,
// so that the next group is read while this one is encoded; any other is
// read where it lies in file.bytes. The threads beside are joined before
// the next group begins, and by the destructor when encoding throws.
class group_reader {
public:
    group_reader(const pack_file &file, const set_manifest &m, const erasure_cut &cut) : file_(file), m_(m), cut_(cut)
    {
        if (cut.groups > 0)
            fetch(0);
    }
    group_reader(const group_reader &) = delete;
    group_reader &operator=(const group_reader &) = delete;
    ~group_reader() { join(); }

    // Group g's data rows, each `length` bytes; starts the digest of its
    // bytes and the reading of group g + 1 beside.
    std::vector<const uint8_t *> begin(int64_t g, size_t *length)
    {
        uint64_t start = 0;
        uint64_t end = 0;
        const bool buffered = extent(g, &start, &end, length);
        const uint8_t *base = buffered ? buffers_[g % 2].data() : file_.bytes.data() + start;
        std::vector<const uint8_t *> rows(static_cast<size_t>(erasure_group_size(cut_, g)));
        for (size_t i = 0; i < rows.size(); ++i)
            rows[i] = base + i * *length;
        digest_ = beside([this, base, n = end - start] { whole_.update(base, n); });
        next_ = beside([this, g] {
            try {
                if (g + 1 < cut_.groups)
                    fetch(g + 1);
            } catch (...) {
                fetch_error_ = std::current_exception();
            }
        });
        return rows;
    }

    // Waits for the threads beside group g; throws what reading the next
    // group threw.
    void finish()
    {
        join();
        if (fetch_error_)
            std::rethrow_exception(std::exchange(fetch_error_, nullptr));
    }

    std::string digest_hex() { return whole_.hex(); }

private:
    // Where group g lies in the file, and whether it needs a buffer.
    bool extent(int64_t g, uint64_t *start, uint64_t *end, size_t *length) const
    {
        const auto first = static_cast<uint64_t>(erasure_group_first(cut_, g));
        const auto data = static_cast<uint64_t>(erasure_group_size(cut_, g));
        *length = set_piece_size(m_, first);
        *start = first * m_.piece_size;
        *end = std::min<uint64_t>(m_.size, (first + data) * m_.piece_size);
        return file_.read || data * *length != *end - *start;
    }

    void fetch(int64_t g)
    {
        uint64_t start = 0;
        uint64_t end = 0;
        size_t length = 0;
        if (!extent(g, &start, &end, &length))
            return;
        std::vector<uint8_t> &buffer = buffers_[g % 2];
        buffer.assign(static_cast<size_t>(erasure_group_size(cut_, g)) * length, 0);
        if (file_.read) {
            if (const int error = file_.read(start, buffer.data(), end - start); error != 0)
                throw std::system_error(error, std::generic_category(), "reading the file");
        } else {
            std::copy(file_.bytes.begin() + static_cast<std::ptrdiff_t>(start),
                      file_.bytes.begin() + static_cast<std::ptrdiff_t>(end), buffer.begin());
        }
    }

    void join()
    {
        if (digest_.joinable())
            digest_.join();
        if (next_.joinable())
            next_.join();
    }

    const pack_file &file_;
    const set_manifest &m_;
    const erasure_cut &cut_;
    std::vector<uint8_t> buffers_[2];
    sha256_stream whole_;
    std::jthread digest_;
    std::jthread next_;
    std::exception_ptr fetch_error_;
};

// Group g's parity, then the streams of its data and parity pieces, with
// their digests in the manifest.
set_group emit_group(set_manifest *m, const erasure_cut &cut, int64_t g, const std::vector<const uint8_t *> &rows,
                     size_t length, const pack_run &run, emitter *e, std::vector<uint8_t> *parity_bytes)
{
    set_group group;
    group.first = static_cast<uint64_t>(erasure_group_first(cut, g));
    group.data = static_cast<uint32_t>(rows.size());
    group.length = static_cast<uint32_t>(length);
    const uint32_t parity = m->parity;
    const uint64_t pieces = m->pieces.size();
    std::vector<uint8_t *> outputs(parity);
    group.parity_sha256.resize(parity);
    parity_bytes->resize(parity * length);
    for (uint32_t j = 0; j < parity; ++j)
        outputs[j] = parity_bytes->data() + j * length;
    group_parity(group.data, parity, length, rows, outputs, run.jobs);
    parallel_for(group.data + parity, run.jobs, [&](size_t t) {
        if (t < group.data) {
            const uint64_t index = group.first + t;
            const std::span<const uint8_t> piece(rows[t], set_piece_size(*m, index));
            m->pieces[index] = sha256_hex(piece.data(), piece.size());
            emit({m->set, member_role::data, index, pieces, 0, 0}, piece, e);
        } else {
            const auto j = static_cast<uint32_t>(t - group.data);
            const std::span<const uint8_t> piece(outputs[j], length);
            group.parity_sha256[j] = sha256_hex(piece.data(), piece.size());
            emit({m->set, member_role::parity, static_cast<uint64_t>(g), static_cast<uint64_t>(cut.groups), j, parity},
                 piece, e);
        }
    });
    return group;
}

// The manifest's text in parts, each part in every copy; returns the
// number of parts.
uint64_t emit_manifest_parts(const set_manifest &m, const pack_run &run, emitter *e)
{
    const std::string text = manifest_text(m);
    const uint64_t parts = text.size() / SET_PIECE_SIZE + (text.size() % SET_PIECE_SIZE != 0);
    if (parts > SET_MAX_MANIFEST_PARTS)
        throw std::length_error("a manifest of more parts than a set can name");
    const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
    parallel_for(parts * m.copies, run.jobs, [&](size_t t) {
        const uint64_t p = t / m.copies;
        const auto c = static_cast<uint32_t>(t % m.copies);
        const size_t size = std::min<size_t>(SET_PIECE_SIZE, text.size() - p * SET_PIECE_SIZE);
        emit({m.set, member_role::manifest, p, parts, c, m.copies},
             std::span<const uint8_t>(bytes + p * SET_PIECE_SIZE, size), e);
    });
    return parts;
}

} // namespace

int pack_set(const pack_file &file, level lvl, uint32_t parity, const std::string &set_id, const stream_sink &sink,
             pack_summary *summary, const pack_run &run)
{
    erasure_cut cut;
    set_manifest m = start_manifest(file, lvl, parity, set_id, &cut);
    *summary = pack_summary{};
    summary->set = set_id;
    summary->pieces = m.pieces.size();
    summary->groups = static_cast<uint64_t>(cut.groups);
    summary->parity = parity;
    summary->copies = m.copies;
    const uint64_t data_and_parity = summary->pieces + summary->groups * parity;

    emitter e{sink, lvl};
    std::vector<uint8_t> parity_bytes;
    group_reader groups(file, m, cut);
    for (int64_t g = 0; g < cut.groups; ++g) {
        size_t length = 0;
        const std::vector<const uint8_t *> rows = groups.begin(g, &length);
        set_group group = emit_group(&m, cut, g, rows, length, run, &e, &parity_bytes);
        groups.finish();
        if (e.refused != 0)
            return e.refused;
        m.groups.push_back(std::move(group));
        if (run.progress)
            run.progress(e.streams, data_and_parity + m.copies);
    }
    m.sha256 = groups.digest_hex();

    summary->manifest_parts = emit_manifest_parts(m, run, &e);
    summary->streams = e.streams;
    summary->bytes = e.bytes;
    if (e.refused != 0)
        return e.refused;
    if (run.progress)
        run.progress(e.streams, e.streams);
    return 0;
}

} // namespace vantor
