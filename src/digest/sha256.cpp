#include "digest/sha256.h"

#include <openssl/evp.h>
#include <stdexcept>

namespace vantor {

namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// One line without its newline; false when it is no line of the format.
bool parse_line(std::string line, sha256_line *out)
{
    const bool escaped = !line.empty() && line[0] == '\\';
    if (escaped)
        line.erase(0, 1);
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

std::string digest_hex(const unsigned char *digest, unsigned int length)
{
    if (length * 2 != SHA256_HEX_DIGITS)
        throw std::runtime_error("SHA-256: libcrypto failed");
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(SHA256_HEX_DIGITS);
    for (unsigned int i = 0; i < length; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 0x0F];
    }
    return hex;
}

} // namespace

std::string sha256_hex(const uint8_t *data, size_t size)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256: libcrypto failed");
    return digest_hex(digest, length);
}

sha256_stream::sha256_stream() : context_(EVP_MD_CTX_new())
{
    if (!context_ || EVP_DigestInit_ex(static_cast<EVP_MD_CTX *>(context_), EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(static_cast<EVP_MD_CTX *>(context_));
        throw std::runtime_error("SHA-256: libcrypto failed");
    }
}

sha256_stream::~sha256_stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX *>(context_)); }

void sha256_stream::update(const uint8_t *data, size_t size)
{
    if (size > 0 && EVP_DigestUpdate(static_cast<EVP_MD_CTX *>(context_), data, size) != 1)
        throw std::runtime_error("SHA-256: libcrypto failed");
}

std::string sha256_stream::hex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX *>(context_), digest, &length) != 1)
        throw std::runtime_error("SHA-256: libcrypto failed");
    return digest_hex(digest, length);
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
        start = end + 1;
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
