/*
 * Builds the modal user name and password dialog from an AuthChallenge and runs it for any thread.
 * On the UI thread PromptCredentials shows the dialog directly. From any other thread it posts the
 * dialog to the UI thread and polls a shared Exchange until the dialog is answered or
 * CancelRequested() reports true. Without a QApplication it returns nullopt.
 */
#include "browser/credentials_dialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include "browser/failure_display.h"
#include "service/call_cancel.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace cheyuan {

// Both line edits are children of the dialog, so the dialog owns and deletes them; credentials()
// reads them only after exec() has returned.
CredentialsDialog::CredentialsDialog(const AuthChallenge& challenge, QWidget* parent)
    : QDialog(parent), user_(new QLineEdit(this)), password_(new QLineEdit(this)) {
    setWindowTitle(QStringLiteral("身份验证 - %1").arg(ApplicationTitle()));
    setModal(true);

    QString text = challenge.proxy
                       ? QStringLiteral("代理服务器 %1 要求提供用户名和密码。")
                       : QStringLiteral("服务器 %1 要求提供用户名和密码。");
    text = text.arg(QString::fromStdString(challenge.host));
    if (!challenge.realm.empty())
        text += QStringLiteral("\n领域：%1").arg(QString::fromStdString(challenge.realm));
    // An attempt above 1 means the previous answer was refused; for example attempt 2 with
    // maxAttempts 3 shows "第 2 次，共可输入 3 次".
    if (challenge.attempt > 1)
        text += QStringLiteral("\n上次输入的用户名或密码不正确（第 %1 次，共可输入 %2 次）。")
                    .arg(challenge.attempt)
                    .arg(challenge.maxAttempts);
    auto* label = new QLabel(text, this);
    label->setTextFormat(Qt::PlainText);  // host and realm come from the network
    label->setWordWrap(true);

    // Said before the user types: without TLS the answer can be read on the way.
    QLabel* warning = nullptr;
    if (challenge.unencrypted) {
        // The scheme name is compared without regard to case, so "basic" and "BASIC" also get the
        // warning that the password itself travels as plain text; every other scheme gets the
        // milder warning.
        const bool basic = QString::fromStdString(challenge.scheme).compare(QStringLiteral("Basic"),
                                                                             Qt::CaseInsensitive) == 0;
        warning = new QLabel(basic ? QStringLiteral("警告：此连接未使用 https，密码将以未加密的明文传送。")
                                   : QStringLiteral("警告：此连接未使用 https，用户名和请求内容将以未加密的方式传送。"),
                             this);
        warning->setObjectName(QStringLiteral("unencryptedWarning"));
        warning->setWordWrap(true);
        warning->setStyleSheet(QStringLiteral("color: #b00000;"));
    }

    user_->setObjectName(QStringLiteral("userEdit"));
    password_->setObjectName(QStringLiteral("passwordEdit"));
    password_->setEchoMode(QLineEdit::Password);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("用户名："), user_);
    form->addRow(QStringLiteral("密码："), password_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    if (warning) layout->addWidget(warning);
    layout->addLayout(form);
    layout->addWidget(buttons);
    user_->setFocus();
}

Credentials CredentialsDialog::credentials() const {
    return {user_->text().toStdString(), password_->text().toStdString()};
}

namespace {

// Must run on the UI thread, because it creates widgets. Rejecting or closing the dialog gives
// nullopt.
std::optional<Credentials> AskOnUiThread(const AuthChallenge& challenge) {
    CredentialsDialog dialog(challenge, QApplication::activeWindow());
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.credentials();
}

}  // namespace

std::optional<Credentials> PromptCredentials(const AuthChallenge& challenge) {
    QCoreApplication* app = QCoreApplication::instance();
    // A QCoreApplication alone cannot show widgets, so the prompt is declined rather than
    // attempted.
    if (!qobject_cast<QApplication*>(app)) return std::nullopt;
    // Posting from the UI thread would deadlock, because this thread would then wait for an event
    // that only it can run.
    if (QThread::currentThread() == app->thread()) return AskOnUiThread(challenge);
    // The caller is a call's worker thread. It waits for the UI thread's answer, but not
    // blindly: a Cancel or quit while the prompt is still queued (the UI thread may be
    // waiting for this very thread to end) ends the wait, and the prompt never shows.
    struct Exchange {
        std::mutex mutex;
        std::condition_variable answered;
        bool done = false;
        bool abandoned = false;
        std::optional<Credentials> result;
    };
    // Shared ownership keeps the Exchange alive for the queued lambda after a cancelled caller has
    // already returned.
    auto exchange = std::make_shared<Exchange>();
    QMetaObject::invokeMethod(
        app,
        [exchange, challenge] {
            {
                std::lock_guard lock(exchange->mutex);
                // Only a prompt still queued can be abandoned: once the dialog is showing, its
                // answer is stored even if nobody reads it any more.
                if (exchange->abandoned) return;
            }
            std::optional<Credentials> answer = AskOnUiThread(challenge);
            std::lock_guard lock(exchange->mutex);
            exchange->result = std::move(answer);
            exchange->done = true;
            exchange->answered.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(exchange->mutex);
    // The loop tests done, so a spurious wakeup just waits again. The 50 ms timeout makes a cancel
    // end the wait within about 50 ms even when no notification comes.
    while (!exchange->done) {
        if (CancelRequested()) {
            // The lock is held here, so the lambda's check of abandoned sees this write.
            exchange->abandoned = true;
            return std::nullopt;
        }
        exchange->answered.wait_for(lock, std::chrono::milliseconds(50));
    }
    return std::move(exchange->result);
}

}  // namespace cheyuan
