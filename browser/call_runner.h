#pragma once
// Runs a command's service work off the UI thread, so that the window keeps painting
// and a long call can be watched and cancelled, while the command itself still reads
// as one blocking call.
#include <chrono>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "service/http_transport.h"

class QWidget;

namespace cheyuan {

// Runs work on a worker thread; the UI thread serves events meanwhile, but window (and
// its children) takes no user input. After ProgressDelay() a modal progress dialog
// with a Cancel button appears. work gets the call's hooks: hand them to the transport
// that does the call (ProxySourceWith), and its progress shows in the dialog, Cancel ends
// it as SilentAbort, and a credentials request shows the credentials dialog. An
// exception of work is rethrown here.
void RunCallVoid(QWidget* window, const std::function<void(const TransportHooks&)>& work);

// What work returns; work takes the call's hooks, or nothing when it needs none.
template <class Work>
using CallResult = typename std::conditional_t<std::is_invocable_v<Work&, const TransportHooks&>,
                                               std::invoke_result<Work&, const TransportHooks&>,
                                               std::invoke_result<Work&>>::type;

template <class Work>
auto RunCall(QWidget* window, Work&& work) -> CallResult<Work> {
    using Result = CallResult<Work>;
    auto run = [&](const TransportHooks& hooks) -> Result {
        if constexpr (std::is_invocable_v<Work&, const TransportHooks&>) return work(hooks);
        else return work();
    };
    if constexpr (std::is_void_v<Result>) {
        RunCallVoid(window, run);
    } else {
        std::optional<Result> result;
        RunCallVoid(window, [&](const TransportHooks& hooks) { result.emplace(run(hooks)); });
        return std::move(*result);
    }
}

// How long a call runs before its progress dialog shows (about half a second).
std::chrono::milliseconds ProgressDelay();
void SetProgressDelay(std::chrono::milliseconds delay);

}  // namespace cheyuan
