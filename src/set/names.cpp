/*
 * Builds the stored names of a set's members, parses them back, and makes new set identities.
 * Printing and parsing mirror each other: prefix, identity, a role letter, then zero-padded "NofM"
 * numbers. The parser walks the text with one offset, which each small reader moves past what it
 * matched, and accepts a name only when the offset ends exactly at the end of the text.
 */
#include "set/names.h"

#include "text/printable.h"

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <sys/random.h>

namespace vantor {

namespace {

// The format strings in member_stored_name spell this prefix out again, so they must change
// together with it.
constexpr std::string_view PREFIX = "vset1-";

// Reads exactly `width` decimal digits at text[*at].
bool read_number(std::string_view text, size_t *at, size_t width, uint64_t *value)
{
    // *at must not lie past the end, or this subtraction would wrap. *at and *value change only on
    // success.
    if (text.size() - *at < width)
        return false;
    // Callers ask for at most 10 digits, and even 19 would fit in 64 bits, so the sum needs no
    // overflow check.
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) {
        const char c = text[*at + i];
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    *at += width;
    *value = v;
    return true;
}

bool read_literal(std::string_view text, size_t *at, std::string_view literal)
{
    // substr stops at the end of the text, so a tail that is too short simply compares unequal.
    if (text.substr(*at, literal.size()) != literal)
        return false;
    *at += literal.size();
    return true;
}

// "NofM" with both numbers `width` digits and N < M.
bool read_of(std::string_view text, size_t *at, size_t width, uint64_t *n, uint64_t *m)
{
    // N < M also rules out a count of 0. After a failure *at may already have moved, so the caller
    // must give up on the text.
    return read_number(text, at, width, n) && read_literal(text, at, "of") && read_number(text, at, width, m) &&
           *n < *m;
}

} // namespace

bool is_set_id(std::string_view text)
{
    if (text.size() != SET_ID_DIGITS)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// The widths are minimums to snprintf but exact to parse_member_name, so index and count must fit
// 10 digits (6 for a manifest) and the sub numbers 3. A data name with index 2 and count 5 ends in
// "-d0000000002of0000000005".
std::string member_stored_name(const member_name &name)
{
    char text[96];
    const auto index = static_cast<unsigned long long>(name.index);
    const auto count = static_cast<unsigned long long>(name.count);
    switch (name.role) {
    case member_role::data:
        snprintf(text, sizeof text, "vset1-%s-d%010lluof%010llu", name.set.c_str(), index, count);
        break;
    case member_role::parity:
        snprintf(text, sizeof text, "vset1-%s-p%010lluof%010llu-%03uof%03u", name.set.c_str(), index, count, name.sub,
                 name.sub_count);
        break;
    case member_role::manifest:
        snprintf(text, sizeof text, "vset1-%s-m%06lluof%06llu-%03uof%03u", name.set.c_str(), index, count, name.sub,
                 name.sub_count);
        break;
    }
    return text;
}

std::optional<member_name> parse_member_name(std::string_view stored)
{
    size_t at = 0;
    // The 2 covers the dash and the role letter, which keeps stored[at] and stored[at + 1] below
    // in bounds.
    if (!read_literal(stored, &at, PREFIX) || stored.size() < at + SET_ID_DIGITS + 2)
        return std::nullopt;
    member_name name;
    name.set = std::string(stored.substr(at, SET_ID_DIGITS));
    if (!is_set_id(name.set))
        return std::nullopt;
    at += SET_ID_DIGITS;
    if (stored[at] != '-')
        return std::nullopt;
    const char role = stored[at + 1];
    at += 2;
    uint64_t sub = 0;
    uint64_t sub_count = 0;
    bool ok = false;
    switch (role) {
    case 'd':
        name.role = member_role::data;
        ok = read_of(stored, &at, 10, &name.index, &name.count);
        break;
    case 'p':
        name.role = member_role::parity;
        ok = read_of(stored, &at, 10, &name.index, &name.count) && read_literal(stored, &at, "-") &&
             read_of(stored, &at, 3, &sub, &sub_count);
        break;
    case 'm':
        name.role = member_role::manifest;
        ok = read_of(stored, &at, 6, &name.index, &name.count) && read_literal(stored, &at, "-") &&
             read_of(stored, &at, 3, &sub, &sub_count);
        break;
    default: return std::nullopt;
    }
    if (!ok || at != stored.size())
        return std::nullopt;
    // A data name has no sub part and gets 0 for both; the others have three digits each, so the
    // casts lose nothing.
    name.sub = static_cast<uint32_t>(sub);
    name.sub_count = static_cast<uint32_t>(sub_count);
    return name;
}

std::string new_set_id()
{
    unsigned char bytes[SET_ID_DIGITS / 2];
    size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom can be interrupted by a signal or give fewer bytes than asked, so each turn
        // asks for the rest only.
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("cannot read the system's random source");
        got += static_cast<size_t>(n);
    }
    // The length is passed along because a random byte may be 0.
    return hex_of(std::string_view(reinterpret_cast<const char *>(bytes), sizeof bytes));
}

} // namespace vantor
