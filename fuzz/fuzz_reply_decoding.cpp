// Reply decoding and the payload text: the lenient Base64 decoder against a plain
// character-by-character reference of its rules, and the code page conversion, which must
// never fail and must agree with the byte-level notice test.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "browser/text/unicode_text.h"
#include "service/codepage.h"
#include "service/payload.h"

namespace {

int Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    if (c == '=') return 64;
    return -1;
}

// Groups of four kept characters ("=" is 64); a group gives its first byte, its second
// unless the third character is "=", its third unless the third or fourth is "=". An
// incomplete final group gives only the bytes its characters cover.
std::string ReferenceDecode(std::string_view bytes) {
    std::string out;
    int group[4];
    int count = 0;
    auto flush = [&] {
        if (count >= 2) out += static_cast<char>((group[0] << 2) | (group[1] >> 4));
        if (count >= 3 && group[2] != 64) out += static_cast<char>((group[1] << 4) | (group[2] >> 2));
        if (count == 4 && group[2] != 64 && group[3] != 64) out += static_cast<char>((group[2] << 6) | group[3]);
        count = 0;
    };
    for (unsigned char c : bytes) {
        const int v = Value(c);
        if (v < 0) continue;
        group[count++] = v;
        if (count == 4) flush();
    }
    flush();
    return out;
}

bool IsAscii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view reply(reinterpret_cast<const char*>(data), size);

    // A reply of other characters goes through the code page first, as the rule says.
    const std::string decoded = cheyuan::DecodeReply(reply);
    const std::string expected =
        ReferenceDecode(IsAscii(reply) ? std::string(reply) : cheyuan::CodePage::Local().fromUtf8(reply));
    FUZZ_CHECK(decoded == expected, "reply " + cheyuan::fuzz::Escaped(reply) + "\ndecoded  " +
                                        cheyuan::fuzz::Escaped(decoded) + "\nexpected " +
                                        cheyuan::fuzz::Escaped(expected));

    // The input itself as a decoded payload: any bytes read as text in the code page.
    const QString text = cheyuan::PayloadText(reply);
    // The command-line client's text, made without Qt, is the same text.
    FUZZ_CHECK(cheyuan::PayloadUtf8(reply) == text.toStdString(),
               "UTF-8 payload text differs: " + cheyuan::fuzz::Escaped(reply));
    if (IsAscii(reply)) {
        FUZZ_CHECK(text == QString::fromLatin1(reply.data(), qsizetype(reply.size())),
                   "ASCII changed: " + cheyuan::fuzz::Escaped(reply));
    }
    // With an ASCII first character the character and byte notice tests agree.
    if (!reply.empty() && static_cast<unsigned char>(reply[0]) < 0x80) {
        FUZZ_CHECK(cheyuan::IsNotice(text) == cheyuan::IsNoticeBytes(reply),
                   "notice tests differ: " + cheyuan::fuzz::Escaped(reply));
    }
    return 0;
}
