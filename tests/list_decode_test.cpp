// List decoder: on GF(7) and GF(13), where every message can be tried, the
// interpolation polynomial meets every condition within the degree bound and
// no smaller polynomial does, the list is exactly the messages f of degree
// below k with Q(x, f(x)) = 0, and every message whose score passes the
// weighted degree of Q is on it; list_decode gives the same list. The
// search alone finds exactly the roots of degree below k of a product of
// factors y - g(x). The multiplicity assignment is floor(scale * posterior)
// for one scale, the largest whose sum keeps within the total.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "listdecode/bivariate.h"
#include "listdecode/factor.h"
#include "listdecode/interpolate.h"
#include "listdecode/list_decode.h"
#include "listdecode/multiplicity.h"
#include "listdecode/reencode.h"

using namespace vantor::listdecode;

namespace {

using message = std::vector<int32_t>; // coefficients, lowest first
using message_set = std::set<message>;

std::size_t idx(int32_t i) { return static_cast<std::size_t>(i); }

// Arithmetic mod p of the test's own.
int32_t mul(int32_t a, int32_t b, int32_t p) { return static_cast<int32_t>(int64_t{a} * b % p); }
int32_t add(int32_t a, int32_t b, int32_t p) { return (a + b) % p; }
int32_t sub(int32_t a, int32_t b, int32_t p) { return (a - b + p) % p; }

int32_t power(int32_t a, int32_t e, int32_t p)
{
    int32_t r = 1;
    for (int32_t t = 0; t < e; ++t)
        r = mul(r, a, p);
    return r;
}

int32_t inverse(int32_t a, int32_t p) { return power(a, p - 2, p); }

int32_t evaluate(const message &f, int32_t x, int32_t p)
{
    int32_t v = 0;
    for (auto c = f.rbegin(); c != f.rend(); ++c)
        v = add(mul(v, x, p), *c, p);
    return v;
}

// The problem in re-encoded form: reliable positions asking for (x, 0) with
// their multiplicity, and every other candidate as a point.
struct problem {
    int32_t k = 2;
    std::vector<int32_t> reliable_x;
    std::vector<int32_t> reliable_m;
    std::vector<interpolation_point> points;
};

// Every condition point, the reliable ones included.
std::vector<interpolation_point> all_points(const problem &pb)
{
    std::vector<interpolation_point> all;
    for (std::size_t i = 0; i < pb.reliable_x.size(); ++i)
        if (pb.reliable_m[i] > 0)
            all.push_back({pb.reliable_x[i], 0, pb.reliable_m[i]});
    all.insert(all.end(), pb.points.begin(), pb.points.end());
    return all;
}

int64_t cost_of(const problem &pb)
{
    int64_t cost = 0;
    for (const interpolation_point &pt : all_points(pb))
        cost += int64_t{pt.multiplicity} * (pt.multiplicity + 1) / 2;
    return cost;
}

std::string describe(const problem &pb, int32_t p)
{
    std::ostringstream s;
    s << "GF(" << p << ") k " << pb.k << ", reliable (x:m)";
    for (std::size_t i = 0; i < pb.reliable_x.size(); ++i)
        s << ' ' << pb.reliable_x[i] << ':' << pb.reliable_m[i];
    s << ", points (x,y:m)";
    for (const interpolation_point &pt : pb.points)
        s << ' ' << pt.x << ',' << pt.y << ':' << pt.multiplicity;
    return s.str();
}

list_problem as_list_problem(const problem &pb)
{
    return list_problem{pb.k,
                        static_cast<int32_t>(pb.reliable_x.size()),
                        pb.reliable_x.data(),
                        pb.reliable_m.data(),
                        static_cast<int32_t>(pb.points.size()),
                        pb.points.data()};
}

// Every message of degree below k over GF(p), with its values at 0..p-1.
struct all_messages {
    int32_t p;
    int32_t k;
    int32_t count;
    std::vector<int32_t> coef;  // count * k
    std::vector<int32_t> value; // count * p

