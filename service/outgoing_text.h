#pragma once
// The check every string argument passes before a request is written: XML 1.0 has no
// form for a NUL, for control characters other than tab, CR and LF, or for U+FFFE and
// U+FFFF, and the request is UTF-8, so text that is not valid UTF-8 cannot go either.
#include <string>
#include <string_view>

namespace cheyuan {

// Raises Failure naming `what` (a parameter or argument) and the first offending byte
// when utf8 is not valid UTF-8 or holds a character that XML 1.0 cannot carry.
void CheckOutgoingText(std::string_view utf8, std::string_view what);

}  // namespace cheyuan
