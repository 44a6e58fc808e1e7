/*
 * Tests two field helpers. SplitFields cuts text at a delimiter, treating blanks and control
 * characters as separators, honouring quotes and stopping at a NUL. ReplaceAll swaps each
 * occurrence of a pattern, scanning left to right and never rescanning the replacement. The last
 * test chains them, turning "||" into '#' and splitting at '#'.
 */
#include "browser/text/fields.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "tests/browser/text/text_test_util.h"

namespace cheyuan {
namespace {

using namespace std::string_view_literals;
using testing::U8;
using Fields = std::vector<std::string>;

// A QChar is one UTF-16 unit, so the view's units are taken as they are and its length keeps
// embedded NULs.
QString Q(std::u16string_view s) { return QString(reinterpret_cast<const QChar*>(s.data()), s.size()); }

struct SplitRow {
    const char* name;
    std::u16string_view text;
    char16_t delimiter;
    Fields fields;
};

// Blanks split like the delimiter but merge with it, so "a #b" gives two fields. A delimiter
// followed only by a blank gives no empty last field ("a# "), unlike "a#". A quote opens quoting
// only at a field's start, and a doubled quote inside stands for one quote. Text after a closing
// quote begins a new field. An unclosed quote runs to the end. U+3000 is an ordinary character.
const SplitRow kSplitRows[] = {
    {"empty", u""sv, u'#', {}},
    {"blanks_only", u"   "sv, u'#', {}},
    {"two_fields", u"a#b"sv, u'#', {"a", "b"}},
    {"leading_blanks", u"  a#b"sv, u'#', {"a", "b"}},
    {"empty_middle", u"a##b"sv, u'#', {"a", "", "b"}},
    {"leading_delimiter", u"#a"sv, u'#', {"", "a"}},
    {"trailing_delimiter", u"a#"sv, u'#', {"a", ""}},
    {"two_trailing_delimiters", u"a##"sv, u'#', {"a", "", ""}},
    {"delimiter_only", u"#"sv, u'#', {"", ""}},
    {"delimiter_then_blank", u"a# "sv, u'#', {"a"}},
    {"blank_before_delimiter", u"a #b"sv, u'#', {"a", "b"}},
    {"blank_after_delimiter", u"a# b"sv, u'#', {"a", "b"}},
    {"blank_splits", u"a b#e"sv, u'#', {"a", "b", "e"}},
    {"crlf_splits", u"a\r\nb"sv, u'#', {"a", "b"}},
    {"crlf_between_delimiters", u"a#\r\n#b"sv, u'#', {"a", "", "b"}},
    {"control_chars_are_blanks", u"a\x01\x1f" u"b"sv, u'#', {"a", "b"}},
    {"quoted_delimiter", u"\"a#b\"#e"sv, u'#', {"a#b", "e"}},
    {"doubled_quote", u"\"a\"\"b\""sv, u'#', {"a\"b"}},
    {"text_after_closing_quote", u"\"ab\"cd#e"sv, u'#', {"ab", "cd", "e"}},
    {"quote_inside_field", u"x\"y#z"sv, u'#', {"x\"y", "z"}},
    {"empty_quoted", u"\"\"#a"sv, u'#', {"", "a"}},
    {"unclosed_quote", u"\"a b"sv, u'#', {"a b"}},
    {"unclosed_quote_doubled", u"\"a\"\"b"sv, u'#', {"a\"b"}},
    {"quoted_then_blank_delimiter", u"\"a\" #"sv, u'#', {"a", ""}},
    {"quoted_crlf_kept", u"\"a\r\nb\""sv, u'#', {"a\r\nb"}},
    {"bar_three", u"a|b|e"sv, u'|', {"a", "b", "e"}},
    {"bar_empty_middle", u"a||b"sv, u'|', {"a", "", "b"}},
    {"bar_trailing", u"a|b|"sv, u'|', {"a", "b", ""}},
    {"hash_ordinary_with_bar", u"a#b|e"sv, u'|', {"a#b", "e"}},
    {"fullwidth_space_ordinary", u"中\u3000文#英"sv, u'#', {"中\u3000文", "英"}},
    {"nul_ends_text", u"a#b\0c#d"sv, u'#', {"a", "b"}},
    {"nul_after_delimiter", u"a#\0b"sv, u'#', {"a", ""}},
    {"nul_first", u"\0a#b"sv, u'#', {}},
};

TEST(SplitFieldsTest, Table) {
    for (const SplitRow& row : kSplitRows) {
        EXPECT_EQ(U8(SplitFields(Q(row.text), QChar(row.delimiter))), row.fields) << "row " << row.name;
    }
}

struct ReplaceRow {
    const char* name;
    std::u16string_view text, pattern, replacement, expected;
};

// Matches do not overlap. "a|||b" takes the first two bars and leaves the third, giving "a#|b".
// Searching stops at a NUL, so "#" after it and a pattern spanning it stay unchanged.
const ReplaceRow kReplaceRows[] = {
    {"remove_hash", u"#a#b#"sv, u"#"sv, u""sv, u"ab"sv},
    {"bars_two", u"a||b"sv, u"||"sv, u"#"sv, u"a#b"sv},
    {"bars_three", u"a|||b"sv, u"||"sv, u"#"sv, u"a#|b"sv},
    {"bars_four", u"a||||b"sv, u"||"sv, u"#"sv, u"a##b"sv},
    {"no_occurrence", u"abc"sv, u"||"sv, u"#"sv, u"abc"sv},
    {"empty_text", u""sv, u"#"sv, u""sv, u""sv},
    {"replacement_not_searched", u"aaa"sv, u"a"sv, u"aa"sv, u"aaaaaa"sv},
    {"case_sensitive", u"aAa"sv, u"A"sv, u"_"sv, u"a_a"sv},
    {"space_to_underscore", u"a b  c"sv, u" "sv, u"_"sv, u"a_b__c"sv},
    {"fullwidth_space_kept", u"a\u3000b c"sv, u" "sv, u"_"sv, u"a\u3000b_c"sv},
    {"chinese", u"中||文"sv, u"||"sv, u"#"sv, u"中#文"sv},
    {"nul_stops_search", u"a#b\0#c||"sv, u"#"sv, u""sv, u"ab\0#c||"sv},
    {"pattern_across_nul", u"a|\0|b"sv, u"||"sv, u"#"sv, u"a|\0|b"sv},
};

TEST(ReplaceAllTest, Table) {
    for (const ReplaceRow& row : kReplaceRows) {
        const QString got = ReplaceAll(Q(row.text), Q(row.pattern), Q(row.replacement));
        EXPECT_EQ(got, Q(row.expected)) << "row " << row.name << " got '" << U8(got) << "' expected '"
                                        << U8(Q(row.expected)) << "'";
    }
}

// With four bars, ReplaceAll gives "a##b", and the split then yields an empty middle field.
TEST(ReplaceAllThenSplitTest, BarsBecomeDelimiters) {
    const struct {
        const char* name;
        std::u16string_view text;
        Fields fields;
    } rows[] = {
        {"three_bars", u"a|||b"sv, {"a", "|b"}},
        {"four_bars", u"a||||b"sv, {"a", "", "b"}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(U8(SplitFields(ReplaceAll(Q(row.text), u"||", u"#"), u'#')), row.fields) << "row " << row.name;
    }
}

}  // namespace
}  // namespace cheyuan
