// SHA-256 of a recovered file (through Nettle), and the digests that a
// listing in sha256sum's format gives for file names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vantor {

inline constexpr size_t SHA256_HEX_DIGITS = 64;

// The digest of data[0..size) as 64 lowercase hex digits.
std::string sha256_hex(const uint8_t *data, size_t size);

// A SHA-256 of data given in parts, in order.
class sha256_stream {
public:
    sha256_stream();
    ~sha256_stream();
    sha256_stream(const sha256_stream &) = delete;
    sha256_stream &operator=(const sha256_stream &) = delete;
    void update(const uint8_t *data, size_t size);
    // The digest of all the parts as 64 lowercase hex digits; call once.
    std::string hex();

private:
    struct context;
    std::unique_ptr<context> context_;
};

// Whether text is exactly 64 hex digits, of either case.
bool is_sha256_hex(const std::string &text);

// text with A-F as a-f.
std::string lowercase_hex(std::string text);

struct sha256_line {
    std::string hex;  // lowercase
    std::string name; // unescaped
};

// Reads a listing in sha256sum's format: lines "HEX  NAME" or "HEX *NAME";
// a line that begins with a backslash has its name escaped ("\\\\" a
// backslash, "\\n" a newline, "\\r" a carriage return). Blank lines and lines
// that begin with '#' are skipped, and a line's final carriage return is
// dropped. Returns 0, or the 1-based number of the first line that is none
// of these.
size_t parse_sha256_listing(const std::string &text, std::vector<sha256_line> *lines);

} // namespace vantor
