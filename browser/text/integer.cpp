#include "browser/text/integer.h"

#include <QString>

#include "failure/failure.h"

namespace cheyuan {
namespace {

[[noreturn]] void NotAnInteger(QStringView text) {
    throw Failure(FormatMessage("'%s' is not a valid integer value", {text.toString().toStdString()}));
}

int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

}  // namespace

std::int32_t StrToInt(QStringView text) {
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && text[i] == u' ') ++i;  // spaces only: a tab is not skipped
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';

    bool hex = false;
    if (i < n && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
        hex = true;
        i += 1;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        hex = true;
        i += 2;
    }
    if (i >= n) NotAnInteger(text);  // no digit at all

    // Unsigned arithmetic throughout: the bounds are checked before any step could
    // overflow, and hexadecimal values wrap into the negative range by design.
    std::uint32_t value = 0;
    if (hex) {
        for (; i < n; ++i) {
            const int d = HexDigit(text[i].unicode());
            if (d < 0 || value > 0x0FFFFFFFu) NotAnInteger(text);
            value = (value << 4) | static_cast<std::uint32_t>(d);
        }
    } else {
        const std::uint32_t limit = negative ? 2147483648u : 2147483647u;
        for (; i < n; ++i) {
            const char16_t c = text[i].unicode();
            if (c < u'0' || c > u'9') NotAnInteger(text);
            const std::uint32_t d = c - u'0';
            if (value > (limit - d) / 10) NotAnInteger(text);
            value = value * 10 + d;
        }
    }
    if (negative) value = 0u - value;
    return static_cast<std::int32_t>(value);
}

}  // namespace cheyuan
