/*
 * Computes SHA-256 through Nettle and reads listings of expected digests. sha256_hex is the
 * one-call form of sha256_stream, which takes parts in order and then gives the hex text.
 * parse_sha256_listing splits the text into lines and leaves the digest, separator and name to
 * parse_line, which lowercases digests so they compare directly with computed ones.
 */
#include "digest/sha256.h"

#include <nettle/sha2.h>

namespace vantor {

namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// One line without its newline; false when it is no line of the format.
bool parse_line(std::string line, sha256_line *out)
{
    const bool escaped = !line.empty() && line[0] == '\\';
    if (escaped)
        line.erase(0, 1);
    // The length test comes first because the later tests index past the digest. The shortest line
    // accepted has 67 characters: 64 digits, two separators and a name of one.
    if (line.size() < SHA256_HEX_DIGITS + 3 || !is_sha256_hex(line.substr(0, SHA256_HEX_DIGITS)) ||
        line[SHA256_HEX_DIGITS] != ' ' || (line[SHA256_HEX_DIGITS + 1] != ' ' && line[SHA256_HEX_DIGITS + 1] != '*'))
        return false;
    out->hex = lowercase_hex(line.substr(0, SHA256_HEX_DIGITS));
    const std::string name = line.substr(SHA256_HEX_DIGITS + 2);
    if (!escaped) {
        out->name = name;
        return true;
    }
    out->name.clear();
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '\\') {
            out->name += name[i];
            continue;
        }
        // Steps to the character after the backslash; a name that ends in a lone backslash is
        // rejected.
        if (++i == name.size())
            return false;
        switch (name[i]) {
        case '\\': out->name += '\\'; break;
        case 'n': out->name += '\n'; break;
        case 'r': out->name += '\r'; break;
        default: return false;
        }
    }
    return true;
}

} // namespace

namespace {

std::string digest_hex(const uint8_t *digest)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(SHA256_HEX_DIGITS);
    for (size_t i = 0; i < SHA256_DIGEST_SIZE; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 0x0F];
    }
    return hex;
}

} // namespace

std::string sha256_hex(const uint8_t *data, size_t size)
{
    sha256_stream digest;
    digest.update(data, size);
    return digest.hex();
}

struct sha256_stream::context {
    sha256_ctx state;
};

sha256_stream::sha256_stream() : context_(std::make_unique<context>()) { sha256_init(&context_->state); }

// Defined here, where context is complete, because unique_ptr needs the full type to delete it.
sha256_stream::~sha256_stream() = default;

void sha256_stream::update(const uint8_t *data, size_t size)
{
    if (size > 0)
        sha256_update(&context_->state, size, data);
}

std::string sha256_stream::hex()
{
    uint8_t digest[SHA256_DIGEST_SIZE];
    // Nettle resets the state after giving the digest, so a second call would return the digest of
    // empty input.
    sha256_digest(&context_->state, SHA256_DIGEST_SIZE, digest);
    return digest_hex(digest);
}

bool is_sha256_hex(const std::string &text)
{
    if (text.size() != SHA256_HEX_DIGITS)
        return false;
    for (const char c : text)
        if (!is_hex_digit(c))
            return false;
    return true;
}

std::string lowercase_hex(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

size_t parse_sha256_listing(const std::string &text, std::vector<sha256_line> *lines)
{
    lines->clear();
    size_t number = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        // For a last line without a newline this lands past the end of the text, which ends the
        // loop.
        start = end + 1;
        // Counted before blank lines and comments are skipped, so the number returned matches the
        // line in the listing.
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        sha256_line entry;
        if (!parse_line(line, &entry))
            return number;
        lines->push_back(entry);
    }
    return 0;
}

} // namespace vantor
