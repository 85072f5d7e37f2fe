#include "erasure/erasure.h"

#include <algorithm>
#include <array>
#include <climits>
#include <isa-l/erasure_code.h>
#include <stdexcept>
#include <vector>

namespace vantor {

namespace {

// ISA-L's tables: 32 bytes for each coefficient of the matrix they encode.
constexpr size_t TABLE_BYTES_PER_COEFFICIENT = 32;

using piece_pointers = std::array<uint8_t *, ERASURE_MAX_PIECES>;

// Written so that no sum can overflow, whatever the counts.
bool counts_valid(int32_t k, int32_t m)
{
    return k >= 1 && k <= ERASURE_MAX_PIECES && m >= 0 && m <= ERASURE_MAX_PIECES - k;
}

// The (k + m) x k encoding matrix, row by row: the identity on top, then the
// m Cauchy rows that make the parity.
std::vector<uint8_t> encoding_matrix(int32_t k, int32_t m)
{
    std::vector<uint8_t> matrix(static_cast<size_t>(k + m) * static_cast<size_t>(k));
    gf_gen_cauchy1_matrix(matrix.data(), k + m, k);
    return matrix;
}

// outputs[0..rows) = the rows x k matrix `rows_matrix` times sources[0..k).
void apply(int32_t k, int32_t rows, size_t len, uint8_t *rows_matrix, uint8_t **sources, uint8_t **outputs)
{
    std::vector<uint8_t> tables(TABLE_BYTES_PER_COEFFICIENT * static_cast<size_t>(k) * static_cast<size_t>(rows));
    ec_init_tables(k, rows, rows_matrix, tables.data());
    ec_encode_data(static_cast<int>(len), k, rows, tables.data(), sources, outputs);
}

// What a rebuild reads and writes: the lost and kept data pieces, the lost
// parity pieces, and the surviving parity pieces it reads, as many as data
// pieces are lost.
struct rebuild_plan {
    std::vector<int32_t> lost_data;
    std::vector<int32_t> kept_data;
    std::vector<int32_t> lost_parity;
    std::vector<int32_t> used_parity;
};

rebuild_plan plan_rebuild(int32_t k, int32_t n, const bool *lost)
{
    rebuild_plan plan;
    for (int32_t i = 0; i < k; ++i)
        (lost[i] ? plan.lost_data : plan.kept_data).push_back(i);
    for (int32_t i = k; i < n; ++i)
        if (lost[i])
            plan.lost_parity.push_back(i);
        else if (plan.used_parity.size() < plan.lost_data.size())
            plan.used_parity.push_back(i);
    return plan;
}

// The rows that take the sources (the kept data pieces, then the parity
// pieces used) to the lost pieces (the data pieces, then the parity
// pieces). With D_L the lost data pieces, D_K the kept ones and R_P the
// parity pieces used, R_P = A D_L + B D_K for A = C[P][L] and B = C[P][K]
// (rows of the Cauchy matrix C), so
//     D_L = A^-1 B D_K + A^-1 R_P,
// and a lost parity piece j is C[j][L] D_L + C[j][K] D_K. Only A, at most
// m x m, is inverted.
std::vector<uint8_t> decoding_rows(int32_t k, int32_t m, const rebuild_plan &plan)
{
    const auto ku = static_cast<size_t>(k);
    const std::vector<uint8_t> matrix = encoding_matrix(k, m);
    const auto coefficient = [&](int32_t row, int32_t column) {
        return matrix[static_cast<size_t>(row) * ku + static_cast<size_t>(column)];
    };
    const size_t e = plan.lost_data.size();
    const size_t kept = plan.kept_data.size();
    std::vector<uint8_t> a(e * e);
    std::vector<uint8_t> inverse(e * e);
    for (size_t r = 0; r < e; ++r)
        for (size_t c = 0; c < e; ++c)
            a[r * e + c] = coefficient(plan.used_parity[r], plan.lost_data[c]);
    // Every square submatrix of a Cauchy matrix is invertible.
    if (e > 0 && gf_invert_matrix(a.data(), inverse.data(), static_cast<int>(e)) != 0)
        throw std::logic_error("erasure: the surviving rows do not invert");

    std::vector<uint8_t> decoding((e + plan.lost_parity.size()) * ku, 0);
    for (size_t r = 0; r < e; ++r) {
        uint8_t *out = decoding.data() + r * ku;
        for (size_t c = 0; c < kept; ++c) {
            uint8_t sum = 0;
            for (size_t t = 0; t < e; ++t)
                sum ^= gf_mul(inverse[r * e + t], coefficient(plan.used_parity[t], plan.kept_data[c]));
            out[c] = sum;
        }
        std::copy_n(inverse.begin() + static_cast<std::ptrdiff_t>(r * e), e, out + kept);
    }
    for (size_t p = 0; p < plan.lost_parity.size(); ++p) {
        uint8_t *out = decoding.data() + (e + p) * ku;
        for (size_t c = 0; c < kept; ++c)
            out[c] = coefficient(plan.lost_parity[p], plan.kept_data[c]);
        for (size_t t = 0; t < e; ++t) {
            const uint8_t weight = coefficient(plan.lost_parity[p], plan.lost_data[t]);
            const uint8_t *row = decoding.data() + t * ku;
            for (size_t c = 0; c < ku; ++c)
                out[c] ^= gf_mul(weight, row[c]);
        }
    }
    return decoding;
}

} // namespace

const char *erasure_status_name(erasure_status status)
{
    switch (status) {
    case erasure_status::ok: return "ok";
    case erasure_status::bad_counts: return "bad piece counts";
    case erasure_status::bad_length: return "piece too long";
    case erasure_status::missing_buffer: return "missing piece buffer";
    case erasure_status::too_many_lost: return "too many pieces lost";
    }
    return "unknown";
}

erasure_status erasure_encode(int32_t k, int32_t m, size_t len, const uint8_t *const *data, uint8_t *const *parity)
{
    if (!counts_valid(k, m))
        return erasure_status::bad_counts;
    if (len > static_cast<size_t>(INT32_MAX))
        return erasure_status::bad_length;
    if (data == nullptr || (m > 0 && parity == nullptr))
        return erasure_status::missing_buffer;
    piece_pointers sources{};
    piece_pointers outputs{};
    for (int32_t i = 0; i < k; ++i) {
        if (data[i] == nullptr)
            return erasure_status::missing_buffer;
        // ISA-L only reads its sources, through a pointer that is not const.
        sources[i] = const_cast<uint8_t *>(data[i]);
    }
    for (int32_t i = 0; i < m; ++i) {
        if (parity[i] == nullptr)
            return erasure_status::missing_buffer;
        outputs[i] = parity[i];
    }
    if (m == 0 || len == 0)
        return erasure_status::ok;
    std::vector<uint8_t> matrix = encoding_matrix(k, m);
    apply(k, m, len, matrix.data() + static_cast<size_t>(k) * static_cast<size_t>(k), sources.data(), outputs.data());
    return erasure_status::ok;
}

erasure_status erasure_rebuild(int32_t k, int32_t m, size_t len, uint8_t *const *pieces, const bool *lost)
{
    if (!counts_valid(k, m))
        return erasure_status::bad_counts;
    if (len > static_cast<size_t>(INT32_MAX))
        return erasure_status::bad_length;
    if (pieces == nullptr || lost == nullptr)
        return erasure_status::missing_buffer;
    const int32_t n = k + m;
    int32_t lost_count = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (pieces[i] == nullptr)
            return erasure_status::missing_buffer;
        if (lost[i])
            ++lost_count;
    }
    if (lost_count > m)
        return erasure_status::too_many_lost;
    if (lost_count == 0 || len == 0)
        return erasure_status::ok;

