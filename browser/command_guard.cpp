#include "browser/command_guard.h"

#include <QString>
#include <exception>

#include "browser/failure_display.h"
#include "failure/failure.h"

namespace cheyuan {

namespace {

// Showing the box can itself fail (out of memory); nothing more can be done then, but
// the exception must still not reach the event loop.
void ShowSafely(const QString& message) noexcept {
    try {
        ShowFailureMessage(message);
    } catch (...) {
    }
}

}  // namespace

void RunGuarded(const std::function<void()>& handler) noexcept {
    try {
        handler();
    } catch (const SilentAbort&) {
    } catch (const Failure& failure) {
        ShowSafely(QString::fromStdString(failure.message()));
    } catch (const std::exception& e) {
        ShowSafely(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ShowSafely(QStringLiteral("Unknown failure"));
    }
}

}  // namespace cheyuan