    all_messages(int32_t p_, int32_t k_) : p(p_), k(k_), count(1)
    {
        for (int32_t u = 0; u < k; ++u)
            count *= p;
        coef.resize(idx(count) * idx(k));
        value.resize(idx(count) * idx(p));
        for (int32_t t = 0; t < count; ++t) {
            message f(idx(k));
            for (int32_t u = 0, rest = t; u < k; ++u, rest /= p)
                f[idx(u)] = rest % p;
            std::copy(f.begin(), f.end(), coef.begin() + static_cast<std::ptrdiff_t>(t) * k);
            for (int32_t x = 0; x < p; ++x)
                value[idx(t) * idx(p) + idx(x)] = evaluate(f, x, p);
        }
    }
    [[nodiscard]] const int32_t *f(int32_t t) const { return coef.data() + idx(t) * idx(k); }
    [[nodiscard]] message m(int32_t t) const { return {f(t), f(t) + k}; }
    [[nodiscard]] int32_t at(int32_t t, int32_t x) const { return value[idx(t) * idx(p) + idx(x)]; }
};

// The buffers, too large for the stack, allocated once a test.
struct scratch {
    bivariate basis[MAX_Y_DEGREE + 1];
    bivariate q;
    factor_workspace factor;
    list_workspace ws;
    message_list list;
};

// The x-degree of column l from the coefficients themselves.
int32_t true_degree(const bivariate &g, int32_t l)
{
    for (int32_t i = MAX_X_DEGREE; i >= 0; --i)
        if (g.coef[l][i] != 0)
            return i;
    return -1;
}

// The leading monomial of g in the order (i + j (k - 1), j): its weighted
// degree and column, {-1, -1} for g = 0.
std::pair<int32_t, int32_t> leading_monomial(const bivariate &g, int32_t k)
{
    std::pair<int32_t, int32_t> lead{-1, -1};
    for (int32_t l = 0; l <= g.y_degree; ++l) {
        const int32_t d = true_degree(g, l);
        if (d >= 0)
            lead = std::max(lead, std::pair<int32_t, int32_t>{d + l * (k - 1), l});
    }
    return lead;
}

// Monomials x^i y^j, i + j w <= d: the count the bound is made of.
int64_t monomials_within(int64_t d, int64_t w)
{
    int64_t n = 0;
    for (int64_t j = 0; j * w <= d; ++j)
        n += d - j * w + 1;
    return n;
}

// The rank over GF(p) of a matrix given as rows.
int32_t rank_of(std::vector<std::vector<int32_t>> rows, int32_t columns, int32_t p)
{
    int32_t rank = 0;
    for (int32_t c = 0; c < columns && idx(rank) < rows.size(); ++c) {
        std::size_t pivot = idx(rank);
        while (pivot < rows.size() && rows[pivot][idx(c)] == 0)
            ++pivot;
        if (pivot == rows.size())
            continue;
        std::swap(rows[pivot], rows[idx(rank)]);
        std::vector<int32_t> &top = rows[idx(rank)];
        const int32_t inv = inverse(top[idx(c)], p);
        for (int32_t &v : top)
            v = mul(v, inv, p);
        for (std::size_t r = 0; r < rows.size(); ++r) {
            if (r == idx(rank) || rows[r][idx(c)] == 0)
                continue;
            const int32_t factor = rows[r][idx(c)];
            for (int32_t t = c; t < columns; ++t)
                rows[r][idx(t)] = sub(rows[r][idx(t)], mul(factor, top[idx(t)], p), p);
        }
        ++rank;
    }
    return rank;
}

// C(i, a) mod p for i < rows, a < columns, by Pascal's rule.
std::vector<std::vector<int32_t>> pascal(int32_t rows, int32_t columns, int32_t p)
{
    std::vector<std::vector<int32_t>> c(idx(rows), std::vector<int32_t>(idx(columns), 0));
    for (int32_t i = 0; i < rows; ++i) {
        c[idx(i)][0] = 1;
        for (int32_t a = 1; a < columns && i > 0; ++a)
            c[idx(i)][idx(a)] = add(c[idx(i) - 1][idx(a) - 1], c[idx(i) - 1][idx(a)], p);
    }
    return c;
}

// Whether a nonzero polynomial of y-degree at most y_degree led by a
// monomial below (weighted, column) meets every condition: the conditions
// as rows over those monomials as columns, of full column rank when none.
bool smaller_polynomial_exists(const std::vector<interpolation_point> &conditions, int32_t y_degree, int32_t k,
                               std::pair<int32_t, int32_t> lead, int32_t p)
{
    const int32_t w = k - 1;
    std::vector<std::pair<int32_t, int32_t>> monomials; // (i, j)
    for (int32_t j = 0; j <= y_degree; ++j)
        for (int32_t i = 0; std::pair<int32_t, int32_t>{i + j * w, j} < lead; ++i)
            monomials.emplace_back(i, j);
    const auto c = pascal(lead.first + 1, std::max(y_degree, MAX_MULTIPLICITY) + 1, p);
    std::vector<std::vector<int32_t>> rows;
    for (const interpolation_point &pt : conditions)
        for (int32_t b = 0; b < pt.multiplicity; ++b)
            for (int32_t a = 0; a + b < pt.multiplicity; ++a) {
                std::vector<int32_t> row;
                row.reserve(monomials.size());
                for (const auto &[i, j] : monomials)
                    row.push_back(i < a || j < b ? 0
                                                 : mul(mul(c[idx(i)][idx(a)], c[idx(j)][idx(b)], p),
                                                       mul(power(pt.x, i - a, p), power(pt.y, j - b, p), p), p));
                rows.push_back(std::move(row));
            }
    const auto width = static_cast<int32_t>(monomials.size());
    return rank_of(std::move(rows), width, p) < width;
}

// Q(x, y) at every (x, y) of GF(p)^2, q[x * p + y].
std::vector<int32_t> values_of(const bivariate &q, int32_t p)
{
    std::vector<int32_t> v(idx(p) * idx(p), 0);
    for (int32_t x = 0; x < p; ++x) {
        std::vector<int32_t> column(idx(q.y_degree) + 1, 0);
        for (int32_t l = 0; l <= q.y_degree; ++l)
            for (int32_t i = true_degree(q, l); i >= 0; --i)
                column[idx(l)] = add(mul(column[idx(l)], x, p), q.coef[l][i], p);
        for (int32_t y = 0; y < p; ++y) {
            int32_t s = 0;
            for (int32_t l = q.y_degree; l >= 0; --l)
                s = add(mul(s, y, p), column[idx(l)], p);
            v[idx(x) * idx(p) + idx(y)] = s;
        }
    }
    return v;
}

struct outcome {
    bool decoded = false; // within MAX_Y_DEGREE: the rest is filled
    message_set list;
    int32_t weighted_degree = -1;
    bool y_divides_q = false;
};

// Runs the decoder's steps one by one on pb and holds each against the plain
// forms and against every message.
template <int32_t P> outcome check_problem(const problem &pb, const all_messages &msgs, scratch *sc)
{
    SCOPED_TRACE(describe(pb, P));
    outcome out;
    const int32_t k = pb.k;
    const std::vector<interpolation_point> conditions = all_points(pb);
    const int64_t cost = cost_of(pb);

    const degree_bound bound = interpolation_bound(cost, k);
    EXPECT_GT(monomials_within(bound.weighted_degree, k - 1), cost);
    if (bound.weighted_degree > 0) {
        EXPECT_LE(monomials_within(bound.weighted_degree - 1, k - 1), cost);
    }
    EXPECT_EQ(bound.y_degree, bound.weighted_degree / (k - 1));
    const int32_t y_degree = std::max(bound.y_degree, 1);

    const list_problem lp = as_list_problem(pb);
    list_figures figures{-9, -9, -9};
    const int32_t decoded = list_decode<P>(lp, &sc->ws, &sc->list, &figures);
    EXPECT_EQ(figures.cost, cost);
    EXPECT_EQ(figures.y_degree, y_degree);
    if (y_degree > MAX_Y_DEGREE) {
        EXPECT_EQ(decoded, -1);
        return out;
    }
    message_set whole;
    for (int32_t t = 0; t < sc->list.count && decoded >= 0; ++t)
        whole.insert(message(sc->list.f[t], sc->list.f[t] + k));
    EXPECT_EQ(whole.size(), static_cast<std::size_t>(std::max(decoded, 0)));

    bivariate *basis = sc->basis;
    const bool reliable_met = reliable_basis<P>(basis, y_degree, pb.reliable_x.data(), pb.reliable_m.data(),
                                                static_cast<int32_t>(pb.reliable_x.size()));
    EXPECT_TRUE(reliable_met);
    if (!reliable_met)
        return out;
    const int32_t best =
        koetter_interpolate<P>(basis, y_degree, k, pb.points.data(), static_cast<int32_t>(pb.points.size()));
    EXPECT_GE(best, 0);
    EXPECT_LE(best, y_degree);
    if (best < 0 || best > y_degree)
        return out;

    // Each basis polynomial is led by a monomial of its own column, with
    // degree[] as its coefficients say; Q is the least of them.
    for (int32_t t = 0; t <= y_degree; ++t) {
        for (int32_t l = 0; l <= y_degree; ++l)
            EXPECT_EQ(basis[t].degree[l], true_degree(basis[t], l)) << "basis " << t << ", column " << l;
        EXPECT_EQ(leading_monomial(basis[t], k).second, t) << "basis " << t;
        EXPECT_LE(leading_monomial(basis[best], k), leading_monomial(basis[t], k)) << "basis " << t;
    }
    const bivariate &q = basis[best];
    const std::pair<int32_t, int32_t> lead = leading_monomial(q, k);
    const int32_t wd = leading_order(q, best, k);
    EXPECT_EQ(lead, (std::pair<int32_t, int32_t>{wd, best}));
    EXPECT_LE(wd, bound.weighted_degree);

    for (const interpolation_point &pt : conditions)
        for (int32_t b = 0; b < pt.multiplicity; ++b)
            for (int32_t a = 0; a + b < pt.multiplicity; ++a)
                EXPECT_EQ(hasse_derivative<P>(q, a, b, pt.x, pt.y), 0)
                    << "D_{" << a << "," << b << "} at (" << pt.x << ", " << pt.y << ")";
    EXPECT_FALSE(smaller_polynomial_exists(conditions, y_degree, k, lead, P))
        << "a polynomial below weighted degree " << wd << ", column " << best << " meets every condition";

    copy(&sc->q, q);
    const int32_t count = roth_ruckenstein<P>(&sc->q, k, &sc->factor, &sc->list);
    EXPECT_EQ(count, sc->list.count);
    message_set found;
    for (int32_t t = 0; t < sc->list.count; ++t) {
        const message f(sc->list.f[t], sc->list.f[t] + k);
        EXPECT_TRUE(std::all_of(f.begin(), f.end(), [](int32_t c) { return c >= 0 && c < P; }));
        EXPECT_TRUE(found.insert(f).second) << "listed twice";
    }

    // Every message: a root vanishes at each (x, f(x)) of the field, and when
    // Q(x, f(x)) has degree below P no other does; is_root settles the rest.
    std::vector<int32_t> score_of(idx(P) * idx(P), 0); // [x * P + y]
    for (const interpolation_point &pt : conditions)
        score_of[idx(pt.x) * idx(P) + idx(pt.y)] += pt.multiplicity;
    const std::vector<int32_t> v = values_of(q, P);
    message_set roots;
    for (int32_t t = 0; t < msgs.count; ++t) {
        bool vanishes = true;
        for (int32_t x = 0; x < P && vanishes; ++x)
            vanishes = v[idx(x) * idx(P) + idx(msgs.at(t, x))] == 0;
        if (vanishes) {
            const bool root = is_root<P>(q, msgs.f(t), k);
            if (wd < P) {
                EXPECT_TRUE(root) << "message " << t;
            }
            if (root)
                roots.insert(msgs.m(t));
        } else if (t % 61 == 0) {
            EXPECT_FALSE(is_root<P>(q, msgs.f(t), k)) << "message " << t;
        }
        int32_t score = 0;
        for (int32_t x = 0; x < P; ++x)
            score += score_of[idx(x) * idx(P) + idx(msgs.at(t, x))];
        if (score > wd) {
            EXPECT_EQ(found.count(msgs.m(t)), 1U) << "message " << t << " of score " << score << " > " << wd;
        }
    }
    EXPECT_EQ(found, roots);

    // The whole decoder, run first, gave the same.
    EXPECT_EQ(decoded, count);
    EXPECT_EQ(figures.weighted_degree, wd);
    EXPECT_EQ(whole, found);
    out.decoded = true;
    out.list = found;
    out.weighted_degree = wd;
    out.y_divides_q = q.degree[0] < 0;
    return out;
}

// A random problem at the points x_i = g^i, i < n, with a planted message
// among the candidates of most positions: it vanishes at the reliable ones
// three times in four.
problem random_problem(int32_t p, int32_t g, int32_t n, int32_t k, std::mt19937 &gen)
{
    auto uniform = [&gen](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(gen); };
    std::vector<int32_t> x(idx(n));
    for (int32_t i = 0; i < n; ++i)
        x[idx(i)] = power(g, i, p);
    std::shuffle(x.begin(), x.end(), gen);
    problem pb;
    pb.k = k;
    const int32_t r = uniform(0, k);
    for (int32_t i = 0; i < r; ++i) {
        pb.reliable_x.push_back(x[idx(i)]);
        pb.reliable_m.push_back(uniform(0, 3));
    }
    message f(idx(k), 0);
    if (uniform(0, 3) == 0) {
        for (int32_t &c : f)
            c = uniform(0, p - 1);
    } else {
        // f = g(x) times the product of (x - x_i) over the reliable ones.
        for (int32_t u = 0; u < k - r; ++u)
            f[idx(u)] = uniform(0, p - 1);
        for (int32_t i = 0; i < r; ++i)
            for (int32_t u = k - 1; u >= 0; --u)
                f[idx(u)] = sub(u > 0 ? f[idx(u) - 1] : 0, mul(x[idx(i)], f[idx(u)], p), p);
    }
    for (int32_t i = r; i < n; ++i) {
        const int32_t count = uniform(0, 3);
        std::vector<int32_t> ys;
        if (count > 0 && uniform(0, 4) != 0)
            ys.push_back(evaluate(f, x[idx(i)], p));
        while (static_cast<int32_t>(ys.size()) < count) {
            const int32_t y = uniform(0, p - 1);
            if (std::find(ys.begin(), ys.end(), y) == ys.end())
                ys.push_back(y);
        }
        std::shuffle(ys.begin(), ys.end(), gen);
        for (const int32_t y : ys)
            pb.points.push_back({x[idx(i)], y, uniform(1, 3)});
    }
    return pb;
}

template <int32_t P> void random_problems(int32_t g, int32_t n, int32_t k_low, int32_t k_high, int32_t per_k)
{
    std::mt19937 gen(static_cast<uint32_t>(P * 100 + n));
    const auto sc = std::make_unique<scratch>();
    for (int32_t k = k_low; k <= k_high; ++k) {
        const all_messages msgs(P, k);
        int32_t decoded = 0;
        int32_t listed = 0;
        int32_t several = 0;
        for (int32_t t = 0; t < per_k; ++t) {
            const outcome o = check_problem<P>(random_problem(P, g, n, k, gen), msgs, sc.get());
            if (::testing::Test::HasFailure())
                return;
            decoded += o.decoded ? 1 : 0;
            listed += o.list.empty() ? 0 : 1;
            several += o.list.size() > 1 ? 1 : 0;
        }
        // The planted messages make lists of every length.
        EXPECT_GT(decoded, per_k / 2) << "k " << k;
        EXPECT_GT(listed, decoded / 3) << "k " << k;
        EXPECT_GT(several, 0) << "k " << k;
    }
}

} // namespace

