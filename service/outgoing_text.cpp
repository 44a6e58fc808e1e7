/*
 * Walks UTF-8 text one character at a time, decoding each well-formed sequence to its code point
 * and testing it against the XML 1.0 character set. The first bad sequence or forbidden character
 * ends the walk with a Failure giving its 1-based byte position.
 */
#include "service/outgoing_text.h"

#include <cstdio>

#include "failure/failure.h"

namespace cheyuan {
namespace {

// Length of the well-formed UTF-8 sequence at p (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0.
std::size_t SequenceLength(const unsigned char* p, std::size_t left, char32_t& cp) {
    const unsigned char b = p[0];
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    std::size_t n;
    // Only the second byte's range narrows: E0 needs A0 and up (no overlong form), ED at most 9F
    // (no surrogates), F0 needs 90 and up, F4 at most 8F (nothing past U+10FFFF).
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
        cp = b & 0x1Fu;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        cp = b & 0x0Fu;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        cp = b & 0x07u;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the text is rejected before any continuation byte is
    // read.
    if (left < n) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        const unsigned char c = p[i];
        if (c < (i == 1 ? lo : 0x80) || c > (i == 1 ? hi : 0xBF)) return 0;
        cp = cp << 6 | (c & 0x3Fu);
    }
    return n;
}

bool IsXmlChar(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

}  // namespace

void CheckOutgoingText(std::string_view utf8, std::string_view what) {
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    for (std::size_t at = 0; at < utf8.size();) {
        char32_t cp = 0;
        const std::size_t n = SequenceLength(p + at, utf8.size() - at, cp);
        char where[96];
        if (n == 0) {
            // For example, a lone 0xFF as the first byte reads "byte 1 (0xFF) is not valid UTF-8".
            std::snprintf(where, sizeof where, "byte %zu (0x%02X) is not valid UTF-8", at + 1, p[at]);
            throw Failure("Cannot send the text of " + std::string(what) + ": " + where);
        }
        if (!IsXmlChar(cp)) {
            std::snprintf(where, sizeof where, "character U+%04X at byte %zu has no form in XML", static_cast<unsigned>(cp),
                          at + 1);
            throw Failure("Cannot send the text of " + std::string(what) + ": " + where);
        }
        at += n;
    }
}

}  // namespace cheyuan
