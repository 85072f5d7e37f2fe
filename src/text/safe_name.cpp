/*
 * Turns a stored name into one usable as a single directory entry. Both safe_file_name overloads
 * pass their buffer and limit to make_safe, which replaces or copies one character at a time and
 * puts in the fallback for names that cannot be used.
 */
#include "text/safe_name.h"

#include <climits>
#include <cstring>

#include "text/printable.h"

namespace vantor {

namespace {

// Writes the safe form of name[0..length) to out, which holds `room` bytes
// and a terminating zero; stops before a character that would not fit.
// Returns the bytes written.
size_t make_safe(char *out, size_t room, const uint8_t *name, size_t length)
{
    static const char hex[] = "0123456789ABCDEF";
    size_t n = 0;
    size_t i = 0;
    while (i < length) {
        const int32_t k = utf8_sequence_length(name + i, length - i);
        // The output size is settled before anything is written, so neither a character nor a %XX
        // is ever cut: with 2 bytes of room left, a 3-byte character ends the loop.
        const size_t need = k == 0 ? 3 : is_control_sequence(name + i, k) ? 1 : static_cast<size_t>(k);
        if (n + need > room)
            break;
        if (k == 0) {
            out[n++] = '%';
            out[n++] = hex[name[i] >> 4];
            out[n++] = hex[name[i] & 0x0F];
            ++i;
        } else if (is_control_sequence(name + i, k) || name[i] == '/' || name[i] == '\\') {
            out[n++] = '_';
            i += static_cast<size_t>(k);
        } else {
            memcpy(out + n, name + i, static_cast<size_t>(k));
            n += static_cast<size_t>(k);
            i += static_cast<size_t>(k);
        }
    }
    out[n] = 0;
    // The fallback is copied without regard to room, so room must be at least its length; the
    // callers pass 240 and NAME_MAX.
    if (n == 0 || strcmp(out, ".") == 0 || strcmp(out, "..") == 0) {
        memcpy(out, FALLBACK_FILE_NAME, strlen(FALLBACK_FILE_NAME) + 1);
        n = strlen(FALLBACK_FILE_NAME);
    }
    return n;
}

} // namespace

void safe_file_name(char out[SAFE_NAME_SIZE], const uint8_t *name, int32_t length)
{
    // A cut at 80 bytes may split a character, whose remaining bytes then become %XX. Even 80 such
    // bytes fill just the 240 available. A negative length counts as empty.
    const int32_t stored = length < 80 ? length : 80;
    make_safe(out, SAFE_NAME_SIZE - 1, name, static_cast<size_t>(stored > 0 ? stored : 0));
}

std::string safe_file_name(std::string_view name)
{
    char out[NAME_MAX + 1];
    const size_t n = make_safe(out, NAME_MAX, reinterpret_cast<const uint8_t *>(name.data()), name.size());
    return std::string(out, n);
}

} // namespace vantor
