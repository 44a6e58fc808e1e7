/*
 * Converts the text to UTF-8 and passes it to the service's StrToInt, so one rule serves both.
 */
#include "browser/text/integer.h"

#include <QByteArray>
#include <string_view>

namespace cheyuan {

std::int32_t StrToInt(QStringView text) {
    const QByteArray utf8 = text.toUtf8();
    return StrToInt(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

}  // namespace cheyuan
