#pragma once
// The two ways the commands put text into the notes area (Memo1). Every line the
// program adds ends with a line break, so the area then ends with an empty line.
#include <QStringList>
#include <QStringView>

class QPlainTextEdit;

namespace cheyuan {

// Empties the area.
void ClearNotes(QPlainTextEdit* area);
// Empties the area, then adds each line in order (an empty one gives an empty line).
void SetNotesLines(QPlainTextEdit* area, const QStringList& lines);
// Adds line as the new last line: after an empty last line it is put there followed by
// a line break; after a non-empty one (typed by the user) a line break comes first.
void AppendNotesLine(QPlainTextEdit* area, QStringView line);

// Ctrl+wheel and Ctrl+plus / Ctrl+minus / Ctrl+0 make the area's text larger, smaller
// and back to its size at this call, as in the document view.
void EnableNotesZoom(QPlainTextEdit* area);
inline constexpr int kNotesZoomStepPx = 2;
inline constexpr int kNotesMinPx = 8;
inline constexpr int kNotesMaxPx = 72;

// A line as the area shows it: cut at the first NUL, and a run longer than
// kNotesBlockLimit characters without a line break is broken into shorter lines
// (preferably after a space), since one huge unbroken line takes seconds to lay out.
inline constexpr qsizetype kNotesBlockLimit = 4096;
QString NotesDisplayText(QStringView line);

}  // namespace cheyuan
