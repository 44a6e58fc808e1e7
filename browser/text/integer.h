#pragma once
// The integer conversion for the window's texts; the rule itself is the service's.
#include <QStringView>
#include <cstdint>

#include "service/integer.h"

namespace cheyuan {

std::int32_t StrToInt(QStringView text);

}  // namespace cheyuan