TEST(ListDecodeBruteForce, RandomProblemsOnGF7) { random_problems<7>(3, 6, 2, 3, 150); }

TEST(ListDecodeBruteForce, RandomProblemsOnGF13) { random_problems<13>(2, 12, 2, 4, 100); }

// Message 0 is a root exactly when column 0 of Q is zero, and the search
// must then report it beside the others.
TEST(ListDecode, ListsMessageZeroWhenYDividesQ)
{
    constexpr int32_t P = 13;
    const all_messages msgs(P, 2);
    const auto sc = std::make_unique<scratch>();
    // f = 5 (x - 1) vanishes at the reliable position x = 1; elsewhere the
    // candidates are 0 twice and f(x) once.
    const message f{sub(0, 5, P), 5};
    problem pb;
    pb.k = 2;
    pb.reliable_x = {1};
    pb.reliable_m = {2};
    for (int32_t i = 1; i < 12; ++i) {
        const int32_t x = power(2, i, P);
        pb.points.push_back({x, 0, 2});
        pb.points.push_back({x, evaluate(f, x, P), 1});
    }
    const outcome o = check_problem<P>(pb, msgs, sc.get());
    ASSERT_TRUE(o.decoded);
    EXPECT_TRUE(o.y_divides_q);
    EXPECT_EQ(o.list.count(message{0, 0}), 1U);
    EXPECT_EQ(o.list.count(f), 1U);
}

