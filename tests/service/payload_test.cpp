/*
 * Tests turning a service reply into text. DecodeReply and DecodeReplyInPlace take base64 text,
 * with line breaks, stray or non-ASCII characters, back to bytes. PayloadText and PayloadUtf8 read
 * those bytes in the configured code page, and IsNotice and IsNoticeBytes spot a reply whose
 * second character is a bar. CodePage is checked for unknown names and for encoding missing
 * characters. Qt's base64 encoder is the reference, and bytes are compared as hex. CodePageEnv
 * clears CHEYUAN_CODEPAGE for each test and restores it after, so the default page applies unless
 * a test sets one.
 */
#include "service/payload.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "browser/text/unicode_text.h"
#include "service/codepage.h"
#include "failure/failure.h"

namespace cheyuan {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// Lowercase hex with a space after each byte, used only to make failure messages readable.
std::string Hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
        out += ' ';
    }
    return out;
}

// Every byte value once, in order, so decoding must reproduce each of them.
std::string AllByteValues() {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    return bytes;
}

// Appends the break after every chunk, the last included. 256 bytes encode to 344 characters,
// which at width 76 make five lines, the last of 40.
std::string WithLineBreaks(const std::string& base64, std::size_t width, std::string_view brk) {
    std::string out;
    for (std::size_t i = 0; i < base64.size(); i += width) {
        out += base64.substr(i, width);
        out += brk;
    }
    return out;
}

// Qt's encoder is the reference: standard alphabet, padded, no line breaks.
std::string Encoded(const std::string& bytes) {
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64().toStdString();
}

// Every test runs with the default code page unless it says otherwise.
class CodePageEnv : public ::testing::Test {
protected:
    // The old value is saved before unsetting so TearDown can restore it; the optional tells an
    // unset variable from one set to an empty string.
    void SetUp() override {
        if (const char* v = std::getenv("CHEYUAN_CODEPAGE")) saved_ = v;
        unsetenv("CHEYUAN_CODEPAGE");
    }
    void TearDown() override {
        if (saved_) setenv("CHEYUAN_CODEPAGE", saved_->c_str(), 1);
        else unsetenv("CHEYUAN_CODEPAGE");
    }
    std::optional<std::string> saved_;
};

using DecodeReplyTest = CodePageEnv;

// Each row is decoded twice, into a new string and over a copy of its own input, and both must
// give the expected bytes.
TEST_F(DecodeReplyTest, Table) {
    const std::string all = AllByteValues();
    const std::string allBase64 = Encoded(all);
    const struct {
        const char* name;
        std::string reply;  // UTF-8
        std::string bytes;
    } rows[] = {
        {"empty", "", ""},
        {"no_base64_character", " \r\n\t*!", ""},
        {"three_bytes", "TWFu", "Man"},
        {"two_pads_one_byte", "TQ==", "M"},
        {"one_pad_two_bytes", "TWE=", "Ma"},
        {"all_byte_values", allBase64, all},
        {"lines_of_76_crlf", WithLineBreaks(allBase64, 76, "\r\n"), all},
        {"lines_of_5_lf", WithLineBreaks(allBase64, 5, "\n"), all},
        {"garbage_inside_group", "T W\t*F~u", "Man"},
        {"control_byte_skipped", "TW\x7f" "Fu", "Man"},
        {"joined_padded_texts", "TQ==TWE=", "MMa"},
        {"pad_mid_text", "TWE=TWFu", "MaMan"},
        {"joined_with_break", "TQ==\r\nTQ==", "MM"},
        // Malformed tails decode what the characters present allow.
        {"tail_one_char", "TWFuT", "Man"},
        {"tail_two_chars", "TWFuTW", "ManM"},
        {"tail_three_chars", "TWFuTWF", "ManMa"},
        {"tail_three_with_pad", "TW=", "M"},
        {"pad_third_not_fourth", "TW=uTWFu", "MMan"},
        // "=" counts as 64 in the byte rules wherever it stands.
        {"pads_only", "====", "\x04"},
        // A non-ASCII character passes as its code page bytes: U+4E04 is 81 41 ("A").
        {"code_page_trail_byte_kept", "TW丄u", "M`."},
        {"unmappable_character_skipped", "TW😀Fu", "Man"},
    };
    for (const auto& row : rows) {
        const std::string got = DecodeReply(row.reply);
        EXPECT_EQ(got, row.bytes) << "row " << row.name << "\n got      " << Hex(got) << "\n expected "
                                  << Hex(row.bytes);
        const std::string inPlace = DecodeReplyInPlace(std::string(row.reply));
        EXPECT_EQ(inPlace, row.bytes) << "row (in place) " << row.name << "\n got      " << Hex(inPlace)
                                      << "\n expected " << Hex(row.bytes);
    }
}

