#include "browser/notes_area.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace cheyuan {

namespace {

bool IsLineBreak(QChar c) {
    return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator;
}

void AppendDisplayText(QString& out, QStringView line) {
    const qsizetype nul = line.indexOf(QChar(u'\0'));
    if (nul >= 0) line = line.left(nul);
    if (line.size() <= kNotesBlockLimit) {
        out += line;
        return;
    }
    const qsizetype n = line.size();
    qsizetype i = 0;
    while (i < n) {
        qsizetype end = i;
        while (end < n && !IsLineBreak(line[end]) && end - i < kNotesBlockLimit) ++end;
        if (end == n || IsLineBreak(line[end])) {
            out += line.sliced(i, end - i);
            if (end < n) out += line[end];
            i = end + 1;
            continue;
        }
        // Too long without a break: cut after the last space in the second half of the
        // run, else at the limit, never between the halves of a surrogate pair.
        qsizetype cut = end;
        for (qsizetype j = end; j > i + kNotesBlockLimit / 2; --j) {
            if (line[j - 1] == u' ') {
                cut = j;
                break;
            }
        }
        if (cut == end && line[cut - 1].isHighSurrogate()) --cut;
        out += line.sliced(i, cut - i);
        out += u'\n';
        i = cut;
    }
}

void PutCursorAtEnd(QPlainTextEdit* area) {
    QTextCursor cursor = area->textCursor();
    cursor.movePosition(QTextCursor::End);
    area->setTextCursor(cursor);
}

}  // namespace

QString NotesDisplayText(QStringView line) {
    QString out;
    AppendDisplayText(out, line);
    return out;
}

void ClearNotes(QPlainTextEdit* area) { area->clear(); }

void SetNotesLines(QPlainTextEdit* area, const QStringList& lines) {
    qsizetype total = 0;
    for (const QString& line : lines) total += line.size() + 1;
    QString text;
    text.reserve(total + total / kNotesBlockLimit + 1);
    for (const QString& line : lines) {
        AppendDisplayText(text, line);
        text += u'\n';
    }
    // One replacement of the whole document: far cheaper than adding line by line.
    area->setPlainText(text);
    PutCursorAtEnd(area);
}

void AppendNotesLine(QPlainTextEdit* area, QStringView line) {
    const bool endsWithEmptyLine = area->document()->lastBlock().text().isEmpty();
    QString text;
    if (!endsWithEmptyLine) text += u'\n';
    AppendDisplayText(text, line);
    if (endsWithEmptyLine) text += u'\n';
    QTextCursor cursor(area->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    area->setTextCursor(cursor);
}

}  // namespace cheyuan
