#include "service/integer.h"

#include <string>

#include "failure/failure.h"

namespace cheyuan {
namespace {

[[noreturn]] void NotAnInteger(std::string_view text) {
    throw Failure(FormatMessage("'%s' is not a valid integer value", {std::string(text)}));
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Every character that may take part is ASCII, and no byte of a UTF-8 multi-byte
// character is: any other character makes the text no integer, whichever its width.
std::int32_t StrToInt(std::string_view text) {
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n && text[i] == ' ') ++i;  // spaces only: a tab is not skipped
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';

    bool hex = false;
    if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        hex = true;
        i += 1;
    } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    if (i >= n) NotAnInteger(text);  // no digit at all

    // Unsigned arithmetic throughout: the bounds are checked before any step could
    // overflow, and hexadecimal values wrap into the negative range by design.
    std::uint32_t value = 0;
    if (hex) {
        for (; i < n; ++i) {
            const int d = HexDigit(text[i]);
            if (d < 0 || value > 0x0FFFFFFFu) NotAnInteger(text);
            value = (value << 4) | static_cast<std::uint32_t>(d);
        }
    } else {
        const std::uint32_t limit = negative ? 2147483648u : 2147483647u;
        for (; i < n; ++i) {
            const char c = text[i];
            if (c < '0' || c > '9') NotAnInteger(text);
            const std::uint32_t d = static_cast<std::uint32_t>(c - '0');
            if (value > (limit - d) / 10) NotAnInteger(text);
            value = value * 10 + d;
        }
    }
    if (negative) value = 0u - value;
    return static_cast<std::int32_t>(value);
}

}  // namespace cheyuan
