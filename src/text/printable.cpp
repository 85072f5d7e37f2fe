/*
 * Checks text one UTF-8 sequence at a time and escapes what must not reach a terminal. printable
 * asks utf8_sequence_length for the next sequence and passes only valid ones to
 * is_control_sequence, which relies on that. hex_of stands apart and converts every byte.
 */
#include "text/printable.h"

namespace vantor {

int32_t utf8_sequence_length(const uint8_t *text, size_t length)
{
    if (length == 0)
        return 0;
    const uint8_t lead = text[0];
    if (lead < 0x80)
        return 1;
    // The range the second byte must lie in narrows for a few lead bytes:
    // E0 and F0 would otherwise allow overlong forms, ED surrogates, F4
    // values beyond U+10FFFF.
    int32_t need = 0;
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    // Leads that match no branch are refused: 80 to BF are continuation bytes, C0 and C1 could
    // only begin overlong forms, and F5 upward would exceed U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // The length is tested first, so text[1] and the later bytes are read only when present; E2 82
    // at the end of the text gives 0.
    if (length < static_cast<size_t>(need) || text[1] < low || text[1] > high)
        return 0;
    for (int32_t i = 2; i < need; ++i)
        if (text[i] < 0x80 || text[i] > 0xBF)
            return 0;
    return need;
}

bool is_control_sequence(const uint8_t *text, int32_t length)
{
    if (length == 1)
        return text[0] < 0x20 || text[0] == 0x7F;
    // No lower bound is needed, since the second byte of a valid sequence is at least 0x80.
    return length == 2 && text[0] == 0xC2 && text[1] <= 0x9F;
}

std::string printable(std::string_view bytes)
{
    static const char hex[] = "0123456789abcdef";
    const auto *text = reinterpret_cast<const uint8_t *>(bytes.data());
    const size_t length = bytes.size();
    std::string out;
    out.reserve(length);
    size_t i = 0;
    while (i < length) {
        const int32_t n = utf8_sequence_length(text + i, length - i);
        // An invalid byte is escaped alone and the scan resumes at the next: C3 28 becomes \xc3
        // followed by "(". A control is escaped whole, so C2 85 becomes \xc2\x85.
        const size_t escaped = n == 0 ? 1 : is_control_sequence(text + i, n) ? static_cast<size_t>(n) : 0;
        if (escaped == 0) {
            out.append(bytes.substr(i, static_cast<size_t>(n)));
            i += static_cast<size_t>(n);
            continue;
        }
        for (size_t k = 0; k < escaped; ++k, ++i) {
            out += "\\x";
            out += hex[text[i] >> 4];
            out += hex[text[i] & 0x0F];
        }
    }
    return out;
}

std::string hex_of(std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * bytes.size());
    for (const char c : bytes) {
        // char may be signed; without the cast a byte from 0x80 up could give a negative index.
        hex += digits[static_cast<uint8_t>(c) >> 4];
        hex += digits[static_cast<uint8_t>(c) & 0x0F];
    }
    return hex;
}

} // namespace vantor