// 300000 bytes encode to exactly 400000 characters with no padding; they are decoded both wrapped
// in 76-character CRLF lines and unwrapped.
TEST_F(DecodeReplyTest, LargeReplyMatchesReference) {
    // Long enough that the bulk loop, not the careful one, does nearly all the work.
    std::string bytes;
    for (std::uint32_t i = 0; i < 300000; ++i) bytes += static_cast<char>((i * 7919u) >> 3);
    EXPECT_EQ(DecodeReply(WithLineBreaks(Encoded(bytes), 76, "\r\n")), bytes);
    EXPECT_EQ(DecodeReplyInPlace(WithLineBreaks(Encoded(bytes), 76, "\r\n")), bytes);
    EXPECT_EQ(DecodeReplyInPlace(Encoded(bytes)), bytes);
}

// Every length and starting offset around the 32-character blocks of the fast path, with
// and without line breaks and a stray character at each position of a block: the block
// path and the per-group path must agree with a reference encoder.
TEST_F(DecodeReplyTest, BlockPathAgreesWithReferenceAtEveryBoundary) {
    // Lengths 0 to 300, each taken from a 600-byte pattern at an offset of the length modulo 7, so
    // lengths and starting bytes vary together; the largest needs 306 bytes.
    std::string all;
    for (int i = 0; i < 600; ++i) all += static_cast<char>((i * 167 + 13) & 0xFF);
    for (std::size_t len = 0; len <= 300; ++len) {
        const std::string bytes = all.substr(len % 7, len);
        const std::string b64 = Encoded(bytes);
        // ASSERT stops at the first disagreement, so one broken boundary is reported once rather
        // than for every later length.
        ASSERT_EQ(DecodeReply(b64), bytes) << "plain, length " << len;
        ASSERT_EQ(DecodeReply(WithLineBreaks(b64, 76, "\r\n")), bytes) << "wrapped, length " << len;
        // Decoding over its own input must give the same bytes at every boundary.
        ASSERT_EQ(DecodeReplyInPlace(std::string(b64)), bytes) << "in place, length " << len;
        ASSERT_EQ(DecodeReplyInPlace(WithLineBreaks(b64, 76, "\r\n")), bytes) << "in place wrapped, length " << len;
        // Stray characters are tried only when the base64 text exceeds 70 characters, from 52
        // input bytes on, so position 63 always lies inside it.
        if (b64.size() > 70) {
            for (std::size_t at : {std::size_t{1}, std::size_t{31}, std::size_t{32}, std::size_t{33}, std::size_t{63}}) {
                std::string stray = b64;
                stray.insert(at, 1, '*');
                ASSERT_EQ(DecodeReply(stray), bytes) << "stray at " << at << ", length " << len;
                ASSERT_EQ(DecodeReplyInPlace(std::string(stray)), bytes) << "in place, stray at " << at << ", length " << len;
            }
        }
    }
}

using PayloadTextTest = CodePageEnv;

// The rows fix the default page's decoding. NUL is kept, and 0x80 and 0xFF each map to one
// character. A bad or cut sequence gives U+FFFD, and the byte after it is read again.
TEST_F(PayloadTextTest, Table) {
    const struct {
        const char* name;
        std::string bytes;
        std::u16string text;
    } rows[] = {
        {"empty", "", u""},
        {"ascii", "a|b", u"a|b"},
        {"gbk_chinese", "\xD6\xD0\xCE\xC4", u"中文"},
        {"euro_sign", "\x80", u"€"},
        {"nul_kept", "a\0b"s, u"a\0b"s},
        {"ff_is_private_use", "a\xFF" "b", u"a\uF8F5b"},
        {"user_defined_area", "a\xAA\xA1" "b", u"a\uE000b"},
        {"invalid_trail_byte_read_again", "\x81\x20z", u"\uFFFD z"},
        {"cut_character_at_end", "a\xD6", u"a\uFFFD"},
        {"invalid_then_valid", "\x81\x7F\xD6\xD0", u"\uFFFD\u007F中"},
    };
    for (const auto& row : rows) {
        const QString got = PayloadText(row.bytes);
        const QString expected = QString::fromStdU16String(row.text);
        EXPECT_EQ(got, expected) << "row " << row.name << " got '" << got.toStdString() << "' expected '"
                                 << expected.toStdString() << "'";
        // The command-line client prints the same text without Qt.
        EXPECT_EQ(PayloadUtf8(row.bytes), expected.toStdString()) << "row " << row.name << " (UTF-8)";
    }
}

TEST_F(PayloadTextTest, DecodedReplyBecomesText) {
    const std::string gbk = "1|\xB2\xBB\xB4\xE6\xD4\xDA";  // 1|不存在
    const std::string decoded = DecodeReply(Encoded(gbk));
    EXPECT_EQ(decoded, gbk);
    EXPECT_EQ(PayloadText(decoded), u"1|不存在");
}

