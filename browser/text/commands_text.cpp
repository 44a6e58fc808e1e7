#include "browser/text/commands_text.h"

#include "browser/text/fields.h"
#include "service/failure.h"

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

QStringList ParseListPayload(QStringView payloadText) {
    QStringList entries;
    const qsizetype header = payloadText.indexOf(kRecordEnd);
    if (header < 0) return entries;  // only the first character would go; no record remains
    // The rest after a "||" is cut to kMaxRestLength characters each time it is taken;
    // the cuts after the first one lie inside the first, so one limit covers them all.
    qsizetype from = header + 2;
    const QStringView rest = payloadText.sliced(from, std::min(kMaxRestLength, payloadText.size() - from));
    from = 0;
    while (true) {
        const qsizetype end = rest.indexOf(kRecordEnd, from);
        if (end < 0) break;  // text after the last "||" is no record
        const QStringView record = rest.sliced(from, end - from);
        QString entry;
        const QStringView name = record.size() > 7 ? record.sliced(7).first(std::min(kMaxNameLength, record.size() - 7))
                                                   : QStringView();
        entry.reserve(std::min<qsizetype>(record.size(), 6) + 1 + name.size());
        entry.append(record.first(std::min<qsizetype>(record.size(), 6)));
        entry.append(u',');
        entry.append(name);
        entries.append(std::move(entry));
        from = end + 2;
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
