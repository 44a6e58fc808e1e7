#pragma once
// Helpers of the window tests: catching the modal boxes a handler shows, checks while a
// call runs.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <vector>

namespace cheyuan::testing {

struct SeenBox {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    int buttonCount = 0;
    bool okIsDefault = false;
    bool okIsEscape = false;
};

// While alive, records every message box that becomes the active modal window and
// answers it with OK, so that a handler that shows one runs to its end.
class BoxCatcher {
public:
    BoxCatcher() {
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start(5);
    }
    const std::vector<SeenBox>& boxes() const { return boxes_; }

private:
    void Poll() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        SeenBox seen;
        seen.icon = box->icon();
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.format = box->textFormat();
        seen.buttonCount = static_cast<int>(box->buttons().size());
        QAbstractButton* ok = box->button(QMessageBox::Ok);
        seen.okIsDefault = ok && box->defaultButton() == ok;
        seen.okIsEscape = ok && box->escapeButton() == ok;
        boxes_.push_back(seen);
        if (ok) ok->click();
        else box->reject();
    }
    QTimer timer_;
    std::vector<SeenBox> boxes_;
};

// Calls f, which may show boxes, and returns what was shown.
inline std::vector<SeenBox> BoxesShownBy(const std::function<void()>& f) {
    BoxCatcher catcher;
    f();
    return catcher.boxes();
}

// Runs check on the UI thread, every few milliseconds, while a call runs.
class WhileRunning {
public:
    explicit WhileRunning(std::function<void()> check) {
        QObject::connect(&timer_, &QTimer::timeout, std::move(check));
        timer_.start(5);
    }

private:
    QTimer timer_;
};

}  // namespace cheyuan::testing