// Two messages of one score, which meet at one position, are both listed.
TEST(ListDecode, ListsBothMessagesOfATie)
{
    constexpr int32_t P = 7;
    const all_messages msgs(P, 2);
    const auto sc = std::make_unique<scratch>();
    const message f1{1, 2};
    const message f2{3, 5};
    for (const int32_t m : {1, 2}) {
        problem pb;
        pb.k = 2;
        for (int32_t i = 0; i < 6; ++i) {
            const int32_t x = power(3, i, P);
            pb.points.push_back({x, evaluate(f1, x, P), m});
            if (evaluate(f2, x, P) != evaluate(f1, x, P))
                pb.points.push_back({x, evaluate(f2, x, P), m});
        }
        EXPECT_EQ(pb.points.size(), 11U);
        const outcome o = check_problem<P>(pb, msgs, sc.get());
        ASSERT_TRUE(o.decoded);
        EXPECT_EQ(o.list.count(f1), 1U) << "multiplicity " << m;
        EXPECT_EQ(o.list.count(f2), 1U) << "multiplicity " << m;
    }
}

// Problems at the ends: no candidates at all (Q = 1, no list), reliable
// positions alone (y^m divides Q), one reliable position of multiplicity 3
// (above the y-degree 1 of its bound for k = 4), a message through every
// candidate, with k = 2, 3 and 4.
TEST(ListDecode, EdgeProblemsMatchBruteForce)
{
    constexpr int32_t P = 13;
    const auto sc = std::make_unique<scratch>();
    for (int32_t k = 2; k <= 4; ++k) {
        SCOPED_TRACE("k " + std::to_string(k));
        const all_messages msgs(P, k);

        problem empty;
        empty.k = k;
        const outcome none = check_problem<P>(empty, msgs, sc.get());
        EXPECT_TRUE(none.decoded);
        EXPECT_TRUE(none.list.empty());
        EXPECT_EQ(none.weighted_degree, 0);

        problem reliable;
        reliable.k = k;
        for (int32_t i = 0; i < k; ++i) {
            reliable.reliable_x.push_back(power(2, i, P));
            reliable.reliable_m.push_back(3);
        }
        const outcome zero = check_problem<P>(reliable, msgs, sc.get());
        EXPECT_TRUE(zero.y_divides_q);
        EXPECT_EQ(zero.list, message_set{message(static_cast<std::size_t>(k), 0)});

        problem single;
        single.k = k;
        single.reliable_x = {5};
        single.reliable_m = {3};
        EXPECT_TRUE(check_problem<P>(single, msgs, sc.get()).decoded);

        message f(static_cast<std::size_t>(k));
        for (int32_t u = 0; u < k; ++u)
            f[idx(u)] = u + 1;
        problem clean;
        clean.k = k;
        for (int32_t i = 0; i < 12; ++i)
            clean.points.push_back({power(2, i, P), evaluate(f, power(2, i, P), P), 1});
        const outcome one = check_problem<P>(clean, msgs, sc.get());
        EXPECT_EQ(one.list, message_set{f});
    }
}

