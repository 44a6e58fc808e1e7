#include "browser/text/commands_text.h"

#include <algorithm>

#include "browser/text/fields.h"
#include "failure/failure.h"

namespace cheyuan {
namespace {

constexpr qsizetype kMaxNameLength = 10000;
constexpr qsizetype kMaxRestLength = 10000000;
constexpr QStringView kRecordEnd = u"||";

// Removing '#' first means a '#' of the payload never splits; only "||" becomes one.
QString FieldsWithHashes(QStringView text) {
    return ReplaceAll(ReplaceAll(text, u"#", u""), kRecordEnd, u"#");
}

}  // namespace

QStringList ParseListPayload(QStringView payloadText, std::vector<ListRecordSpan>* records) {
    QStringList entries;
    const qsizetype header = payloadText.indexOf(kRecordEnd);
    if (header < 0) return entries;  // only the first character would go; no record remains
    // The rest after a "||" is cut to kMaxRestLength characters each time it is taken;
    // the cuts after the first one lie inside the first, so one limit covers them all.
    qsizetype from = header + 2;
    const QStringView rest = payloadText.sliced(from, std::min(kMaxRestLength, payloadText.size() - from));
    const char16_t* const data = rest.utf16();
    const qsizetype n = rest.size();
    // A list reply holds up to 100 000 records: one scan for "||" and one allocation per
    // entry keep it well below what showing the list costs.
    entries.reserve(std::min<qsizetype>(n / 8 + 1, 1 << 20));
    qsizetype start = 0;
    for (qsizetype i = 0; i + 1 < n; ++i) {
        if (data[i] != u'|' || data[i + 1] != u'|') continue;
        const qsizetype length = i - start;  // the record is data[start, i)
        const qsizetype code = std::min<qsizetype>(length, 6);
        const qsizetype name = length > 7 ? std::min(kMaxNameLength, length - 7) : 0;
        QString entry(code + 1 + name, Qt::Uninitialized);
        char16_t* out = reinterpret_cast<char16_t*>(entry.data());
        std::copy_n(data + start, code, out);
        out[code] = u',';
        std::copy_n(data + start + 7, name, out + code + 1);
        entries.append(std::move(entry));
        if (records) records->push_back({from + start, code});
        start = i + 2;
        i = start - 1;  // occurrences never overlap: go on after this "||"
    }
    return entries;
}

QStringList ContentLines(QStringView contentText) {
    QString text = ReplaceAll(contentText, u"#", u"");
    if (text.contains(u"英文名") || text.contains(u"化学名") || text.contains(u"参考文献"))
        text = ReplaceAll(text, u" ", u"_");
    text = ReplaceAll(text, kRecordEnd, u"#");
    QStringList fields = SplitFields(text, u'#');
    if (fields.isEmpty()) throw Failure(FormatMessage("List index out of bounds (%d)", {"0"}));
    fields.removeFirst();
    return fields;
}

QStringList CompatibilityLines(QStringView relationText) {
    return SplitFields(FieldsWithHashes(relationText), u'#');
}

QString InteractionsLine(QStringView relationText) { return FieldsWithHashes(relationText); }

QStringList DiseaseLines(QStringView relationText) { return SplitFields(relationText, u'|'); }

QString ItemCode(QStringView entry) { return entry.first(std::min<qsizetype>(entry.size(), 6)).toString(); }

}  // namespace cheyuan