// The setting is read when text is made, not fixed at start, since the UTF-8 page takes effect at
// once. CheckLocal then rejects an unknown name with a Failure, and TearDown restores the
// variable.
TEST_F(PayloadTextTest, FollowsTheCodePageSetting) {
    setenv("CHEYUAN_CODEPAGE", "UTF-8", 1);
    EXPECT_EQ(PayloadText("\xE4\xB8\xAD"), u"中");
    setenv("CHEYUAN_CODEPAGE", "NO-SUCH-PAGE", 1);
    try {
        CodePage::CheckLocal();
        ADD_FAILURE() << "an unknown code page was accepted";
    } catch (const Failure& f) {
        EXPECT_EQ(f.message(), "Unknown code page 'NO-SUCH-PAGE' (CHEYUAN_CODEPAGE)");
    }
}

// Four threads each decode the same bytes 2000 times. The bytes hold an invalid sequence and a
// character cut at the end, so decoder state left between calls would change a result. Each thread
// counts in its own slot, so no counter is shared.
TEST_F(PayloadTextTest, ThreadsDoNotShareConversionState) {
    const std::string bytes = "\xD6\xD0\x81 a\xCE\xC4\xD6";
    const QString expected = QStringLiteral("中\uFFFD a文\uFFFD");
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i)
                if (PayloadText(bytes) != expected) ++mismatches[t];
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

// A notice is a reply whose second character is a bar; empty and one-character replies never are.
// The Latin-1 conversion gives one character per byte, so both checks see the same positions in
// these rows.
TEST(NoticeTest, SecondCharacterIsBar) {
    const struct {
        const char* name;
        std::string bytes;
        bool notice;
    } rows[] = {
        {"empty", "", false},
        {"one_bar", "|", false},
        {"one_char", "0", false},
        {"two_chars", "0|", true},
        {"notice_text", "0|no such item", true},
        {"bar_first", "|0", false},
        {"content", "ab||c", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(IsNoticeBytes(row.bytes), row.notice) << "row " << row.name << " (bytes)";
        EXPECT_EQ(IsNotice(QString::fromLatin1(row.bytes.data(), static_cast<qsizetype>(row.bytes.size()))),
                  row.notice)
            << "row " << row.name << " (text)";
    }
    // A double-byte first character: the text test sees "中" then "|", the byte test
    // sees the trail byte of "中".
    EXPECT_TRUE(IsNotice(u"中|"));
    EXPECT_FALSE(IsNoticeBytes("\xD6\xD0|"));
}

// The name is checked in the constructor, which throws Failure naming the environment variable in
// its message.
TEST(CodePageTest, UnknownNameFails) {
    try {
        CodePage page("XYZ");
        ADD_FAILURE() << "code page XYZ was accepted";
    } catch (const Failure& f) {
        EXPECT_EQ(f.message(), "Unknown code page 'XYZ' (CHEYUAN_CODEPAGE)");
    }
}

// Each unencodable character becomes one '?': a surrogate pair makes one, a lone surrogate of
// either kind makes one, and NUL is kept.
TEST(CodePageTest, EncodesWithQuestionMarkForMissingCharacters) {
    const CodePage page("CP936");
    const struct {
        const char* name;
        std::u16string text;
        std::string bytes;
    } rows[] = {
        {"ascii", u"abc", "abc"},
        {"chinese", u"中文", "\xD6\xD0\xCE\xC4"},
        {"nul", u"a\0b"s, "a\0b"s},
        {"missing_character", u"a😀b", "a?b"},
        {"lone_high_surrogate", u"a\xD83D" u"b", "a?b"},
        {"lone_high_surrogate_at_end", u"a\xD83D", "a?"},
        {"lone_low_surrogate", u"a\xDE00" u"b", "a?b"},
    };
    for (const auto& row : rows) {
        const std::string got = page.fromUtf16(row.text);
        EXPECT_EQ(got, row.bytes) << "row " << row.name << "\n got      " << Hex(got) << "\n expected "
                                  << Hex(row.bytes);
    }
}

// A broken UTF-8 sequence becomes one '?' and gives back the bytes after it, so the ASCII
// following a cut lead survives.
TEST(CodePageTest, FromUtf8) {
    const CodePage page("CP936");
    const struct {
        const char* name;
        std::string utf8;
        std::string bytes;
    } rows[] = {
        {"chinese", "中a", "\xD6\xD0" "a"},
        {"missing_character", "a😀b", "a?b"},
        {"malformed_does_not_swallow_ascii", "a\xE4" "AB", "a?AB"},
        {"cut_at_end", "a\xE4\xB8", "a?"},
        {"stray_continuation", "a\x80" "b", "a?b"},
    };
    for (const auto& row : rows) {
        const std::string got = page.fromUtf8(row.utf8);
        EXPECT_EQ(got, row.bytes) << "row " << row.name << "\n got      " << Hex(got) << "\n expected "
                                  << Hex(row.bytes);
    }
}

}  // namespace
}  // namespace cheyuan
