#include "browser/call_runner.h"

#include <QApplication>
#include <QDialog>
#include <QDropEvent>
#include <QEvent>
#include <QEventLoop>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <atomic>
#include <exception>
#include <thread>

#include "browser/credentials_dialog.h"
#include "browser/failure_display.h"
#include "service/call_cancel.h"
#include "failure/failure.h"
#include "service/http_transport.h"

namespace cheyuan {

namespace {

// What the worker's transport and the UI thread share about one call.
struct CallState {
    std::atomic<std::int64_t> received{0};
    std::atomic<std::int64_t> receiveTotal{0};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> done{false};
};

std::atomic<int> progressDelayMs{500};

// Keeps all user input away from the main window while its command's call runs: the
// command has not finished, so no other handler may start. Closing the window is the
// exception: it cancels the call (and any credentials prompt of it), and the window
// closes once the call has ended.
class InputBlocker : public QObject {
public:
    InputBlocker(QWidget* window, CallState& state) : window_(window), state_(state) {
        qApp->installEventFilter(this);
    }
    ~InputBlocker() override { qApp->removeEventFilter(this); }
    bool closeRequested() const { return closeRequested_; }

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (!window_ || !IsInput(event->type())) return false;
        auto* widget = qobject_cast<QWidget*>(receiver);
        if (!widget) {
            // A shortcut's event goes to the shortcut object, not to a widget.
            if (event->type() != QEvent::Shortcut) return false;
            widget = qobject_cast<QWidget*>(receiver->parent());
        }
        if (!widget || widget->window() != window_) return false;
        if (event->type() == QEvent::Close && widget == window_) {
            closeRequested_ = true;
            state_.cancelled = true;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* prompt = qobject_cast<CredentialsDialog*>(w)) prompt->reject();
        }
        // An accepted override keeps the key from reaching any shortcut; the key
        // press that follows is then held here as well.
        if (event->type() == QEvent::ShortcutOverride) event->accept();
        // A refused drag shows the user that nothing can be dropped here now.
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove)
            static_cast<QDropEvent*>(event)->ignore();
        return true;
    }

private:
    static bool IsInput(QEvent::Type type) {
        switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
        case QEvent::NativeGesture:
        case QEvent::Gesture:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
        case QEvent::InputMethod:
        case QEvent::Close:
            return true;
        default:
            return false;
        }
    }
    QPointer<QWidget> window_;
    CallState& state_;
    bool closeRequested_ = false;
};

class CallProgressDialog : public QDialog {
public:
    CallProgressDialog(QWidget* parent, CallState& state)
        : QDialog(parent), state_(state), bytes_(new QLabel(this)), bar_(new QProgressBar(this)) {
        setObjectName(QStringLiteral("callProgressDialog"));
        setWindowTitle(ApplicationTitle());
        setWindowModality(Qt::ApplicationModal);
        auto* text = new QLabel(QStringLiteral("正在与知识库服务通信…"), this);
        bytes_->setObjectName(QStringLiteral("bytesLabel"));
        auto* cancel = new QPushButton(QStringLiteral("取消"), this);
        cancel->setObjectName(QStringLiteral("cancelButton"));
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(text);
        layout->addWidget(bytes_);
        layout->addWidget(bar_);
        layout->addWidget(cancel, 0, Qt::AlignRight);
        setMinimumWidth(320);
        Refresh();
    }

    void Refresh() {
        const std::int64_t received = state_.received.load();
        const std::int64_t total = state_.receiveTotal.load();
        if (total > 0) {
            bytes_->setText(QStringLiteral("已接收 %1 / %2 字节").arg(received).arg(total));
            bar_->setRange(0, 1000);
            bar_->setValue(static_cast<int>(std::min<std::int64_t>(received, total) * 1000 / total));
        } else {
            bytes_->setText(QStringLiteral("已接收 %1 字节").arg(received));
            bar_->setRange(0, 0);  // busy: the size is not known yet
        }
    }

    // Cancel, Escape and the close box all end the call.
    void reject() override {
        state_.cancelled = true;
        QDialog::reject();
    }

private:
    CallState& state_;
    QLabel* bytes_;
    QProgressBar* bar_;
};

}  // namespace

std::chrono::milliseconds ProgressDelay() { return std::chrono::milliseconds(progressDelayMs.load()); }
void SetProgressDelay(std::chrono::milliseconds delay) { progressDelayMs = static_cast<int>(delay.count()); }

namespace {

// The hooks of one call: progress goes to its state (and its dialog), whose cancel flag
// stops the transfer; a credentials request shows the credentials dialog.
TransportHooks HooksOf(CallState& state) {
    TransportHooks hooks;
    hooks.progress = [&state](const TransferProgress& progress) {
        state.received = progress.received;
        state.receiveTotal = progress.receiveTotal;
        return !state.cancelled.load();
    };
    hooks.prompt = [](const AuthChallenge& challenge) { return PromptCredentials(challenge); };
    return hooks;
}

}  // namespace

void RunCallVoid(QWidget* window, const std::function<void(const TransportHooks&)>& work) {
    CallState state;
    const TransportHooks hooks = HooksOf(state);
    std::exception_ptr error;
    QEventLoop loop;
    InputBlocker blocker(window, state);

    std::thread worker([&] {
        // Every phase of the call watches this flag, not only the transfer.
        ScopedCancelFlag cancelFlag(&state.cancelled);
        try {
            work(hooks);
        } catch (...) {
            error = std::current_exception();
        }
        state.done = true;
        // Queued: the loop may not have started yet; the quit then waits for it.
        QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });

    QPointer<CallProgressDialog> dialog;
    QTimer showTimer;
    showTimer.setSingleShot(true);
    QObject::connect(&showTimer, &QTimer::timeout, [&] {
        dialog = new CallProgressDialog(window, state);
        dialog->show();
    });
    QTimer refreshTimer;
    QObject::connect(&refreshTimer, &QTimer::timeout, [&] {
        if (dialog) dialog->Refresh();
    });
    showTimer.start(ProgressDelay());
    refreshTimer.start(100);

    loop.exec();
    // Only an application-wide exit ends the loop early: then stop the call, not wait
    // for it to run its course.
    if (!state.done) state.cancelled = true;
    worker.join();
    delete dialog.data();

    if (blocker.closeRequested()) {
        // The window was closed during the call: it goes now, and nothing the call
        // brought back (result or failure) is shown.
        QPointer<QWidget> closing(window);
        QMetaObject::invokeMethod(
            qApp, [closing] { if (closing) closing->close(); }, Qt::QueuedConnection);
        throw SilentAbort();
    }
    if (error) std::rethrow_exception(error);
}

}  // namespace cheyuan