    const rebuild_plan plan = plan_rebuild(k, n, lost);
    const size_t e = plan.lost_data.size();
    piece_pointers sources{};
    for (size_t c = 0; c < plan.kept_data.size(); ++c)
        sources[c] = pieces[plan.kept_data[c]];
    for (size_t c = 0; c < e; ++c)
        sources[plan.kept_data.size() + c] = pieces[plan.used_parity[c]];
    std::vector<uint8_t> decoding = decoding_rows(k, m, plan);
    piece_pointers outputs{};
    for (size_t r = 0; r < e; ++r)
        outputs[r] = pieces[plan.lost_data[r]];
    for (size_t p = 0; p < plan.lost_parity.size(); ++p)
        outputs[e + p] = pieces[plan.lost_parity[p]];
    apply(k, lost_count, len, decoding.data(), sources.data(), outputs.data());
    return erasure_status::ok;
}

namespace {

// Row b of the decoding: the lost data piece rebuilt[b] as a combination of
// the sources. With A the parity rows used, at the lost data columns, and
// A^-1 its inverse, the piece is sum over a of A^-1[b][a] times (parity a
// plus its Cauchy row applied to the data pieces read).
void decoding_rows(const erasure_decoding &d, const std::vector<uint8_t> &matrix, const std::vector<uint8_t> &inverse,
                   const std::vector<int32_t> &parity_used, uint8_t *rows)
{
    const auto ku = static_cast<size_t>(d.k);
    const size_t lost = d.rebuilt.size();
    for (size_t b = 0; b < lost; ++b) {
        uint8_t *row = rows + b * ku;
        for (size_t c = 0; c < ku; ++c) {
            const auto source = static_cast<size_t>(d.sources[c]);
            uint8_t sum = 0;
            for (size_t a = 0; a < lost; ++a) {
                const uint8_t weight = inverse[b * lost + a];
                if (source >= ku)
                    sum ^= source == static_cast<size_t>(parity_used[a]) ? weight : uint8_t{0};
                else
                    sum ^= gf_mul(weight, matrix[static_cast<size_t>(parity_used[a]) * ku + source]);
            }
            row[c] = sum;
        }
    }
}

} // namespace

