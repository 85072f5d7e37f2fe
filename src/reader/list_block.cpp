// The list decoding of a block. Each word's posterior over the symbols its
// position may hold comes from its digit distances to their codewords (a
// symbol at distance d weighs lambda^d); the multiplicities follow the
// posteriors; the k most reliable positions are re-encoded through the
// errors-and-erasures decoder (the others erased), and the list decoder
// runs on what remains. The codewords of the outer code are the values
// f(5^pos) of the polynomials f of degree below k = 306 - r, as its roots
// are 5^1..5^r.
#include "reader/list_block.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "gf307/gf307.h"
#include "gf307/outer_decode.h"
#include "listdecode/list_decode.h"
#include "listdecode/multiplicity.h"
#include "reader/symbols.h"

namespace vantor::reader_detail {

namespace {

using namespace listdecode;

// Candidates below this posterior take no part in any assignment worth its
// cost.
constexpr double LEAST_POSTERIOR = 1.0 / 32;

struct list_scratch {
    list_workspace ws;
    message_list list;
    position_candidates positions[BLOCK_SYMBOLS];
    interpolation_point points[BLOCK_SYMBOLS * MAX_CANDIDATES];
    int32_t reliable_x[BLOCK_SYMBOLS];
    int32_t reliable_m[BLOCK_SYMBOLS];
};

[[nodiscard]] list_scratch &scratch()
{
    static thread_local std::unique_ptr<list_scratch> s;
    if (!s)
        s = std::make_unique<list_scratch>();
    return *s;
}

// 5^pos: the point at which the codeword's polynomial gives position pos.
[[nodiscard]] int32_t locator(int32_t pos) { return gf307_exp[static_cast<size_t>(pos)]; }

// The candidates of one word, most likely first; none for a word that is no
// channel word.
void word_candidates(position_candidates *pc, uint32_t word, int32_t symbols, double lambda)
{
    pc->count = 0;
    if (word > CHANNEL_WORD_MAX)
        return;
    const auto &symbol_bytes = symbol_digit_bytes();
    const uint64_t bytes = digit_bytes(word);
    uint8_t distance[SYMBOL_COUNT];
    int32_t at[INNER_N + 1] = {};
    for (int32_t s = 0; s < symbols; ++s) {
        distance[s] = static_cast<uint8_t>(byte_distance(bytes, symbol_bytes[static_cast<size_t>(s)]));
        ++at[distance[s]];
    }
    double weight[INNER_N + 1];
    double total = 0.0;
    double w = 1.0;
    for (int32_t d = 0; d <= INNER_N; ++d) {
        weight[d] = w;
        total += at[d] * w;
        w *= lambda;
    }
    for (int32_t d = 0; d <= INNER_N && pc->count < MAX_CANDIDATES; ++d) {
        const double posterior = weight[d] / total;
        if (at[d] == 0)
            continue;
        if (posterior < LEAST_POSTERIOR)
            break;
        for (int32_t s = 0; s < symbols && pc->count < MAX_CANDIDATES; ++s)
            if (distance[s] == d) {
                pc->symbol[pc->count] = s;
                pc->posterior[pc->count] = posterior;
                ++pc->count;
            }
    }
}

// c(pos) = f(5^pos) + psi[pos] for every position.
void codeword_of(int32_t *c, const int32_t *f, int32_t k, const int32_t *psi)
{
    outer_evaluate_all_plain(c, f, k - 1);
    for (int32_t pos = 0; pos < BLOCK_SYMBOLS; ++pos)
        c[pos] = gf307_add(c[pos], psi[pos]);
}

// The re-encoding of a block: psi, the codeword through the first
// candidates of its k most reliable positions, the others erased.
struct reencoded {
    int32_t psi[BLOCK_SYMBOLS] = {};
    bool reliable[BLOCK_SYMBOLS] = {};
};

// Every position's candidates from its word, and their multiplicities.
void gather_candidates(list_scratch &sc, const stream_view &v, const slot &s, double lambda, int32_t r)
{
    const int32_t n = s.length < BLOCK_SYMBOLS ? s.length : BLOCK_SYMBOLS;
    for (int32_t pos = 0; pos < BLOCK_SYMBOLS; ++pos) {
        const int32_t i = BLOCK_SYMBOLS - 1 - pos;
        position_candidates &pc = sc.positions[pos];
        pc.count = 0;
        if (i < n)
            word_candidates(&pc, v.word(s.start + i), pos >= r ? SYM_FILL + 1 : SYMBOL_COUNT, lambda);
    }
    assign_multiplicities(sc.positions, BLOCK_SYMBOLS, LIST_TOTAL_MULTIPLICITY);
}

// The k most reliable positions, by their first candidate's posterior,
// re-encoded with the other r erased; false if the decoder refuses (r
// erasures always decode).
[[nodiscard]] bool reencode(reencoded *re, const list_scratch &sc, int32_t k, int32_t level)
{
    int32_t order[BLOCK_SYMBOLS];
    for (int32_t pos = 0; pos < BLOCK_SYMBOLS; ++pos)
        order[pos] = pos;
    auto top = [&](int32_t pos) { return sc.positions[pos].count > 0 ? sc.positions[pos].posterior[0] : 0.0; };
    std::stable_sort(order, order + BLOCK_SYMBOLS, [&](int32_t a, int32_t b) { return top(a) > top(b); });
    for (int32_t j = 0; j < k; ++j) {
        const int32_t pos = order[j];
        re->reliable[pos] = true;
        re->psi[pos] = sc.positions[pos].count > 0 ? sc.positions[pos].symbol[0] : 0;
    }
    int32_t erased[MAX_PARITY];
    int32_t f = 0;
    for (int32_t pos = 0; pos < BLOCK_SYMBOLS; ++pos)
        if (!re->reliable[pos])
            erased[f++] = pos;
    outer_decode_report rep{};
    return outer_decode(re->psi, level, erased, f, &rep) == 0;
}

// The candidates, re-encoded: the reliable positions' first candidates
// and the interpolation points of the others, less psi.
list_problem place_points(list_scratch &sc, const reencoded &re, int32_t k)
{
    int32_t reliable_count = 0;
    int32_t point_count = 0;
    for (int32_t pos = 0; pos < BLOCK_SYMBOLS; ++pos) {
        const position_candidates &pc = sc.positions[pos];
        if (re.reliable[pos]) {
            if (pc.count > 0 && pc.multiplicity[0] > 0) {
                sc.reliable_x[reliable_count] = locator(pos);
                sc.reliable_m[reliable_count] = pc.multiplicity[0];
                ++reliable_count;
            }
            continue;
        }
        for (int32_t c = 0; c < pc.count; ++c)
            if (pc.multiplicity[c] > 0)
                sc.points[point_count++] =
                    interpolation_point{locator(pos), gf307_sub(pc.symbol[c], re.psi[pos]), pc.multiplicity[c]};
    }
    return list_problem{k, reliable_count, sc.reliable_x, sc.reliable_m, point_count, sc.points};
}

// The score of the block sent, by the posteriors: a block whose expected
// score falls short of the degree the interpolation reaches by more than
// LIST_HOPELESS_SIGMAS standard deviations is not worth the decoding.
// *cost receives the interpolation's cost.
[[nodiscard]] bool hopeless(const list_scratch &sc, const reencoded &re, int32_t k, int64_t *cost)
{
    double mean = 0.0;
    double variance = 0.0;
    *cost = 0;
    for (int32_t pos = 0; pos < BLOCK_SYMBOLS; ++pos) {
        const position_candidates &pc = sc.positions[pos];
        double e = 0.0;
        double e2 = 0.0;
        for (int32_t c = 0; c < (re.reliable[pos] ? (pc.count > 0 ? 1 : 0) : pc.count); ++c) {
            const double m = pc.multiplicity[c];
            e += m * pc.posterior[c];
            e2 += m * m * pc.posterior[c];
            *cost += static_cast<int64_t>(pc.multiplicity[c]) * (pc.multiplicity[c] + 1) / 2;
        }
        mean += e;
        variance += e2 - e * e;
    }
    return mean + LIST_HOPELESS_SIGMAS * std::sqrt(variance) <= interpolation_bound(*cost, k).weighted_degree;
}

// The nearest listed block that fits the block's place, into best, and how
// near the next one comes; false when none fits or the next is too near.
[[nodiscard]] bool choose_nearest(int32_t *best, list_outcome &o, const list_scratch &sc, const reencoded &re,
                                  int32_t k, const stream_view &v, const slot &s, const block_context &ctx)
{
    for (int32_t t = 0; t < sc.list.count; ++t) {
        int32_t c[BLOCK_SYMBOLS];
        codeword_of(c, sc.list.f[t], k, re.psi);
        if (!block_fits(c, ctx))
            continue;
        ++o.fitting;
        const int32_t d = laid_distance(v, s, c);
        if (o.distance < 0 || d < o.distance) {
            o.runner_up = o.distance;
            o.distance = d;
            std::copy(c, c + BLOCK_SYMBOLS, best);
        } else if (o.runner_up < 0 || d < o.runner_up) {
            o.runner_up = d;
        }
    }
    return o.distance >= 0 && (o.runner_up < 0 || o.runner_up - o.distance > LIST_MARGIN_DIGITS);
}

} // namespace

bool list_decode_block(int32_t *block, const stream_view &v, const slot &s, double lambda, const block_context &ctx,
                       list_outcome *out)
{
    list_outcome none{0, 0, -1, -1, 0, 0};
    list_outcome &o = out != nullptr ? *out : none;
    o = none;
    list_scratch &sc = scratch();
    const int32_t r = LEVEL_PARITY[ctx.level];
    const int32_t k = BLOCK_SYMBOLS - r;
    gather_candidates(sc, v, s, lambda, r);
    reencoded re;
    if (!reencode(&re, sc, k, ctx.level))
        return false;
    const list_problem problem = place_points(sc, re, k);
    if (hopeless(sc, re, k, &o.cost))
        return false;
    list_figures figures{};
    o.listed = list_decode<SYMBOL_COUNT>(problem, &sc.ws, &sc.list, &figures);
    o.cost = figures.cost;
    if (o.listed <= 0)
        return false;
    int32_t best[BLOCK_SYMBOLS];
    if (!choose_nearest(best, o, sc, re, k, v, s, ctx))
        return false;
    for (int32_t pos = 0; pos < BLOCK_SYMBOLS; ++pos) {
        const position_candidates &pc = sc.positions[pos];
        o.agreements += pc.count > 0 && pc.symbol[0] == best[pos];
    }
    if (o.agreements <= k + LIST_SPARE_AGREEMENTS)
        return false;
    std::copy(best, best + BLOCK_SYMBOLS, block);
    return true;
}

} // namespace vantor::reader_detail