// MAX_MULTIPLICITY, past the field's size: Hasse derivatives of order 7 on
// GF(7), at a reliable position and at a candidate.
TEST(ListDecode, HighestMultiplicityOnGF7)
{
    constexpr int32_t P = 7;
    const all_messages msgs(P, 2);
    const auto sc = std::make_unique<scratch>();
    const message f{4, 3};
    problem pb;
    pb.k = 2;
    pb.reliable_x = {1};
    pb.reliable_m = {MAX_MULTIPLICITY};
    pb.points = {{3, evaluate(f, 3, P), MAX_MULTIPLICITY}, {2, 5, 1}};
    ASSERT_EQ(evaluate(f, 1, P), 0);
    const outcome o = check_problem<P>(pb, msgs, sc.get());
    ASSERT_TRUE(o.decoded);
    EXPECT_GE(o.weighted_degree, P);
    EXPECT_EQ(o.list.count(f), 1U);
}

// Beyond MAX_Y_DEGREE the decoder refuses.
TEST(ListDecode, RefusesBeyondTheLargestYDegree)
{
    constexpr int32_t P = 13;
    problem pb;
    pb.k = 2;
    for (int32_t i = 0; i < 12; ++i)
        for (int32_t y = 0; y < 3; ++y)
            pb.points.push_back({power(2, i, P), y, 3});
    const auto sc = std::make_unique<scratch>();
    list_figures figures{};
    EXPECT_EQ(list_decode<P>(as_list_problem(pb), &sc->ws, &sc->list, &figures), -1);
    EXPECT_EQ(figures.cost, 216);
    EXPECT_GT(figures.y_degree, MAX_Y_DEGREE);
}

