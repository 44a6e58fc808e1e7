/*
 * Tests how a search built from typed text matches entries of the form "code,name". A match needs
 * the text to be a substring of the code alone, a substring of the name (Latin case ignored), or a
 * contiguous run of the name's pinyin initials. For initials, punctuation in the typed text is
 * skipped and Latin letters and digits in the name stand for themselves. EntryIndex must agree
 * with EntrySearch entry by entry. Covers reports whether a later search can only narrow an
 * earlier one's matches. The pinyin table is checked against every ideograph code page 936 can
 * yield.
 */
#include "browser/text/entry_search.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "browser/text/pinyin_table.h"
#include "browser/text/unicode_text.h"
#include "service/codepage.h"

namespace cheyuan {
namespace {

QString Q(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

struct Row {
    const char* name;
    std::string_view text;
    std::string_view entry;
    bool matches;
};

// "4,阿" fails because code and name are searched apart and the comma belongs to neither.
// Polyphonic characters offer every initial: 重 takes c or z. An ideograph in the typed text ("阿s")
// turns initials off, so only substring matching is left. "5ptt" matches "5%葡萄糖" because the '%'
// in the name gives no initial.
const Row kRows[] = {
    {"code_prefix", "1100", "110004,阿司匹林", true},
    {"code_middle", "004", "110004,阿司匹林", true},
    {"code_and_name_apart", "4,阿", "110004,阿司匹林", false},
    {"name_substring", "司匹", "110004,阿司匹林", true},
    {"name_whole", "阿司匹林", "110004,阿司匹林", true},
    {"latin_case_lower", "vitamin b", "110999,Vitamin B6 片", true},
    {"latin_case_upper", "VITAMIN", "110999,Vitamin B6 片", true},
    {"initials", "aspl", "110004,阿司匹林", true},
    {"initials_upper_case", "ASPL", "110004,阿司匹林", true},
    {"initials_inside", "spl", "110004,阿司匹林", true},
    {"initials_not_contiguous", "apl", "110004,阿司匹林", false},
    {"initials_too_long", "asplx", "110004,阿司匹林", false},
    {"initials_skip_typed_punctuation", "a-s", "110004,阿司匹林", true},
    {"polyphonic_first_reading", "cl", "120001,重楼", true},
    {"polyphonic_second_reading", "zl", "120001,重楼", true},
    {"polyphonic_other_character", "espl", "110004,阿司匹林", true},
    {"polyphonic_no_reading_of_it", "xl", "120001,重楼", false},
    {"digits_and_initials", "5ptt", "110040,5%葡萄糖注射液", true},
    {"digit_alone_in_name", "5", "110040,5%葡萄糖注射液", true},
    {"full_width_digit_in_name", "5pt", "110041,５％葡萄糖", true},
    {"latin_letter_in_name_initials", "wssc", "110023,维生素C", true},
    {"latin_digit_initials", "wssb6", "110024,维生素B6", true},
    {"digit_does_not_match_letter", "ws5", "110024,维生素B6", false},
    {"initials_not_of_the_code", "11", "120001,重楼", false},
    {"ideograph_in_text_no_initials", "阿s", "110004,阿司匹林", false},
    {"punctuation_only_no_initials", "%", "110004,阿司匹林", false},
    {"punctuation_substring", "%", "110040,5%葡萄糖注射液", true},
    {"no_match", "xyz", "110004,阿司匹林", false},
    {"empty_text", "", "110004,阿司匹林", true},
    {"empty_text_empty_entry", "", "", true},
    {"short_entry_code", "abc", "abc,", true},
    {"short_entry_comma_not_searched", ",", "abc,", false},
};

TEST(EntrySearchTest, Table) {
    for (const Row& row : kRows) {
        const EntrySearch search(Q(row.text));
        EXPECT_EQ(search.Matches(Q(row.entry)), row.matches)
            << row.name << ": text '" << row.text << "', entry '" << row.entry << "'";
    }
}

TEST(EntrySearchTest, IndexAgreesWithSingleEntries) {
    EntryIndex index;
    for (const Row& row : kRows) index.Add(Q(row.entry));
    // Several rows share an entry, and the size still equals the row count, so Add keeps
    // duplicates. Index positions follow the order of the Add calls.
    ASSERT_EQ(index.size(), std::size(kRows));
    for (std::size_t i = 0; i < std::size(kRows); ++i) {
        const Row& row = kRows[i];
        EXPECT_EQ(index.Matches(i, EntrySearch(Q(row.text))), row.matches) << row.name;
    }
}

TEST(EntrySearchTest, CoversOnlyWhenEveryLaterMatchWasAMatchBefore) {
    struct Cover {
        const char* name;
        std::string_view before, after;
        bool covers;
    };
    // Adding characters to the end narrows the matches. Changing the case, or adding a letter
    // after punctuation, is not treated as narrowing.
    const Cover rows[] = {
        {"empty_covers_all", "", "x", true},
        {"letter_added", "a", "as", true},
        {"letter_removed", "as", "a", false},
        {"other_text", "ab", "ac", false},
        {"ideograph_added", "a", "a阿", true},
        {"initials_start_after_punctuation", "%", "%a", false},
        {"case_changed", "a", "A", false},
    };
    for (const Cover& row : rows)
        EXPECT_EQ(EntrySearch(Q(row.before)).Covers(EntrySearch(Q(row.after))), row.covers) << row.name;
}

// The table must serve every ideograph the program can receive: decode every two-byte
// sequence of code page 936 with the program's own converter.
TEST(PinyinTableTest, CoversTheIdeographsOfCodePage936) {
    const CodePage gbk("CP936");
    int ideographs = 0;
    std::string withoutReading;
    // These loops visit every lead byte 0x81–0xFE with every trail byte 0x40–0xFE.
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            const char bytes[] = {char(lead), char(trail)};
            const QString text = ToUnicode(gbk, std::string_view(bytes, 2));
            // Byte pairs that do not decode to exactly one UTF-16 unit are skipped.
            if (text.size() != 1) continue;
            const char16_t c = text[0].unicode();
            // The accepted range is the basic CJK block, the compatibility ideographs, or U+3007
            // (〇).
            const bool ideograph = (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || c == 0x3007;
            if (!ideograph) continue;
            ++ideographs;
            EXPECT_TRUE(IsCodePageIdeograph(c)) << std::hex << int(c);
            if (!PinyinInitials(c)) withoutReading += text.toStdString();
        }
    }
    EXPECT_GE(ideographs, 20900);
    // The dictionary has no reading for a few rare characters (Japanese unit characters
    // and compatibility ideographs); no common one may be missing.
    EXPECT_LE(withoutReading.size() / 3, 16u) << withoutReading;
    for (const char* common : {"阿", "司", "匹", "林", "药", "片", "注", "射", "液", "〇", "郎"})
        EXPECT_NE(PinyinInitials(Q(common)[0].unicode()), 0u) << common;
}

// PinyinInitials returns one bit per initial, at bit (letter − 'a'). For 阿, "ae" gives bits 0 and
// 4, which is 0x11. Latin letters and fullwidth punctuation give 0.
TEST(PinyinTableTest, InitialsOfKnownReadings) {
    struct Reading {
        std::string_view character;
        std::string_view initials;
    };
    const Reading rows[] = {{"阿", "ae"}, {"行", "hx"}, {"重", "cz"}, {"乐", "ly"}, {"药", "y"}, {"郎", "l"}};
    for (const Reading& row : rows) {
        std::uint32_t expected = 0;
        for (char c : row.initials) expected |= 1u << (c - 'a');
        EXPECT_EQ(PinyinInitials(Q(row.character)[0].unicode()), expected) << row.character;
    }
    EXPECT_EQ(PinyinInitials(u'a'), 0u);
    EXPECT_EQ(PinyinInitials(u'，'), 0u);
}

}  // namespace
}  // namespace cheyuan
