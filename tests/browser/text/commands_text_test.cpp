/*
 * Tests the text helpers that turn payloads into display lines. ParseListPayload drops everything
 * up to the first "||", then takes each "||"-ended record and rewrites it as its first six
 * characters, a comma and the characters from the eighth on. ContentLines, CompatibilityLines,
 * InteractionsLine and DiseaseLines each split or rewrite one item's text by their own rules for
 * bars, hashes and blanks. ItemCode keeps a record's first six characters.
 */
#include "browser/text/commands_text.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "failure/failure.h"
#include "tests/browser/text/text_test_util.h"

namespace cheyuan {
namespace {

using namespace std::string_view_literals;
using testing::U8;
using Lines = std::vector<std::string>;

struct Row {
    const char* name;
    std::string_view text;  // UTF-8
    Lines lines;
};

// The explicit size keeps an embedded NUL, as in the "nul_ends" row, instead of ending the text
// there.
QString Q(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

TEST(ParseListPayloadTest, Table) {
    // A record without a closing "||" is dropped. The seventh character is always dropped,
    // whatever it is. For "three_bars", the first "||" ends "000001,a". That leaves "|000002,b",
    // which becomes "|00000" + "," + ",b", so the result is "|00000,,b".
    const Row rows[] = {
        {"two_records", "HEAD||000001,阿司匹林||000002,布洛芬||", {"000001,阿司匹林", "000002,布洛芬"}},
        {"last_record_unended", "HEAD||000001,阿司匹林||000002,布洛芬", {"000001,阿司匹林"}},
        {"no_separator", "000001,阿司匹林", {}},
        {"empty", "", {}},
        {"header_only", "HEAD||", {}},
        {"empty_record", "HEAD||||", {","}},
        {"short_record", "HEAD||abc||", {"abc,"}},
        {"seven_characters", "HEAD||1234567||", {"123456,"}},
        {"seventh_always_dropped", "HEAD||123456名称||", {"123456,称"}},
        {"chinese_code_counts_characters", "H||中文代码六个字-名||", {"中文代码六个,-名"}},
        {"single_bar_inside_name", "H||000001,a|b||", {"000001,a|b"}},
        {"three_bars", "H||000001,a|||000002,b||", {"000001,a", "|00000,,b"}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(U8(ParseListPayload(Q(row.text))), row.lines) << "row " << row.name;
    }
}

// A name of 10001 characters is cut to 10000, and the record after it is still parsed.
TEST(ParseListPayloadTest, LongNamesAreCutTo10000Characters) {
    const QString name = QString(10001, u'名');
    const QStringList entries = ParseListPayload(QStringLiteral("H||000001,") + name + QStringLiteral("||000002,x||"));
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0], QStringLiteral("000001,") + QString(10000, u'名'));
    EXPECT_EQ(entries[1], u"000002,x");
}

// The header "H||" is not counted. With 833333 records of 12 characters (9999996) plus "12||", the
// last "||" ends at exactly 10000000, so there are 833334 entries. With "123||" it ends at
// 10000001 instead, so that record is lost.
TEST(ParseListPayloadTest, OnlyTenMillionCharactersAfterTheHeaderCount) {
    // Records end exactly at the limit, or reach one character past it.
    const QString record = QStringLiteral("000001,abc||");  // 12 characters
    const qsizetype limit = 10000000;
    QString inside = QStringLiteral("H||") + record.repeated(limit / 12);  // ends 4 characters short of the limit
    inside += u"12||";                                      // its "||" ends exactly at the limit
    EXPECT_EQ(ParseListPayload(inside).size(), limit / 12 + 1);
    QString past = QStringLiteral("H||") + record.repeated(limit / 12) + QStringLiteral("123||");  // "||" reaches one past
    const QStringList entries = ParseListPayload(past);
    EXPECT_EQ(entries.size(), limit / 12);
    EXPECT_EQ(entries.last(), u"000001,abc");
}

// The first field is always dropped, and the rest are split at "||" and at blanks. If the whole
// text holds a keyword, spaces become underscores in every field. That holds even when the keyword
// sits in the dropped field ("参考文献") or in a later one ("化学名"). A '#' is removed, not used as a
// split.
TEST(ContentLinesTest, Table) {
    const Row rows[] = {
        {"first_field_dropped_space_splits", "a||b e||d", {"b", "e", "d"}},
        {"keyword_turns_spaces", "a||英文名:b e", {"英文名:b_e"}},
        {"keyword_far_away", "a||x y||z 化学名", {"x_y", "z_化学名"}},
        {"keyword_references", "参考文献||p q", {"p_q"}},
        {"hash_never_splits", "a||b#e", {"be"}},
        {"fullwidth_space_ordinary", "a||b\u3000e", {"b\u3000e"}},
        {"one_field", "only", {}},
        {"empty_fields_kept", "a||||b", {"", "b"}},
        {"notice_text_split", "0|no such item", {"such", "item"}},
        {"nul_ends", "a||b\0||c"sv, {"b"}},
    };
    // A Failure is caught and reported, so one bad row does not stop the rows after it.
    for (const Row& row : rows) {
        try {
            EXPECT_EQ(U8(ContentLines(Q(row.text))), row.lines) << "row " << row.name;
        } catch (const Failure& f) {
            ADD_FAILURE() << "row " << row.name << " failed: " << f.message();
        }
    }
}

// Text with no field at all (blank, control characters, a lone '#') fails rather than giving an
// empty list.
TEST(ContentLinesTest, NoFieldFails) {
    for (const char* text : {"", "   ", " \r\n\t", "#"}) {
        try {
            const QStringList lines = ContentLines(QString::fromUtf8(text));
            ADD_FAILURE() << "text '" << text << "' gave " << lines.size() << " lines, expected a failure";
        } catch (const Failure& f) {
            EXPECT_EQ(f.message(), "List index out of bounds (0)") << "text '" << text << "'";
        }
    }
}

// Every field is kept, including the first. Blanks split, and a single '|' stays inside its line.
TEST(RelationLinesTest, Compatibility) {
    const Row rows[] = {
        {"all_fields_shown", "a||b||e", {"a", "b", "e"}},
        {"hash_never_splits", "a||b#e", {"a", "be"}},
        {"space_splits", "a b||e", {"a", "b", "e"}},
        {"notice_split_at_blanks", "0|no item", {"0|no", "item"}},
        {"empty", "", {}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(U8(CompatibilityLines(Q(row.text))), row.lines) << "row " << row.name;
    }
}

// Existing '#' marks are removed before "||" becomes '#'. So "a#b||e" gives "ab#e", not "a#b#e".
// CRLF and single bars pass unchanged.
TEST(RelationLinesTest, Interactions) {
    const struct {
        const char* name;
        const char* text;
        const char* line;
    } rows[] = {
        {"bars_to_hashes", "a||b||e", "a#b#e"},
        {"hashes_removed", "a#b||e", "ab#e"},
        {"crlf_kept", "a\r\nb||e", "a\r\nb#e"},
        {"notice_unchanged", "0|no item", "0|no item"},
        {"empty", "", ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(U8(InteractionsLine(Q(row.text))), row.line) << "row " << row.name;
    }
}

// The split is at every single '|'. So "a||b" has an empty middle field and a trailing bar adds an
// empty last field. Blanks also split.
TEST(RelationLinesTest, Diseases) {
    const Row rows[] = {
        {"two", "a|b", {"a", "b"}},
        {"double_bar_not_rewritten", "a||b", {"a", "", "b"}},
        {"trailing_bar", "a|b|", {"a", "b", ""}},
        {"space_splits", "a b|e", {"a", "b", "e"}},
        {"notice_split", "0|no item", {"0", "no", "item"}},
        {"chinese", "高血压|糖尿病", {"高血压", "糖尿病"}},
        {"empty", "", {}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(U8(DiseaseLines(Q(row.text))), row.lines) << "row " << row.name;
    }
}

// Text shorter than six characters comes back whole. A Chinese character counts as one.
TEST(ItemCodeTest, FirstSixCharacters) {
    EXPECT_EQ(ItemCode(u"000123,阿司匹林"), u"000123");
    EXPECT_EQ(ItemCode(u"中文代码六个字,x"), u"中文代码六个");
    EXPECT_EQ(ItemCode(u"abc"), u"abc");
    EXPECT_EQ(ItemCode(u""), u"");
}

}  // namespace
}  // namespace cheyuan
