/*
 * Builds encoding fixtures: Gbk and Utf8FromGbk convert between UTF-8 and code page 936 with one
 * iconv call each, and Base64 encodes bytes with the standard alphabet and '=' padding.
 */
#include "tests/support/gbk.h"

#include <iconv.h>

#include <stdexcept>

namespace cheyuan::testing {
namespace {

std::string Convert(const char* to, const char* from, std::string_view text) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error(std::string("iconv cannot convert ") + from + " to " + to);
    // Output room is twice the input plus four bytes; if iconv runs out of room or meets an
    // unmappable or malformed sequence it returns -1 and the function throws.
    std::string out(text.size() * 2 + 4, '\0');
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size(), outLeft = out.size();
    char* o = out.data();
    const size_t rc = iconv(cd, &in, &inLeft, &o, &outLeft);
    // Closed before the result is checked so the descriptor is released on the throwing path too.
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1))
        throw std::runtime_error(std::string("fixture not convertible from ") + from + ": " + std::string(text));
    out.resize(out.size() - outLeft);
    return out;
}

}  // namespace

std::string Gbk(std::string_view utf8) { return Convert("CP936", "UTF-8", utf8); }
std::string Utf8FromGbk(std::string_view gbk) { return Convert("UTF-8", "CP936", gbk); }

std::string Base64(std::string_view bytes) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // A one- or two-byte tail is padded with '=': "M" gives "TQ==" and "Ma" gives "TWE=".
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        unsigned v = (unsigned char)bytes[i] << 16;
        if (rest == 2) v |= (unsigned char)bytes[i + 1] << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace cheyuan::testing
