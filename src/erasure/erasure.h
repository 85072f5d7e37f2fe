// Reed-Solomon erasure code over GF(2^8) across equal-length pieces, through
// ISA-L: k data pieces and m parity pieces form a group; any k of the k + m
// rebuild the others. The code is systematic (the data pieces are kept as
// they are) and its parity rows are a Cauchy matrix, so every pattern of at
// most m lost pieces can be rebuilt.
//
// Every piece of a group is `len` bytes long: a shorter piece is padded with
// zero bytes by the caller, up to `len`, before encoding and before rebuilding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantor {

// Data and parity pieces in one group, at most: the field has 256 elements.
inline constexpr int32_t ERASURE_MAX_PIECES = 255;

enum class erasure_status {
    ok,
    bad_counts,     // k < 1, m < 0 or k + m > ERASURE_MAX_PIECES
    bad_length,     // len above INT32_MAX
    missing_buffer, // a null pointer among the pieces
    too_many_lost,  // more than m pieces lost: nothing was written
};

// A short name for the status, for messages.
const char *erasure_status_name(erasure_status status);

// Computes the m parity pieces of the k data pieces data[0..k), each len
// bytes, into parity[0..m), each len bytes. m = 0 computes nothing; len = 0
// is allowed and writes nothing.
[[nodiscard]] erasure_status erasure_encode(int32_t k, int32_t m, size_t len, const uint8_t *const *data,
                                            uint8_t *const *parity);

// pieces[0..k+m) are a group's pieces, the k data pieces then the m parity
// pieces, each len bytes; lost[i] marks pieces[i] as lost. Rebuilds every
// lost piece in place from the others (whose buffers are only read), and
// returns ok; the buffer of a lost piece must still be there to write to.
// With more than m lost, returns too_many_lost and writes nothing.
[[nodiscard]] erasure_status erasure_rebuild(int32_t k, int32_t m, size_t len, uint8_t *const *pieces,
                                             const bool *lost);

// How the lost data pieces of a group come back from the others, for one
// pattern of losses: worked out once by erasure_plan and applied by
// erasure_apply to any byte range of any group of the same counts that lost
// the same pieces. The sources are the first k pieces not lost, as for
// erasure_rebuild, whose bytes it gives for the data pieces: only the
// |lost data| x |lost data| block of the parity rows is inverted, not the
// k x k matrix of the survivors. Lost parity pieces are not rebuilt.
struct erasure_decoding {
    int32_t k = 0;
    int32_t m = 0;
    std::vector<int32_t> sources; // the k pieces read, in order
    std::vector<int32_t> rebuilt; // the data pieces lost, in order
    std::vector<uint8_t> tables;  // ISA-L's, for the rows that make `rebuilt` from `sources`
};

// Plans the rebuilding of the lost data pieces of a group of k data and m
// parity pieces, lost[i] marking pieces[i] (as for erasure_rebuild);
// too_many_lost, with *out unchanged, when more than m are lost.
[[nodiscard]] erasure_status erasure_plan(int32_t k, int32_t m, const bool *lost, erasure_decoding *out);

// Rebuilds in place the lost data pieces among pieces[0..k+m), each len
// bytes, from the sources that `plan` names (only those are read).
[[nodiscard]] erasure_status erasure_apply(const erasure_decoding &plan, size_t len, uint8_t *const *pieces);

// How a file of P data pieces is cut into groups of at most 255 - m data
// pieces (each group with its own m parity pieces): into the fewest groups,
// G = ceil(P / (255 - m)), whose sizes differ by one at most. The first
// `larger` groups hold `size + 1` data pieces and the others `size`, in the
// file's order: group g begins at piece g * size + min(g, larger).
// P = 0 gives no groups.
struct erasure_cut {
    int64_t groups = 0;
    int32_t size = 0;   // data pieces in each of the smaller groups
    int64_t larger = 0; // the first groups, which hold one piece more; 0 when all are even
};

// Cuts P pieces for m parity pieces a group; bad_counts when P < 0, m < 0
// or m > 254 (a group needs a data piece). *out is set only on ok.
[[nodiscard]] erasure_status erasure_groups(int64_t pieces, int32_t m, erasure_cut *out);

// Group g's first data piece and its count of data pieces, g in [0, groups).
int64_t erasure_group_first(const erasure_cut &cut, int64_t g);
int32_t erasure_group_size(const erasure_cut &cut, int64_t g);

} // namespace vantor
