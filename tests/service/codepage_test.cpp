// Code page 936 as Windows has it: the codes glibc's CP936 leaves out, at the edges of
// each area, and the whole table against ICU's copy of the Windows table.
#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "service/codepage.h"

namespace cheyuan {
namespace {

// Uppercase two-digit byte codes, each followed by a space; the four-byte buffer holds exactly two
// digits, the space and the terminating NUL. Comparing these strings rather than raw bytes puts
// readable codes in failure messages.
std::string Hex(const std::string& bytes) {
    std::string out;
    char b[4];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02X ", c);
        out += b;
    }
    return out;
}

// The same for UTF-16 code units, four hex digits each, so a surrogate pair shows as two units.
std::string Units(const std::u16string& text) {
    std::string out;
    char b[8];
    for (char16_t c : text) {
        std::snprintf(b, sizeof b, "%04X ", static_cast<unsigned>(c));
        out += b;
    }
    return out;
}

// Each row is checked three ways: decoding the bytes, encoding the one character, and the bytes
// through UTF-8 and back.
TEST(Cp936Table, EdgesOfTheAreasGlibcLeavesOut) {
    const CodePage page("CP936");
    const struct {
        const char* name;
        std::string bytes;
        char16_t character;
    } rows[] = {
        {"euro 80", "\x80", 0x20AC},
        {"FF", "\xFF", 0xF8F5},
        {"first user-defined AAA1", "\xAA\xA1", 0xE000},
        {"end of row AAFE", "\xAA\xFE", 0xE05D},
        {"last of area 1 AFFE", "\xAF\xFE", 0xE233},
        {"first of area 2 F8A1", "\xF8\xA1", 0xE234},
        {"FEA1", "\xFE\xA1", 0xE468},
        {"last of area 2 FEFE", "\xFE\xFE", 0xE4C5},
        {"first of area 3 A140", "\xA1\x40", 0xE4C6},
        {"A17E before the gap", "\xA1\x7E", 0xE504},
        {"A180 after the gap", "\xA1\x80", 0xE505},
        {"A1A0", "\xA1\xA0", 0xE525},
        {"A740", "\xA7\x40", 0xE706},
        {"last of area 3 A7A0", "\xA7\xA0", 0xE765},
        {"first scattered A2AB", "\xA2\xAB", 0xE766},
        {"A8A0", "\xA8\xA0", 0xE7C6},
        {"A8BC", "\xA8\xBC", 0xE7C7},
        {"A8BF", "\xA8\xBF", 0xE7C8},
        {"A9FE", "\xA9\xFE", 0xE80F},
        {"D7FA", "\xD7\xFA", 0xE810},
        {"FE4F stays glibc's", "\xFE\x4F", 0xFA29},
        {"FE50", "\xFE\x50", 0xE815},
        {"FE7E", "\xFE\x7E", 0xE843},
        {"FE80", "\xFE\x80", 0xE844},
        {"last private-use FEA0", "\xFE\xA0", 0xE864},
        {"A9A4 stays glibc's", "\xA9\xA4", 0x2500},
        {"A1A1 stays glibc's", "\xA1\xA1", 0x3000},
    };
    for (const auto& row : rows) {
        // A one-unit string, since every character in these rows lies in the BMP.
        const std::u16string text(1, static_cast<char16_t>(row.character));
        EXPECT_EQ(Units(page.toUtf16(row.bytes)), Units(text)) << "decoding " << row.name;
        EXPECT_EQ(Hex(page.fromUtf16(text)), Hex(row.bytes)) << "encoding " << row.name;
        EXPECT_EQ(Hex(page.fromUtf8(page.toUtf8(row.bytes))), Hex(row.bytes)) << "UTF-8 both ways " << row.name;
    }
}

// Only decoding is checked per row. The single encoding check after the loop shows unmapped
// private-use characters becoming one '?' each, while a mapped one keeps its bytes.
TEST(Cp936Table, InvalidSequencesStayReplacementCharacters) {
    const CodePage page("CP936");
    const struct {
        const char* name;
        std::string bytes;
        std::u16string text;
    } rows[] = {
        // One byte is dropped for U+FFFD and what follows is read again.
        {"no trail byte 7F in an area", "\xAA\x7F" "a", u"\uFFFD\u007Fa"},
        {"no trail byte 7F in area 3", "\xA1\x7F", u"\uFFFD\u007F"},
        {"trail below 40", "\xF8\x20", u"\uFFFD "},
        {"lead of an area cut at the end", "a\xAA", u"a\uFFFD"},
        {"two user-defined codes in a row", "\xAA\xA1\xAA\xA2", u"\uE000\uE001"},
        {"user-defined between text", "\xD6\xD0\xFE\x50\xCE\xC4", u"中\uE815文"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Units(page.toUtf16(row.bytes)), Units(row.text)) << row.name;
    // Private-use characters beyond the table have no code.
    EXPECT_EQ(page.fromUtf16(u"\uE865\uF8F4\uE000"), "??\xAA\xA1");
}

// ICU's copy of the Windows table.
struct IcuCloser {
    // Lets a unique_ptr close an ICU converter when it goes out of scope.
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, IcuCloser>;

// When the ICU build lacks the converter, the failure code empties the pointer, so the tests can
// assert on it.
Converter OpenReference() {
    UErrorCode e = U_ZERO_ERROR;
    Converter c(ucnv_open("windows-936-2000", &e));
    if (U_FAILURE(e)) c.reset();
    return c;
}

// ucnv_reset clears state left on the shared converter by the previous call. The stop callback
// turns any invalid or unmappable input into a failure code, and so into nullopt, instead of a
// substitute.
std::optional<std::u16string> ReferenceDecode(UConverter* c, const std::string& bytes) {
    UErrorCode e = U_ZERO_ERROR;
    ucnv_reset(c);
    ucnv_setToUCallBack(c, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
    UChar out[8];
    // Eight units is ample for one or two input bytes.
    int32_t n = ucnv_toUChars(c, out, 8, bytes.data(), static_cast<int32_t>(bytes.size()), &e);
    if (U_FAILURE(e)) return std::nullopt;
    return std::u16string(reinterpret_cast<const char16_t*>(out), static_cast<std::size_t>(n));
}

// Same setup as ReferenceDecode with one UTF-16 unit in; nullopt where the table has no code for
// it.
std::optional<std::string> ReferenceEncode(UConverter* c, char16_t unit) {
    UErrorCode e = U_ZERO_ERROR;
    ucnv_reset(c);
    ucnv_setFromUCallBack(c, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
    char out[8];
    const UChar in = unit;
    int32_t n = ucnv_fromUChars(c, out, 8, &in, 1, &e);
    if (U_FAILURE(e)) return std::nullopt;
    return std::string(out, static_cast<std::size_t>(n));
}

// Checks all 256 single bytes, then every lead 0x81–0xFE with every trail 0x40–0xFE: 126 × 191 =
// 24066 two-byte codes. Only the first 20 differences are reported, so a wholesale mismatch does
// not flood the log; the final count still fails the test.
TEST(Cp936Table, EveryCodeDecodesAsTheWindowsTable) {
    Converter ref = OpenReference();
    ASSERT_TRUE(ref) << "ICU has no windows-936-2000 converter";
    const CodePage page("CP936");
    int differences = 0;
    auto check = [&](const std::string& bytes) {
        const std::u16string got = page.toUtf16(bytes);
        const std::optional<std::u16string> want = ReferenceDecode(ref.get(), bytes);
        // Where the table has no character, the code is an invalid sequence: it starts
        // with U+FFFD.
        const bool same = want ? got == *want : (!got.empty() && got[0] == 0xFFFD);
        if (!same && ++differences <= 20)
            ADD_FAILURE() << "code " << Hex(bytes) << "got " << Units(got) << " table "
                          << (want ? Units(*want) : std::string("(none)"));
    };
    for (int b = 0; b < 0x100; ++b) check(std::string(1, static_cast<char>(b)));
    for (int lead = 0x81; lead <= 0xFE; ++lead)
        for (int trail = 0x40; trail <= 0xFE; ++trail)
            check(std::string{static_cast<char>(lead), static_cast<char>(trail)});
    EXPECT_EQ(differences, 0);
}

// Every BMP code unit from U+0001 except the 2048 surrogates, 63487 in all, is encoded alone and
// compared with ICU's bytes.
TEST(Cp936Table, EveryCharacterEncodesAsTheWindowsTable) {
    Converter ref = OpenReference();
    ASSERT_TRUE(ref) << "ICU has no windows-936-2000 converter";
    const CodePage page("CP936");
    int differences = 0;
    for (char32_t u = 1; u < 0x10000; ++u) {
        if (u >= 0xD800 && u <= 0xDFFF) continue;  // surrogates: no character alone
        const char16_t unit = static_cast<char16_t>(u);
        const std::string got = page.fromUtf16(std::u16string_view(&unit, 1));
        std::optional<std::string> want = ReferenceEncode(ref.get(), unit);
        // ICU drops default-ignorable characters it cannot map (an empty result); the
        // code page's default character stands for them, as for every other missing one.
        if (!want || want->empty()) want = "?";
        // Same cap of 20 messages as the decoding test.
        if (got != *want && ++differences <= 20)
            ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(u) << " got " << Hex(got) << "table "
                          << Hex(*want);
    }
    EXPECT_EQ(differences, 0);
}

}  // namespace
}  // namespace cheyuan
