#pragma once
// Qt strings as UTF-8 for GoogleTest, so that a failing row prints readable values.
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

namespace cheyuan::testing {

inline std::string U8(const QString& s) { return s.toStdString(); }

inline std::vector<std::string> U8(const QStringList& list) {
    std::vector<std::string> out;
    for (const QString& s : list) out.push_back(s.toStdString());
    return out;
}

}  // namespace cheyuan::testing
