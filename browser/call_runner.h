#pragma once
// Runs a command's service work off the UI thread, so that the window keeps painting
// and a long call can be watched and cancelled, while the command itself still reads
// as one blocking call.
#include <chrono>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

class QWidget;

namespace cheyuan {

// Runs work on a worker thread; the UI thread serves events meanwhile, but window (and
// its children) takes no user input. After ProgressDelay() a modal progress dialog
// with a Cancel button appears; Cancel makes the transport end the call as SilentAbort.
// An exception of work is rethrown here.
void RunCallVoid(QWidget* window, const std::function<void()>& work);

template <class Work>
auto RunCall(QWidget* window, Work&& work) -> std::invoke_result_t<Work&> {
    using Result = std::invoke_result_t<Work&>;
    if constexpr (std::is_void_v<Result>) {
        RunCallVoid(window, work);
    } else {
        std::optional<Result> result;
        RunCallVoid(window, [&] { result.emplace(work()); });
        return std::move(*result);
    }
}

// Sets the default transport hooks: progress of calls run by RunCall goes to their
// dialog (and Cancel stops them); a credentials request shows the credentials dialog.
void InstallCallHooks();

// How long a call runs before its progress dialog shows (about half a second).
std::chrono::milliseconds ProgressDelay();
void SetProgressDelay(std::chrono::milliseconds delay);

}  // namespace cheyuan
