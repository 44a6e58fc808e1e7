/*
 * Appends '.' when the last character's code exceeds that of '.', so "done" becomes "done." and
 * "ok." stays as it is.
 */
#include "browser/text/period_rule.h"

namespace cheyuan {

QString ApplyPeriodRule(const QString& message) {
    if (!message.isEmpty() && message.back().unicode() > u'.') return message + u'.';
    return message;
}

}  // namespace cheyuan
