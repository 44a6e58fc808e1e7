#include "browser/notes_area.h"

#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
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

// The area is editable, and an editable text edit zooms on nothing; the reader still
// wants larger text. The font is sized in pixels, so zooming steps the pixel size.
class NotesZoom : public QObject {
public:
    explicit NotesZoom(QPlainTextEdit* area) : QObject(area), area_(area), basePx_(PixelSize(area->font())) {
        area->installEventFilter(this);
        area->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Wheel) {
            auto* wheel = static_cast<QWheelEvent*>(event);
            if (!(wheel->modifiers() & Qt::ControlModifier)) return false;
            const int delta = wheel->angleDelta().y();
            wheelRest_ += delta;
            // One step per notch; a touchpad's small deltas add up to one.
            while (wheelRest_ >= 120) {
                Step(1);
                wheelRest_ -= 120;
            }
            while (wheelRest_ <= -120) {
                Step(-1);
                wheelRest_ += 120;
            }
            return true;
        }
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (!(key->modifiers() & Qt::ControlModifier) || (key->modifiers() & Qt::AltModifier)) return false;
            int step = 0;
            bool reset = false;
            switch (key->key()) {
            case Qt::Key_Plus:
            case Qt::Key_Equal:
                step = 1;
                break;
            case Qt::Key_Minus:
            case Qt::Key_Underscore:
                step = -1;
                break;
            case Qt::Key_0:
                reset = true;
                break;
            default:
                return false;
            }
            if (event->type() == QEvent::ShortcutOverride) {
                event->accept();  // the area takes the key itself
                return true;
            }
            if (reset) SetPixelSize(basePx_);
            else Step(step);
            return true;
        }
        return false;
    }

private:
    static int PixelSize(const QFont& font) {
        if (font.pixelSize() > 0) return font.pixelSize();
        return std::max(1, qRound(font.pointSizeF() * 96.0 / 72.0));
    }
    void Step(int direction) { SetPixelSize(PixelSize(area_->font()) + direction * kNotesZoomStepPx); }
    void SetPixelSize(int px) {
        QFont font = area_->font();
        font.setPixelSize(std::clamp(px, kNotesMinPx, kNotesMaxPx));
        area_->setFont(font);
    }

    QPlainTextEdit* area_;
    int basePx_;
    int wheelRest_ = 0;
};

}  // namespace

void EnableNotesZoom(QPlainTextEdit* area) { new NotesZoom(area); }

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
    // The insertion point stays at the end, but a reader starts at the first line.
    area->verticalScrollBar()->setValue(0);
    area->horizontalScrollBar()->setValue(0);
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
