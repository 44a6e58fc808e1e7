#pragma once
#include <QStringView>
#include <cstdint>

namespace cheyuan {

// The integer conversion: leading spaces, one sign, decimal or hexadecimal ($, x, X,
// 0x, 0X) to a signed 32-bit integer. Raises Failure("'%s' is not a valid integer
// value") with the whole text as given.
std::int32_t StrToInt(QStringView text);

}  // namespace cheyuan
