#pragma once
// What the window's commands make of a payload text: shared by the window and the
// command-line client, so that each rule exists once.
#include <QString>
#include <QStringList>
#include <QStringView>
#include <vector>

namespace cheyuan {

// A list payload to list entries: header dropped, records ended by "||", each entry
// the record's first 6 characters, ",", and at most 10000 characters from the 8th on.
// With records, also where each entry's record starts in payloadText and how many of
// its characters (at most 6) begin the entry: what the entry's item code is made of.
struct ListRecordSpan {
    qsizetype start = 0;
    qsizetype codeLength = 0;
};
QStringList ParseListPayload(QStringView payloadText, std::vector<ListRecordSpan>* records = nullptr);

// Item content, text view: drop '#', spaces to '_' when an underscore keyword occurs,
// "||" to '#', split at '#', drop the first field. Raises Failure("List index out of
// bounds (0)") when there is no field.
QStringList ContentLines(QStringView contentText);

// Compatibility: drop '#', "||" to '#', split at '#'.
QStringList CompatibilityLines(QStringView relationText);
// Interactions: drop '#', "||" to '#'; one line.
QString InteractionsLine(QStringView relationText);
// Treated diseases: split at '|'.
QStringList DiseaseLines(QStringView relationText);

// The item code of a list entry: its first six characters (all when shorter).
QString ItemCode(QStringView entry);

}  // namespace cheyuan
