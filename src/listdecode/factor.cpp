// The Roth–Ruckenstein search. If f = f0 + x f1(x) is a root of Q(x, y),
// then f0 is a root of Q(0, y) and f1 a root of Q(x, x y + f0) / x^s, s
// the largest power of x dividing it; the search follows every root of
// Q(0, y) down to depth k, copying Q only where the path branches, and
// reports f when the remaining polynomial is divisible by y (the rest of f
// is zero).
#include "listdecode/factor.h"

#include <cstring>
#include <vector>

#include "listdecode/interpolate.h"
#include "listdecode/kernels.h"
#include "listdecode/prime_field.h"

namespace vantor::listdecode {

namespace {

struct search {
    int32_t k;
    factor_workspace *ws;
    int32_t open; // branch copies in use
    message_list *out;
    int32_t f[MAX_MESSAGE];
};

// The roots of Q(0, y), lowest first: their count.
template <int32_t P> [[nodiscard]] int32_t roots_at_zero(const bivariate &q, int32_t *roots)
{
    int32_t c[MAX_Y_DEGREE + 1];
    int32_t d = -1;
    for (int32_t l = 0; l <= q.y_degree; ++l) {
        c[l] = q.degree[l] >= 0 ? q.coef[l][0] : 0;
        if (c[l] != 0)
            d = l;
    }
    if (d <= 0)
        return 0;
    if (d == 1) {
        roots[0] = field_mul<P>(field_sub<P>(0, c[0]), field_inv<P>(c[1]));
        return 1;
    }
    int32_t count = 0;
    for (int32_t y = 0; y < P && count < d; ++y) {
        int32_t v = 0;
        for (int32_t l = d; l >= 0; --l)
            v = field_add<P>(field_mul<P>(v, y), c[l]);
        if (v == 0)
            roots[count++] = y;
    }
    return count;
}

// Column l times x^(l * raise), then Q divided by the largest power of x
// that divides it.
void raise_and_divide(bivariate *q, int32_t raise)
{
    const int32_t L = q->y_degree;
    int32_t s = -1;
    for (int32_t l = 0; l <= L; ++l) {
        if (q->degree[l] < 0)
            continue;
        int32_t low = 0;
        while (q->coef[l][low] == 0)
            ++low;
        if (s < 0 || low + l * raise < s)
            s = low + l * raise;
    }
    if (s < 0)
        return; // Q is zero
    for (int32_t l = 0; l <= L; ++l) {
        const int32_t d = q->degree[l];
        if (d < 0)
            continue;
        const int32_t by = l * raise - s; // by >= -(lowest power of column l)
        uint16_t *c = q->coef[l];
        if (by > 0) {
            memmove(c + by, c, sizeof(uint16_t) * static_cast<size_t>(d + 1));
            memset(c, 0, sizeof(uint16_t) * static_cast<size_t>(by));
        } else if (by < 0) {
            memmove(c, c - by, sizeof(uint16_t) * static_cast<size_t>(d + 1 + by));
            memset(c + d + 1 + by, 0, sizeof(uint16_t) * static_cast<size_t>(-by));
        }
        q->degree[l] = d + by;
    }
}

// Q = Q(x, x y + g) / x^s, s as large as divides it.
template <int32_t P> void shift_root(bivariate *q, int32_t g)
{
    const int32_t L = q->y_degree;
    // Taylor shift y -> y + g, column by column: a[j] += g a[j + 1] for
    // j from L - 1 down to s, for s = 0..L-1.
    for (int32_t s = 0; s < L; ++s)
        for (int32_t j = L - 1; j >= s; --j) {
            const int32_t top = q->degree[j + 1];
            if (top < 0)
                continue;
            row_combine<P>(q->coef[j], 1, q->coef[j + 1], static_cast<uint32_t>(g), top);
            q->degree[j] = top > q->degree[j] ? top : q->degree[j];
            trim(q, j);
        }
    // y -> x y multiplies column l by x^l; then divide by x^s.
    raise_and_divide(q, 1);
}

void emit(search *st, int32_t depth)
{
    message_list *out = st->out;
    int32_t f[MAX_MESSAGE];
    for (int32_t t = 0; t < st->k; ++t)
        f[t] = t <= depth ? st->f[t] : 0;
    for (int32_t t = 0; t < out->count; ++t)
        if (memcmp(out->f[t], f, sizeof(int32_t) * static_cast<size_t>(st->k)) == 0)
            return;
    if (out->count < MAX_LIST)
        memcpy(out->f[out->count++], f, sizeof(int32_t) * static_cast<size_t>(st->k));
}

// Q = Q / y.
void drop_column(bivariate *q)
{
    for (int32_t l = 0; l < q->y_degree; ++l) {
        memcpy(q->coef[l], q->coef[l + 1], sizeof q->coef[l]);
        q->degree[l] = q->degree[l + 1];
    }
    memset(q->coef[q->y_degree], 0, sizeof q->coef[q->y_degree]);
    q->degree[q->y_degree] = -1;
}

[[nodiscard]] bool is_zero(const bivariate &q)
{
    for (int32_t l = 0; l <= q.y_degree; ++l)
        if (q.degree[l] >= 0)
            return false;
    return true;
}

// Follows the roots of q for coefficients depth, depth + 1, ...: the last
// root of each node continues in q itself, the others in copies.
template <int32_t P> void follow(search *st, bivariate *q, int32_t depth)
{
    for (;;) {
        int32_t roots[P < MAX_Y_DEGREE + 1 ? P : MAX_Y_DEGREE + 1];
        const int32_t count = roots_at_zero<P>(*q, roots);
        bivariate *next = nullptr;
        for (int32_t r = 0; r < count; ++r) {
            const bool last = r == count - 1;
            bivariate *t = q;
            if (!last) {
                if (st->open > MAX_Y_DEGREE)
                    continue; // more branches than a list holds: not reached for y-degree <= MAX_Y_DEGREE
                t = &st->ws->branch[st->open++];
                copy(t, *q);
            }
            st->f[depth] = roots[r];
            shift_root<P>(t, roots[r]);
            bool go_on = true;
            if (t->degree[0] < 0) {
                emit(st, depth);
                drop_column(t);
                go_on = !is_zero(*t);
            }
            go_on = go_on && depth + 1 < st->k;
            if (last) {
                next = go_on ? t : nullptr;
            } else {
                if (go_on)
                    follow<P>(st, t, depth + 1);
                --st->open;
            }
        }
        if (next == nullptr)
            return;
        q = next;
        ++depth;
    }
}

} // namespace

template <int32_t P> int32_t roth_ruckenstein(bivariate *q, int32_t k, factor_workspace *ws, message_list *out)
{
    out->count = 0;
    search st{k, ws, 0, out, {}};
    if (is_zero(*q))
        return 0;
    raise_and_divide(q, 0);
    follow<P>(&st, q, 0);
    return out->count;
}

template <int32_t P> bool is_root(const bivariate &q, const int32_t *f, int32_t k)
{
    // sum over j of Q_j(x) f(x)^j, with f^j kept as it grows.
    int32_t top = 0;
    for (int32_t j = 0; j <= q.y_degree; ++j)
        top = q.degree[j] > top ? q.degree[j] : top;
    const size_t size = static_cast<size_t>(top) + static_cast<size_t>(q.y_degree) * static_cast<size_t>(k) + 1;
    std::vector<int32_t> sum(size, 0);
    std::vector<int32_t> power(size, 0);
    std::vector<int32_t> next(size, 0);
    power[0] = 1;
    int32_t power_degree = 0;
    for (int32_t j = 0; j <= q.y_degree; ++j) {
        for (int32_t i = 0; i <= q.degree[j]; ++i)
            for (int32_t t = 0; t <= power_degree; ++t) {
                const size_t at = static_cast<size_t>(i) + static_cast<size_t>(t);
                sum[at] = field_add<P>(sum[at], field_mul<P>(q.coef[j][i], power[static_cast<size_t>(t)]));
            }
        if (j == q.y_degree)
            break;
        std::fill(next.begin(), next.end(), 0);
        for (int32_t t = 0; t <= power_degree; ++t)
            for (int32_t u = 0; u < k; ++u) {
                const size_t at = static_cast<size_t>(t) + static_cast<size_t>(u);
                next[at] = field_add<P>(next[at], field_mul<P>(power[static_cast<size_t>(t)], f[u]));
            }
        power.swap(next);
        power_degree += k - 1;
    }
    for (const int32_t v : sum)
        if (v != 0)
            return false;
    return true;
}

#define VANTOR_LISTDECODE_FIELD(P)                                                                                     \
    template int32_t roth_ruckenstein<P>(bivariate *, int32_t, factor_workspace *, message_list *);                    \
    template bool is_root<P>(const bivariate &, const int32_t *, int32_t);
#include "listdecode/fields.inc"
#undef VANTOR_LISTDECODE_FIELD

} // namespace vantor::listdecode
