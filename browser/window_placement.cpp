#include "browser/window_placement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMargins>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace cheyuan {
namespace {

// How long after showing a late frame is still looked for when no event announces it.
constexpr int kFrameWatchMs = 3000;
constexpr int kFrameWatchStepMs = 50;

class OuterGeometryKeeper : public QObject {
public:
    OuterGeometryKeeper(QWidget* window, QSize outer, QSize minClient, CentreOn centre)
        : QObject(window), window_(window), outer_(outer), minClient_(minClient), centre_(centre) {
        window->installEventFilter(this);
        watch_.setInterval(kFrameWatchStepMs);
        connect(&watch_, &QTimer::timeout, this, [this] {
            watched_ += kFrameWatchStepMs;
            if (watched_ >= kFrameWatchMs) watch_.stop();
            Apply();
        });
        Apply();
        if (window->isVisible()) watch_.start();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_) {
            switch (event->type()) {
            case QEvent::Show:
                Apply();
                if (!shown_) {
                    shown_ = true;
                    watched_ = 0;
                    watch_.start();
                }
                break;
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::WindowStateChange:
                // A window manager announces its frame with a move or resize of the
                // client; the frame extents are read again then.
                Apply();
                break;
            default:
                break;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // Asked of the platform window each time: the widget's own copy of the frame is
    // refreshed only by a geometry change, which a window manager need not send.
    QMargins Frame() const {
        const QWindow* handle = window_->windowHandle();
        return handle ? handle->frameMargins() : QMargins();
    }

    // Only a change of the frame (and the first call) places the window: otherwise
    // every move the user makes would be undone.
    void Apply() {
        if (!window_ || applying_) return;
        if (window_->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)) return;
        const QMargins frame = Frame();
        if (placed_ && frame == frame_) return;
        applying_ = true;
        placed_ = true;
        frame_ = frame;
        const QSize client(std::max(outer_.width() - frame.left() - frame.right(), minClient_.width()),
                           std::max(outer_.height() - frame.top() - frame.bottom(), minClient_.height()));
        const QSize outerNow(client.width() + frame.left() + frame.right(),
                             client.height() + frame.top() + frame.bottom());
        QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
        if (screen) {
            const QRect area = centre_ == CentreOn::AvailableArea ? screen->availableGeometry() : screen->geometry();
            const QRect available = screen->availableGeometry();
            int x = area.x() + (area.width() - outerNow.width()) / 2;
            int y = area.y() + (area.height() - outerNow.height()) / 2;
            // A window larger than the screen keeps its title bar and left edge in view.
            x = std::max(std::min(x, available.right() + 1 - outerNow.width()), available.left());
            y = std::max(std::min(y, available.bottom() + 1 - outerNow.height()), available.top());
            // The client area's own geometry: independent of what the widget last
            // knew about its frame.
            window_->setGeometry(QRect(QPoint(x + frame.left(), y + frame.top()), client));
        } else {
            window_->resize(client);
        }
        applying_ = false;
    }

    QPointer<QWidget> window_;
    QSize outer_;
    QSize minClient_;
    CentreOn centre_;
    QTimer watch_;
    int watched_ = 0;
    QMargins frame_;
    bool placed_ = false;
    bool shown_ = false;
    bool applying_ = false;
};

}  // namespace

void KeepOuterGeometry(QWidget* window, QSize outer, QSize minClient, CentreOn centre) {
    new OuterGeometryKeeper(window, outer, minClient, centre);
}

}  // namespace cheyuan
