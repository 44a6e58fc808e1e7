#include "browser/text/fields.h"

namespace cheyuan {
namespace {

// The text as far as its first NUL, where the payload's text ends for these rules.
QStringView UpToNul(QStringView text) {
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    return nul < 0 ? text : text.first(nul);
}

inline bool IsBlank(char16_t c) { return c >= 1 && c <= 32; }

}  // namespace

QString ReplaceAll(QStringView text, QStringView pattern, QStringView replacement) {
    if (pattern.isEmpty()) return text.toString();
    const QStringView searched = UpToNul(text);
    QString out;
    out.reserve(text.size());
    qsizetype from = 0;
    while (true) {
        const qsizetype at = searched.indexOf(pattern, from);
        if (at < 0) break;
        out.append(searched.sliced(from, at - from));
        out.append(replacement);
        from = at + pattern.size();
    }
    out.append(text.sliced(from));  // includes everything from the NUL on, unchanged
    return out;
}

QStringList SplitFields(QStringView whole, QChar delimiter) {
    const QStringView text = UpToNul(whole);
    const char16_t* s = text.utf16();
    const qsizetype n = text.size();
    const char16_t d = delimiter.unicode();
    constexpr char16_t q = u'"';

    QStringList fields;
    qsizetype i = 0;
    auto skipBlanks = [&] {
        while (i < n && IsBlank(s[i])) ++i;
    };

    skipBlanks();
    while (i < n) {
        if (s[i] == q) {
            // Quoted: a doubled quote is one quote; the first single quote closes.
            ++i;
            QString field;
            while (i < n) {
                if (s[i] == q) {
                    if (i + 1 < n && s[i + 1] == q) {
                        field.append(QChar(q));
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                // Copy the run up to the next quote in one piece.
                qsizetype run = i;
                while (run < n && s[run] != q) ++run;
                field.append(QStringView(s + i, run - i));
                i = run;
            }
            fields.append(std::move(field));
        } else {
            const qsizetype start = i;
            while (i < n && !IsBlank(s[i]) && s[i] != d) ++i;
            fields.append(QString(reinterpret_cast<const QChar*>(s + start), i - start));
        }
        skipBlanks();
        if (i < n && s[i] == d) {
            if (i == n - 1) fields.append(QString());  // a delimiter at the very end
            ++i;
            skipBlanks();
        }
    }
    return fields;
}

}  // namespace cheyuan
