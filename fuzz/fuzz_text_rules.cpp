// The text rules on payload texts: ReplaceAll, SplitFields and the list parse against plain
// references written from their rules, and the notes lines of the relation and content
// commands, which may raise only their one failure.
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "browser/text/commands_text.h"
#include "browser/text/fields.h"
#include "fuzz/fuzz_check.h"
#include "failure/failure.h"

namespace {

std::string Show(const QString& s) { return cheyuan::fuzz::Escaped(s.toStdString()); }
std::string Show(const QStringList& list) {
    std::string out = std::to_string(list.size()) + " [";
    for (qsizetype i = 0; i < list.size() && i < 20; ++i) out += (i ? " · " : "") + Show(list[i]);
    return out + "]";
}

// The index of the first NUL, or the text's size when there is none; every reference treats the
// text as ending there.
qsizetype NulAt(const QString& text) {
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    return nul < 0 ? text.size() : nul;
}

// Matches are taken left to right without overlap, and only before the first NUL; the rest is
// appended unchanged. With "ab" in "abab\0ab", both leading matches are replaced, i stops at 4,
// and "\0ab" follows as it was.
QString ReferenceReplaceAll(const QString& text, const QString& pattern, const QString& replacement) {
    const qsizetype end = NulAt(text);
    QString out;
    qsizetype i = 0;
    // The loop ends once fewer than pattern.size() characters remain before the NUL, so a
    // one-character NUL pattern never matches and the text comes back unchanged.
    while (i + pattern.size() <= end) {
        if (QStringView(text).sliced(i, pattern.size()) == pattern) {
            out += replacement;
            i += pattern.size();
        } else {
            out += text[i++];
        }
    }
    return out + text.mid(i);
}

// Code units 1 to 32 count as blank; NUL is left out because the text is already cut there.
bool Blank(QChar c) { return c.unicode() >= 1 && c.unicode() <= 32; }

// Leading blanks are skipped. A field opening with a quote runs to its closing quote, and a
// doubled quote inside gives one quote. Any other field stops at a blank or the delimiter. With
// ',' the text `a, "b""c",` gives a, b"c and an empty field.
QStringList ReferenceSplitFields(const QString& whole, QChar d) {
    const QString text = whole.left(NulAt(whole));
    const QChar q = u'"';
    QStringList fields;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && Blank(text[i])) ++i;
    while (i < n) {
        QString field;
        if (text[i] == q) {
            ++i;
            while (i < n) {
                if (text[i] == q && i + 1 < n && text[i + 1] == q) {
                    field += q;
                    i += 2;
                } else if (text[i] == q) {
                    ++i;
                    break;
                } else {
                    field += text[i++];
                }
            }
        } else {
            while (i < n && !Blank(text[i]) && text[i] != d) field += text[i++];
        }
        fields << field;
        while (i < n && Blank(text[i])) ++i;
        if (i < n && text[i] == d) {
            // Only a delimiter that is the very last character adds a trailing empty field; "a, "
            // gives just "a". Two delimiters in a row give an empty field from the unquoted loop.
            if (i == n - 1) fields << QString();
            ++i;
            while (i < n && Blank(text[i])) ++i;
        }
    }
    return fields;
}

