#pragma once
#include <QString>

namespace cheyuan {

// The failure display's period rule: a non-empty message whose last character's code
// is above that of '.' (U+002E) gets "." appended; any other message stays as it is.
QString ApplyPeriodRule(const QString& message);

}  // namespace cheyuan
