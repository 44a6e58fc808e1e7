#pragma once
// The text rules that turn payload texts into lines: replacing and field splitting.
#include <QChar>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace cheyuan {

// Replaces every non-overlapping occurrence of pattern (never empty), scanning left to
// right; the replacement is never searched again. No occurrence is found after a NUL.
QString ReplaceAll(QStringView text, QStringView pattern, QStringView replacement);

// Splits text into fields at the delimiter and at runs of blanks (codes 1 to 32), with
// '"' quoting; a NUL ends the text.
QStringList SplitFields(QStringView text, QChar delimiter);

}  // namespace cheyuan