erasure_status erasure_plan(int32_t k, int32_t m, const bool *lost, erasure_decoding *out)
{
    if (!counts_valid(k, m))
        return erasure_status::bad_counts;
    if (lost == nullptr || out == nullptr)
        return erasure_status::missing_buffer;
    erasure_decoding d;
    d.k = k;
    d.m = m;
    std::vector<int32_t> parity_used;
    int32_t lost_count = 0;
    for (int32_t i = 0; i < k + m; ++i) {
        lost_count += lost[i];
        if (lost[i] && i < k)
            d.rebuilt.push_back(i);
        else if (!lost[i] && static_cast<int32_t>(d.sources.size()) < k) {
            d.sources.push_back(i);
            if (i >= k)
                parity_used.push_back(i);
        }
    }
    if (lost_count > m)
        return erasure_status::too_many_lost;
    const size_t count = d.rebuilt.size();
    if (count > 0) {
        const auto ku = static_cast<size_t>(k);
        const std::vector<uint8_t> matrix = encoding_matrix(k, m);
        std::vector<uint8_t> block(count * count);
        for (size_t a = 0; a < count; ++a)
            for (size_t b = 0; b < count; ++b)
                block[a * count + b] =
                    matrix[static_cast<size_t>(parity_used[a]) * ku + static_cast<size_t>(d.rebuilt[b])];
        std::vector<uint8_t> inverse(count * count);
        // Every square block of a Cauchy matrix is invertible.
        if (gf_invert_matrix(block.data(), inverse.data(), static_cast<int>(count)) != 0)
            throw std::logic_error("erasure: a block of the parity rows does not invert");
        std::vector<uint8_t> rows(count * ku);
        decoding_rows(d, matrix, inverse, parity_used, rows.data());
        d.tables.resize(TABLE_BYTES_PER_COEFFICIENT * ku * count);
        ec_init_tables(k, static_cast<int>(count), rows.data(), d.tables.data());
    }
    *out = std::move(d);
    return erasure_status::ok;
}

erasure_status erasure_apply(const erasure_decoding &plan, size_t len, uint8_t *const *pieces)
{
    if (!counts_valid(plan.k, plan.m) || plan.sources.size() != static_cast<size_t>(plan.k))
        return erasure_status::bad_counts;
    if (len > static_cast<size_t>(INT32_MAX))
        return erasure_status::bad_length;
    if (pieces == nullptr)
        return erasure_status::missing_buffer;
    piece_pointers sources{};
    piece_pointers outputs{};
    for (size_t i = 0; i < plan.sources.size(); ++i)
        if ((sources[i] = pieces[plan.sources[i]]) == nullptr)
            return erasure_status::missing_buffer;
    for (size_t i = 0; i < plan.rebuilt.size(); ++i)
        if ((outputs[i] = pieces[plan.rebuilt[i]]) == nullptr)
            return erasure_status::missing_buffer;
    if (plan.rebuilt.empty() || len == 0)
        return erasure_status::ok;
    // ISA-L reads its tables through a pointer that is not const.
    ec_encode_data(static_cast<int>(len), plan.k, static_cast<int>(plan.rebuilt.size()),
                   const_cast<uint8_t *>(plan.tables.data()), sources.data(), outputs.data());
    return erasure_status::ok;
}

erasure_status erasure_groups(int64_t pieces, int32_t m, erasure_cut *out)
{
    if (pieces < 0 || m < 0 || m > ERASURE_MAX_PIECES - 1)
        return erasure_status::bad_counts;
    if (out == nullptr)
        return erasure_status::missing_buffer;
    const int64_t most = ERASURE_MAX_PIECES - m;
    erasure_cut cut;
    cut.groups = pieces / most + (pieces % most != 0 ? 1 : 0);
    if (cut.groups > 0) {
        cut.size = static_cast<int32_t>(pieces / cut.groups);
        cut.larger = pieces % cut.groups;
    }
    *out = cut;
    return erasure_status::ok;
}

int64_t erasure_group_first(const erasure_cut &cut, int64_t g) { return g * cut.size + std::min(g, cut.larger); }

int32_t erasure_group_size(const erasure_cut &cut, int64_t g) { return cut.size + (g < cut.larger ? 1 : 0); }

} // namespace vantor
