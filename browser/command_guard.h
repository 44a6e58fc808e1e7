#pragma once
// The one guard between the event loop and every window handler: no exception may
// cross Qt's event loop, and every failure of a command reaches the failure display.
#include <functional>

namespace cheyuan {

// Runs handler. Failure -> failure display with its message; SilentAbort -> nothing;
// any other exception -> failure display with its description. Never throws.
void RunGuarded(const std::function<void()>& handler) noexcept;

}  // namespace cheyuan
