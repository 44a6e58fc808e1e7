#pragma once
#include <cstdint>
#include <string_view>

namespace cheyuan {

// The integer conversion: leading spaces, one sign, decimal or hexadecimal ($, x, X,
// 0x, 0X) to a signed 32-bit integer. Raises Failure("'%s' is not a valid integer
// value") with the whole text as given. text: UTF-8.
std::int32_t StrToInt(std::string_view text);

}  // namespace cheyuan
