#include "text/safe_name.h"

#include <cstring>

#include "text/printable.h"

namespace vantor {

void safe_file_name(char out[SAFE_NAME_SIZE], const uint8_t *name, int32_t length)
{
    static const char hex[] = "0123456789ABCDEF";
    const int32_t stored = length < 80 ? length : 80;
    size_t n = 0;
    int32_t i = 0;
    while (i < stored) {
        const int32_t k = utf8_sequence_length(name + i, static_cast<size_t>(stored - i));
        if (k == 0) {
            out[n++] = '%';
            out[n++] = hex[name[i] >> 4];
            out[n++] = hex[name[i] & 0x0F];
            ++i;
        } else if (is_control_sequence(name + i, k) || name[i] == '/' || name[i] == '\\') {
            out[n++] = '_';
            i += k;
        } else {
            memcpy(out + n, name + i, static_cast<size_t>(k));
            n += static_cast<size_t>(k);
            i += k;
        }
    }
    out[n] = 0;
    if (n == 0 || strcmp(out, ".") == 0 || strcmp(out, "..") == 0) {
        memcpy(out, FALLBACK_FILE_NAME, strlen(FALLBACK_FILE_NAME) + 1);
    }
}

} // namespace vantor