// On the outer code's field: a planted message of score above the weighted
// degree is found, and everything listed is a root of the interpolation
// polynomial.
TEST(ListDecode, FindsThePlantedMessageOnGF307)
{
    constexpr int32_t P = 307;
    constexpr int32_t k = 10;
    std::mt19937 gen(307);
    std::uniform_int_distribution<int32_t> symbol(0, P - 1);
    problem pb;
    pb.k = k;
    std::vector<int32_t> x(40);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = power(5, static_cast<int32_t>(i), P);
    message f(idx(k), 0);
    for (int32_t u = 0; u < k - 4; ++u)
        f[idx(u)] = symbol(gen);
    for (std::size_t i = 0; i < 4; ++i) {
        pb.reliable_x.push_back(x[i]);
        pb.reliable_m.push_back(3);
        for (int32_t u = k - 1; u >= 0; --u)
            f[idx(u)] = sub(u > 0 ? f[idx(u) - 1] : 0, mul(x[i], f[idx(u)], P), P);
    }
    int32_t score = 4 * 3;
    for (std::size_t i = 4; i < x.size(); ++i) {
        const int32_t right = evaluate(f, x[i], P);
        const int32_t wrong = (right + 1 + symbol(gen) % (P - 1)) % P;
        if (i < 28) {
            pb.points.push_back({x[i], right, 2});
            pb.points.push_back({x[i], wrong, 1});
            score += 2;
        } else {
            pb.points.push_back({x[i], wrong, 2});
        }
    }
    const auto sc = std::make_unique<scratch>();
    list_figures figures{};
    const int32_t count = list_decode<P>(as_list_problem(pb), &sc->ws, &sc->list, &figures);
    ASSERT_GE(count, 1);
    EXPECT_EQ(figures.cost, 156);
    EXPECT_EQ(figures.y_degree, 5);
    EXPECT_GT(score, figures.weighted_degree);

    ASSERT_TRUE(reliable_basis<P>(sc->basis, figures.y_degree, pb.reliable_x.data(), pb.reliable_m.data(), 4));
    const int32_t best = koetter_interpolate<P>(sc->basis, figures.y_degree, k, pb.points.data(),
                                                static_cast<int32_t>(pb.points.size()));
    ASSERT_GE(best, 0);
    EXPECT_EQ(leading_order(sc->basis[best], best, k), figures.weighted_degree);
    bool planted = false;
    for (int32_t t = 0; t < count; ++t) {
        EXPECT_TRUE(is_root<P>(sc->basis[best], sc->list.f[t], k)) << "entry " << t;
        planted = planted || message(sc->list.f[t], sc->list.f[t] + k) == f;
    }
    EXPECT_TRUE(planted);
    EXPECT_EQ(list_decode<P>(as_list_problem(pb), &sc->ws, &sc->list, nullptr), count);
}

namespace {

using columns = std::vector<std::vector<int32_t>>; // [j][i]: the coefficient of x^i y^j

// a times b over GF(p).
columns product(const columns &a, const columns &b, int32_t p)
{
    columns r(a.size() + b.size() - 1);
    for (std::size_t ja = 0; ja < a.size(); ++ja)
        for (std::size_t jb = 0; jb < b.size(); ++jb) {
            std::vector<int32_t> &to = r[ja + jb];
            if (!a[ja].empty() && !b[jb].empty() && to.size() < a[ja].size() + b[jb].size() - 1)
                to.resize(a[ja].size() + b[jb].size() - 1, 0);
            for (std::size_t ia = 0; ia < a[ja].size(); ++ia)
                for (std::size_t ib = 0; ib < b[jb].size(); ++ib)
                    to[ia + ib] = add(to[ia + ib], mul(a[ja][ia], b[jb][ib], p), p);
        }
    return r;
}

void load(bivariate *q, const columns &c)
{
    clear(q, static_cast<int32_t>(c.size()) - 1);
    for (std::size_t j = 0; j < c.size(); ++j) {
        for (std::size_t i = 0; i < c[j].size(); ++i)
            q->coef[j][i] = static_cast<uint16_t>(c[j][i]);
        q->degree[j] = static_cast<int32_t>(c[j].size()) - 1;
        trim(q, static_cast<int32_t>(j));
    }
}

} // namespace

