#pragma once
// The message of the failure an action raises, or "(no failure)": lets a table of cases
// compare whole message texts.
#include <functional>
#include <string>

#include "failure/failure.h"

namespace cheyuan::testing {

inline std::string FailureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Failure& f) {
        return f.message();
    }
    return "(no failure)";
}

}  // namespace cheyuan::testing
