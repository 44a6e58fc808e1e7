// The integer conversion against a plain reference form of its rule: the same value for
// every text it accepts and the same failure message for every text it refuses.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "browser/text/integer.h"
#include "fuzz/fuzz_check.h"
#include "failure/failure.h"

namespace {

// Spaces, one sign, then decimal (magnitude up to 2^31 - 1, or 2^31 with "-") or
// hexadecimal after $, x, X, 0x or 0X (up to 32 bits, read as two's complement, then
// negated by "-"); digits to the end of the text.
std::optional<std::int32_t> Reference(const QString& text) {
    int i = 0;
    const int n = int(text.size());
    while (i < n && text[i] == u' ') ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    int base = 10;
    if (i < n && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    if (i == n) return std::nullopt;
    unsigned __int128 value = 0;
    for (; i < n; ++i) {
        const char16_t c = text[i].unicode();
        int digit = -1;
        if (c >= u'0' && c <= u'9') digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f') digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F') digit = c - u'A' + 10;
        if (digit < 0) return std::nullopt;
        value = value * unsigned(base) + unsigned(digit);
        if (value > 0xFFFFFFFFu) return std::nullopt;  // also stops growth on long texts
    }
    if (base == 16) {
        const auto bits = static_cast<std::uint32_t>(value);
        return static_cast<std::int32_t>(negative ? 0u - bits : bits);
    }
    const std::int64_t v = static_cast<std::int64_t>(value);
    if (negative ? v > 2147483648LL : v > 2147483647LL) return std::nullopt;
    return static_cast<std::int32_t>(negative ? -v : v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Mostly short texts of the characters that matter, read as Latin-1 so every byte is
    // one character; a leading 0xFF byte switches to UTF-8 for wider characters.
    QString text;
    if (size > 0 && data[0] == 0xFF)
        text = QString::fromUtf8(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    else
        text = QString::fromLatin1(reinterpret_cast<const char*>(data), qsizetype(size));

    const std::optional<std::int32_t> expected = Reference(text);
    const std::string shown = text.toStdString();
    try {
        const std::int32_t got = cheyuan::StrToInt(text);
        FUZZ_CHECK(expected.has_value(), "accepted '" + shown + "' as " + std::to_string(got));
        FUZZ_CHECK(got == *expected, "'" + shown + "' gave " + std::to_string(got) + ", expected " +
                                         std::to_string(*expected));
    } catch (const cheyuan::Failure& failure) {
        FUZZ_CHECK(!expected.has_value(), "refused '" + shown + "', expected " + std::to_string(expected.value_or(0)));
        const std::string message = "'" + shown + "' is not a valid integer value";
        FUZZ_CHECK(failure.message() == message, "message: " + failure.message());
    }
    return 0;
}