// The search on products x^s R(x, y) (y - g_1) ... (y - g_t), for k = 1..4:
// exactly the distinct g_t of degree below k, whatever x^s, the repeated
// factors, the roots of degree k or more and a factor R with no roots
// (y^2 - 2, 2 not a square mod 13).
TEST(ListDecodeFactor, FindsEveryRootOfAProduct)
{
    constexpr int32_t P = 13;
    struct factor_case {
        const char *name;
        int32_t x_power;
        bool no_roots_factor;
        std::vector<message> roots; // g_t, lowest coefficient first
    };
    const message f1{1, 2, 3};
    const message f2{12, 0, 5};
    const message f3{0, 7};
    std::vector<message> twelve;
    for (int32_t a = 0; a < 3; ++a)
        for (int32_t b = 0; b < 2; ++b)
            for (int32_t c = 0; c < 2; ++c)
                twelve.push_back({a, b, c});
    const factor_case cases[] = {
        {"three roots", 0, false, {f1, f2, f3}},
        {"a double root, times x^2", 2, false, {f1, f1, f2}},
        {"y divides Q, beside y^2 - 2", 0, true, {{0}, f1}},
        {"y^2 divides Q, times x", 1, false, {{0}, {0}, f3}},
        {"roots x^3 and f1 + x^3", 0, false, {{0, 0, 0, 1}, {1, 2, 3, 1}, f1, {4}}},
        {"no roots", 3, true, {}},
        {"twelve roots, branching at every coefficient", 0, false, twelve},
    };
    const auto sc = std::make_unique<scratch>();
    for (int32_t k = 1; k <= 4; ++k) {
        const all_messages msgs(P, k);
        for (const factor_case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", k " + std::to_string(k));
            columns q{std::vector<int32_t>(idx(c.x_power) + 1, 0)};
            q[0].back() = 1;
            if (c.no_roots_factor)
                q = product(q, columns{{sub(0, 2, P)}, {}, {1}}, P);
            message_set expected;
            for (const message &g : c.roots) {
                columns line{g, {1}};
                for (int32_t &v : line[0])
                    v = sub(0, v, P);
                q = product(q, line, P);
                message f = g;
                while (f.size() > idx(k) && f.back() == 0)
                    f.pop_back();
                f.resize(std::max(f.size(), idx(k)), 0);
                if (f.size() == idx(k))
                    expected.insert(f);
            }
            ASSERT_LE(q.size(), idx(MAX_Y_DEGREE) + 1);
            load(&sc->q, q);
            message_set roots;
            for (int32_t t = 0; t < msgs.count; ++t)
                if (is_root<P>(sc->q, msgs.f(t), k))
                    roots.insert(msgs.m(t));
            EXPECT_EQ(roots, expected);
            const int32_t count = roth_ruckenstein<P>(&sc->q, k, &sc->factor, &sc->list);
            ASSERT_EQ(count, sc->list.count);
            message_set found;
            for (int32_t t = 0; t < count; ++t)
                EXPECT_TRUE(found.insert(message(sc->list.f[t], sc->list.f[t] + k)).second) << "listed twice";
            EXPECT_EQ(found, expected);
        }
    }
}

namespace {

struct assignment_case {
    const char *name;
    std::vector<std::vector<double>> posterior; // per position
    int32_t total;
    std::vector<std::vector<int32_t>> expected; // empty: the properties alone
};

std::vector<position_candidates> positions_of(const std::vector<std::vector<double>> &posterior)
{
    std::vector<position_candidates> positions(posterior.size());
    for (std::size_t i = 0; i < posterior.size(); ++i) {
        position_candidates &pc = positions[i];
        pc.count = static_cast<int32_t>(posterior[i].size());
        for (int32_t c = 0; c < pc.count; ++c) {
            pc.symbol[c] = c;
            pc.posterior[c] = posterior[i][idx(c)];
            pc.multiplicity[c] = -1;
        }
    }
    return positions;
}

// The assignment returned its sum, kept within the total, and is
// min(cap, floor(s * posterior)) for one s such that the next step up of
// any multiplicity not at its cap would pass the total.
testing::AssertionResult proportional(const std::vector<position_candidates> &positions, int32_t total,
                                      int32_t returned)
{
    int32_t sum = 0;
    int64_t cost = 0;
    double low = 0.0;       // s >= m / p for every candidate
    double high = INFINITY; // s < (m + 1) / p for every candidate below its cap
    for (const position_candidates &pc : positions)
        for (int32_t c = 0; c < pc.count; ++c) {
            const int32_t m = pc.multiplicity[c];
            const double p = pc.posterior[c];
            sum += m;
            cost += int64_t{m} * (m + 1) / 2;
            if (m < 0 || m > MAX_MULTIPLICITY || (p <= 0.0 && m != 0))
                return testing::AssertionFailure() << "multiplicity " << m << " at posterior " << p;
            if (p <= 0.0)
                continue;
            low = std::max(low, m / p);
            if (m < MAX_MULTIPLICITY)
                high = std::min(high, (m + 1) / p);
        }
    if (returned != sum)
        return testing::AssertionFailure() << "returned " << returned << ", multiplicities add up to " << sum;
    if (sum > total)
        return testing::AssertionFailure() << "sum " << sum << " over the total " << total;
    if (interpolation_cost(positions.data(), static_cast<int32_t>(positions.size())) != cost)
        return testing::AssertionFailure()
               << "cost " << interpolation_cost(positions.data(), static_cast<int32_t>(positions.size()))
               << ", expected " << cost;
    if (!(low < high * (1 - 1e-12)))
        return testing::AssertionFailure() << "no one scale: needs s >= " << low << " and s < " << high;
    if (high == INFINITY)
        return testing::AssertionSuccess(); // every multiplicity at its cap
    int32_t next = sum;
    for (const position_candidates &pc : positions)
        for (int32_t c = 0; c < pc.count; ++c)
            if (pc.posterior[c] > 0.0 && pc.multiplicity[c] < MAX_MULTIPLICITY &&
                std::fabs((pc.multiplicity[c] + 1) / pc.posterior[c] - high) <= 1e-9 * high)
                ++next;
    if (next <= total)
        return testing::AssertionFailure()
               << "the scale " << high << " gives " << next << ", within the total " << total;
    return testing::AssertionSuccess();
}

} // namespace

