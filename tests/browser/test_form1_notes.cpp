// The notes area: setting lines, appending one line, and very long lines.
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTest>
#include <gtest/gtest.h>

#include "browser/notes_area.h"

namespace cheyuan {
namespace {

// Replaces each newline with a visible ⏎ mark, so a failure message shows the line breaks on one
// output line. For example, "a\nb\n" prints as "a⏎b⏎".
QString Escaped(const QString& s) {
    QString out = s;
    return out.replace(u'\n', QStringLiteral("⏎"));
}

bool CursorAtEnd(const QPlainTextEdit& area) {
    // QTextDocument counts one closing paragraph separator in characterCount(), so the last
    // position a cursor can reach is one less. For text "ab", characterCount() is 3 and the end
    // position is 2.
    return area.textCursor().position() == area.document()->characterCount() - 1;
}

TEST(NotesArea, SetLinesEndsEveryLineWithABreak) {
    struct Row {
        const char* name;
        QStringList lines;
        QString text;
    };
    // The rows expect SetNotesLines to replace whatever was there and to end each line with a
    // break. A CR LF inside a line becomes a single break, and everything after a NUL in a line is
    // dropped. An empty list leaves the area empty.
    const Row rows[] = {
        {"no lines", {}, ""},
        {"one empty line", {""}, "\n"},
        {"three lines", {"a", "", "b"}, "a\n\nb\n"},
        {"CR LF inside a line", {"a\r\nb", "c"}, "a\nb\nc\n"},
        {"NUL ends a line", {QString("ab") + QChar(0) + "cd", "e"}, "ab\ne\n"},
        {"full-width text", {"英文名:b_e"}, "英文名:b_e\n"},
    };
    for (const Row& row : rows) {
        QPlainTextEdit area;
        // The area is filled first, so a result that still holds "old text" would show that the
        // lines were added to it instead of replacing it.
        area.setPlainText("old text");
        SetNotesLines(&area, row.lines);
        EXPECT_EQ(area.toPlainText(), row.text)
            << row.name << ": came " << Escaped(area.toPlainText()).toStdString();
        EXPECT_TRUE(CursorAtEnd(area)) << row.name;
    }
}

TEST(NotesArea, AppendPutsTheLineAfterWhatIsThere) {
    struct Row {
        const char* name;
        QString before;
        QString line;
        QString after;
    };
    // After text that ends in a break, or in an empty area, the line goes on with a break of its
    // own. After typed text with no final break, a break is put before the line and none after it,
    // as "typed" plus "c" giving "typed\nc" shows.
    const Row rows[] = {
        {"empty area", "", "notice", "notice\n"},
        {"after set lines", "a\nb\n", "c", "a\nb\nc\n"},
        {"empty line into empty area", "", "", "\n"},
        {"after text typed by the user", "typed", "c", "typed\nc"},
        {"after a typed last line, then again", "typed\nc", "d", "typed\nc\nd"},
        {"line holding CR LF", "", "x\r\ny", "x\ny\n"},
        {"NUL ends the line", "a\n", QString("b") + QChar(0) + "zz", "a\nb\n"},
    };
    for (const Row& row : rows) {
        QPlainTextEdit area;
        area.setPlainText(row.before);
        AppendNotesLine(&area, row.line);
        EXPECT_EQ(area.toPlainText(), row.after)
            << row.name << ": came " << Escaped(area.toPlainText()).toStdString() << ", expected "
            << Escaped(row.after).toStdString();
        EXPECT_TRUE(CursorAtEnd(area)) << row.name;
    }
}

TEST(NotesArea, ClearEmptiesTheArea) {
    QPlainTextEdit area;
    SetNotesLines(&area, {"a", "b"});
    ClearNotes(&area);
    EXPECT_EQ(area.toPlainText(), "");
}

// A huge unbroken line is shown as lines of bounded length, with nothing lost.
TEST(NotesArea, LongLinesAreBrokenWithoutLosingText) {
    // "word " repeated 3000 times has a space every five characters, so breaks can fall just after
    // a space.
    const QString spaced = QString("word ").repeated(3000);           // 15000 characters
    // Ten thousand characters with no space at all, so the text must be broken in the middle of
    // the run.
    const QString solid = QString(10000, u'x');
    QString pairs;                                                     // surrogate pairs
    // U+1F600 lies outside the Basic Multilingual Plane, so each copy takes two UTF-16 units. The
    // leading "a" in its row moves every pair to start at an odd index.
    for (int i = 0; i < 3000; ++i) pairs += QString::fromUcs4(U"\U0001F600");
    struct Row {
        const char* name;
        QString line;
    };
    const Row rows[] = {
        {"spaces", spaced}, {"no space", solid}, {"surrogate pairs", "a" + pairs},
        {"short then long after a break", "short\n" + solid},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString shown = NotesDisplayText(row.line);
        QString joined = shown;
        // Every newline is removed from both sides before comparing, so the check shows that only
        // breaks were added and nothing else was lost. The existing break in the "short then long"
        // row is removed as well.
        joined.remove(u'\n');
        QString original = row.line;
        EXPECT_EQ(joined, original.remove(u'\n'));
        for (const QString& part : shown.split(u'\n')) {
            EXPECT_LE(part.size(), kNotesBlockLimit);
            // A part ending in a high surrogate would mean that a break was put between the two
            // halves of a pair.
            EXPECT_FALSE(!part.isEmpty() && part.back().isHighSurrogate()) << "pair split";
        }
    }
    // Broken after a space where one is near the limit.
    for (const QString& part : NotesDisplayText(spaced).split(u'\n'))
        EXPECT_TRUE(part.isEmpty() || part.endsWith(u' ')) << part.size();
    // A line of exactly kNotesBlockLimit characters is at the bound and is left unbroken.
    EXPECT_EQ(NotesDisplayText(QString(kNotesBlockLimit, u'y')), QString(kNotesBlockLimit, u'y'));
}

TEST(NotesArea, TenMegabytesInOneLineStayResponsive) {
    QPlainTextEdit area;
    area.resize(633, 385);
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    // A single line of ten million characters, appended to an empty area that is already shown.
    AppendNotesLine(&area, QString(10'000'000, u'z'));
    area.repaint();
    // Every shown line is bounded, so painting never lays out a 10 MB line.
    int longest = 0;
    for (QTextBlock b = area.document()->begin(); b.isValid(); b = b.next())
        longest = std::max(longest, static_cast<int>(b.length()));
    EXPECT_LE(longest, kNotesBlockLimit + 1);
    // characterCount() counts one separator for each block, the last one included. So it equals
    // ten million plus blockCount() only if no 'z' was lost and the only characters added were
    // breaks.
    EXPECT_EQ(area.document()->characterCount(),
              10'000'000 + area.document()->blockCount());
}

}  // namespace
}  // namespace cheyuan