// Taking the rest after a "||" cuts it to 10,000,000 characters each time: the text in
// hand is always [from, end) of the payload.
QStringList ReferenceListParse(const QString& payload) {
    constexpr qsizetype kRestLimit = 10000000;
    QStringList entries;
    const QStringView all(payload);
    // The text before the first "||" is a header and is skipped; with no "||" the scan starts at 1
    // and finds no record.
    const qsizetype header = payload.indexOf(u"||");
    qsizetype from = header < 0 ? 1 : header + 2;
    qsizetype end = header < 0 ? payload.size() : std::min(payload.size(), from + kRestLimit);
    while (from < end) {
        // The search sees only [0, end), so a "||" must lie wholly before end.
        const qsizetype bars = all.first(end).indexOf(u"||", from);
        if (bars < 0) break;
        const QStringView record = all.sliced(from, bars - from);
        // Each entry is the record's first six characters, a comma, then up to 10,000 characters
        // from index 7, so character 6 is dropped. In "H||ABCDEF-xyz||" the record "ABCDEF-xyz"
        // gives "ABCDEF,xyz". Text after the last "||" gives no entry.
        entries << record.first(std::min<qsizetype>(6, record.size())).toString() + u',' +
                       (record.size() > 7 ? record.sliced(7, std::min<qsizetype>(10000, record.size() - 7)).toString()
                                          : QString());
        from = bars + 2;
        end = std::min(end, from + kRestLimit);
    }
    return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // Byte 0 picks the delimiter and the pattern; the rest is UTF-16, so NUL, blanks,
    // quotes, bars and CJK characters are all one step away.
    const char16_t delimiters[] = {u'#', u'|', u'"', u' ', u'\0', u'a', u'中', u','};
    // Bits 0–2 pick the delimiter, bits 3–5 (mod 6) the pattern, and bits 6–7 the replacement.
    const QChar delimiter = delimiters[data[0] & 7];
    const QString patterns[] = {QStringLiteral("||"), QStringLiteral("#"), QStringLiteral(" "),
                                QStringLiteral("aba"), QString(QChar(u'\0')), QStringLiteral("英文名")};
    const QString& pattern = patterns[(data[0] >> 3) % 6];
    const QString replacements[] = {QStringLiteral("#"), QString(), QStringLiteral("_"), QStringLiteral("||")};
    const QString& replacement = replacements[data[0] >> 6];
    QString text;
    // Byte pairs form UTF-16 units, low byte first: 0x2D 0x4E gives U+4E2D. An odd last byte is
    // dropped.
    for (std::size_t i = 1; i + 1 < size; i += 2) text += QChar(char16_t(data[i] | data[i + 1] << 8));

    const QString replaced = cheyuan::ReplaceAll(text, pattern, replacement);
    const QString replacedExpected = ReferenceReplaceAll(text, pattern, replacement);
    FUZZ_CHECK(replaced == replacedExpected, "ReplaceAll " + Show(text) + "\ngot      " + Show(replaced) +
                                                 "\nexpected " + Show(replacedExpected));

    const QStringList fields = cheyuan::SplitFields(text, delimiter);
    const QStringList fieldsExpected = ReferenceSplitFields(text, delimiter);
    FUZZ_CHECK(fields == fieldsExpected, "SplitFields " + Show(text) + "\ngot      " + Show(fields) +
                                             "\nexpected " + Show(fieldsExpected));

    const QStringList entries = cheyuan::ParseListPayload(text);
    const QStringList entriesExpected = ReferenceListParse(text);
    FUZZ_CHECK(entries == entriesExpected, "list " + Show(text) + "\ngot      " + Show(entries) +
                                               "\nexpected " + Show(entriesExpected));
    // The parse puts an entry's code first, so ItemCode must return its first six characters, or
    // the whole entry when it is shorter.
    for (const QString& entry : entries) {
        const QString code = cheyuan::ItemCode(entry);
        FUZZ_CHECK(code == entry.left(6), Show(entry));
    }

    try {
        cheyuan::ContentLines(text);
    } catch (const cheyuan::Failure& failure) {
        // The one failure may come only when the text splits into no fields after '#' is removed
        // and "||" becomes '#', for example an empty or all-blank text.
        FUZZ_CHECK(failure.message() == "List index out of bounds (0)", failure.message());
        FUZZ_CHECK(cheyuan::SplitFields(QString(text).remove(u'#').replace(QStringLiteral("||"), QStringLiteral("#")), u'#').isEmpty(), Show(text));
    }
    // These three may not throw at all; an escaping exception ends the run and is reported as a
    // finding.
    cheyuan::CompatibilityLines(text);
    cheyuan::InteractionsLine(text);
    cheyuan::DiseaseLines(text);
    return 0;
}