TEST(Multiplicities, ProportionalToThePosteriorsWithinTheTotal)
{
    const assignment_case cases[] = {
        {"certain positions, total 3n", {{1.0}, {1.0}, {1.0}, {1.0}}, 12, {{3}, {3}, {3}, {3}}},
        {"two halves each, total 2n", {{0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}}, 6, {{1, 1}, {1, 1}, {1, 1}}},
        {"two halves each, total 2n + 1: equal posteriors rise together",
         {{0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}},
         7,
         {{1, 1}, {1, 1}, {1, 1}}},
        {"the cap", {{1.0}, {1.0}}, 100, {{MAX_MULTIPLICITY}, {MAX_MULTIPLICITY}}},
        {"a capped position and a small posterior", {{1.0}, {0.125}}, 9, {{8}, {1}}},
        {"total 0", {{1.0}, {0.5, 0.25}}, 0, {{0}, {0, 0}}},
        {"mixed, total 10", {{0.75, 0.25}, {1.0}, {0.5, 0.5}, {0.125}}, 10, {{2, 0}, {3}, {1, 1}, {0}}},
        {"mixed, total 12", {{0.75, 0.25}, {1.0}, {0.5, 0.5}, {0.125}}, 12, {{3, 1}, {4}, {2, 2}, {0}}},
        {"a zero posterior and an empty position", {{1.0, 0.0}, {}}, 50, {{8, 0}, {}}},
        {"no positions", {}, 5, {}},
    };
    for (const assignment_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<position_candidates> positions = positions_of(c.posterior);
        const int32_t sum = assign_multiplicities(positions.data(), static_cast<int32_t>(positions.size()), c.total);
        EXPECT_TRUE(proportional(positions, c.total, sum));
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            for (std::size_t t = 0; t < c.expected[i].size(); ++t)
                EXPECT_EQ(positions[i].multiplicity[t], c.expected[i][t]) << "position " << i << ", candidate " << t;
    }
}

TEST(Multiplicities, RandomPosteriorsGetOneScaleWithinTheTotal)
{
    std::mt19937 gen(909);
    for (int32_t round = 0; round < 300; ++round) {
        // Posteriors in sixteenths, at most 1 a position.
        std::vector<std::vector<double>> posterior(1 + gen() % 12);
        for (auto &position : posterior) {
            int32_t left = 16;
            const uint32_t count = gen() % 5;
            for (uint32_t c = 0; c < count && left > 0; ++c) {
                const int32_t sixteenths = 1 + static_cast<int32_t>(gen() % static_cast<uint32_t>(left));
                position.push_back(sixteenths / 16.0);
                left -= sixteenths;
            }
        }
        const auto total = static_cast<int32_t>(gen() % 60);
        std::vector<position_candidates> positions = positions_of(posterior);
        const int32_t sum = assign_multiplicities(positions.data(), static_cast<int32_t>(positions.size()), total);
        EXPECT_TRUE(proportional(positions, total, sum)) << "round " << round;
    }
}

TEST(Multiplicities, CostCountsTheConditionsOfEveryCandidate)
{
    std::vector<position_candidates> positions = positions_of({{0.5, 0.25}, {1.0}, {}});
    positions[0].multiplicity[0] = 3;
    positions[0].multiplicity[1] = 1;
    positions[1].multiplicity[0] = MAX_MULTIPLICITY;
    EXPECT_EQ(interpolation_cost(positions.data(), 3), 6 + 1 + MAX_MULTIPLICITY * (MAX_MULTIPLICITY + 1) / 2);
    EXPECT_EQ(interpolation_cost(positions.data(), 0), 0);
}
