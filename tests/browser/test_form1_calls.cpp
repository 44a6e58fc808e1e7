// The call runner: work off the UI thread, input blocked, progress dialog and Cancel,
// exceptions carried back, and the credentials prompt from the worker thread.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

#include "browser/Unit1.h"
#include "browser/call_runner.h"
#include "browser/credentials_dialog.h"
#include "service/IQuorWebService1.h"
#include "failure/failure.h"
#include "service/http_transport.h"
#include "tests/browser/test_form1_support.h"
#include "tests/support/loopback_server.h"
#include "tests/support/test_env.h"

namespace cheyuan {
namespace {

using namespace std::chrono_literals;
using testing::Connection;
using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::ScopedEnv;
using testing::WhileRunning;

QWidget* FindTopLevel(const QString& objectName) {
    // Only visible windows count, so a dialog that is hidden but not yet deleted is treated as
    // gone.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == objectName && w->isVisible()) return w;
    return nullptr;
}

// Stands in for a transport: reports progress through the call's hooks until told
// to finish or until the hook asks to cancel.
void TransferUntil(const TransportHooks& hooks, const std::atomic<bool>& finish, std::int64_t total) {
    std::int64_t received = 0;
    while (!finish) {
        // Progress goes up 1000 bytes per step and stops at total. A false return from the
        // progress hook means cancel, which ends the transfer with SilentAbort.
        received = std::min(received + 1000, total);
        if (hooks.progress && !hooks.progress({0, 0, received, total})) throw SilentAbort();
        std::this_thread::sleep_for(1ms);
    }
}

class CallRunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The progress delay is shared by every call, so it is reset in both SetUp and TearDown;
        // one test lowers it to 20 ms.
        SetProgressDelay(500ms);
        form.ShowCentred();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    }
    void TearDown() override {
        SetProgressDelay(500ms);
    }
    TForm1 form;
};

TEST_F(CallRunnerTest, ResultsAndFailuresComeBackToTheCaller) {
    EXPECT_EQ(RunCall(&form, [] { return QStringList{"a", "b"}; }), (QStringList{"a", "b"}));
    // The returned thread id differs from the caller's, so the work runs on another thread.
    EXPECT_NE(RunCall(&form, [] { return std::this_thread::get_id(); }), std::this_thread::get_id());
    try {
        // The RemoteFault reaches the caller as that type, with its message and fault code intact.
        RunCall(&form, []() -> int { throw RemoteFault("Server busy", "Server", "", ""); });
        FAIL() << "no exception";
    } catch (const RemoteFault& fault) {
        EXPECT_EQ(fault.message(), "Server busy");
        EXPECT_EQ(fault.faultCode(), "Server");
    }
    // Unlike RunGuarded, RunCall passes SilentAbort on to its caller.
    EXPECT_THROW(RunCall(&form, [] { throw SilentAbort(); }), SilentAbort);
}

TEST_F(CallRunnerTest, AQuickCallShowsNoDialog) {
    bool dialogSeen = false;
    // The watcher looks for the dialog while calls run. Twenty calls that return at once must all
    // end within the 500 ms delay, so no dialog is ever shown.
    WhileRunning watch([&] { dialogSeen |= FindTopLevel("callProgressDialog") != nullptr; });
    for (int i = 0; i < 20; ++i) RunCall(&form, [] {});
    EXPECT_FALSE(dialogSeen);
}

TEST_F(CallRunnerTest, TheWindowTakesNoInputWhileTheCallRuns) {
    std::atomic<bool> finish{false};
    int clicksTried = 0;
    // During the call a click on Button6 would hide the form and a key would type into Edit1.
    // After three attempts the transfer is told to finish.
    WhileRunning poke([&] {
        if (clicksTried < 3) {
            QTest::mouseClick(form.Button6, Qt::LeftButton);
            QTest::keyClick(form.Edit1, Qt::Key_5);
            ++clicksTried;
        } else {
            finish = true;
        }
    });
    RunCall(&form, [&](const TransportHooks& hooks) { TransferUntil(hooks, finish, 1 << 20); });
    EXPECT_EQ(clicksTried, 3);
    EXPECT_TRUE(form.isVisible()) << "Button6 acted during the call";
    EXPECT_EQ(form.Edit1->text(), "1") << "a key reached Edit1 during the call";
    // Afterwards the window takes input again.
    QTest::mouseClick(form.Button6, Qt::LeftButton);
    EXPECT_FALSE(form.isVisible());
}

TEST_F(CallRunnerTest, ASlowCallShowsProgressAndCancelEndsItSilently) {
    // With a 20 ms delay the dialog shows almost at once.
    SetProgressDelay(20ms);
    std::atomic<bool> finish{false};
    QString bytesShown;
    WhileRunning cancel([&] {
        QWidget* dialog = FindTopLevel("callProgressDialog");
        if (!dialog) return;
        auto* bytes = dialog->findChild<QLabel*>("bytesLabel");
        // Cancel is clicked only once the bytes label shows a total. finish is never set, so the
        // transfer can end only through the cancelled progress hook.
        if (!bytes || !bytes->text().contains("/")) return;  // wait for a refresh with a total
        bytesShown = bytes->text();
        dialog->findChild<QPushButton*>("cancelButton")->click();
    });
    EXPECT_THROW(RunCall(&form, [&](const TransportHooks& hooks) { TransferUntil(hooks, finish, 5'000'000); }), SilentAbort);
    EXPECT_TRUE(bytesShown.startsWith("已接收 ")) << bytesShown.toStdString();
    // The label reads a prefix, the received count, then " / 5000000 字节".
    EXPECT_TRUE(bytesShown.endsWith(" / 5000000 字节")) << bytesShown.toStdString();
    EXPECT_EQ(FindTopLevel("callProgressDialog"), nullptr) << "the dialog outlived its call";
}

TEST_F(CallRunnerTest, TheCredentialsPromptRunsOnTheUiThread) {
    struct Row {
        const char* name;
        bool answer;
        std::optional<std::pair<std::string, std::string>> expected;
    };
    const Row rows[] = {
        {"OK", true, std::make_pair(std::string("张三"), std::string("p@ss word"))},
        {"Cancel", false, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QString shownText;
        WhileRunning answer([&] {
            // The prompt is asked from the worker thread but shows as a modal dialog on the UI
            // thread, where the watcher answers it.
            auto* dialog = qobject_cast<CredentialsDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            shownText = dialog->findChild<QLabel*>()->text();
            if (row.answer) {
                dialog->findChild<QLineEdit*>("userEdit")->setText("张三");
                dialog->findChild<QLineEdit*>("passwordEdit")->setText("p@ss word");
                dialog->accept();
            } else {
                dialog->reject();
            }
        });
        // OK returns the typed user and password unchanged, spaces and non-ASCII included, and
        // Cancel returns no value.
        const std::optional<Credentials> got = RunCall(&form, [](const TransportHooks& hooks) {
            return hooks.prompt(AuthChallenge{false, "127.0.0.1:8080", "kb", 1, "Basic", false, 3});
        });
        EXPECT_TRUE(shownText.contains("127.0.0.1:8080")) << shownText.toStdString();
        EXPECT_TRUE(shownText.contains("kb")) << shownText.toStdString();
        ASSERT_EQ(got.has_value(), row.expected.has_value());
        if (got) {
            EXPECT_EQ(got->user, row.expected->first);
            EXPECT_EQ(got->password, row.expected->second);
        }
    }
}

TEST_F(CallRunnerTest, TheCredentialsDialogWarnsWhenTheAnswerTravelsUnencrypted) {
    struct Row {
        const char* name;
        std::string scheme;
        bool unencrypted;
        const char* warning;  // nullptr: no warning shown
    };
    const Row rows[] = {
        {"Basic over http", "Basic", true, "警告：此连接未使用 https，密码将以未加密的明文传送。"},
        {"Digest over http", "Digest", true, "警告：此连接未使用 https，用户名和请求内容将以未加密的方式传送。"},
        {"Basic over https", "Basic", false, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AuthChallenge challenge;
        challenge.host = "kb.test";
        challenge.scheme = row.scheme;
        challenge.unencrypted = row.unencrypted;
        challenge.attempt = 2;
        CredentialsDialog dialog(challenge);
        // The warning label exists only for an unencrypted challenge, and its wording depends on
        // the scheme.
        auto* warning = dialog.findChild<QLabel*>("unencryptedWarning");
        ASSERT_EQ(warning != nullptr, row.warning != nullptr);
        if (warning) {
            EXPECT_EQ(warning->text().toStdString(), row.warning);
        }
        // The first QLabel found is the main text. It reports attempt 2 and a limit of 3, although
        // only the attempt is set on this challenge.
        const QString text = dialog.findChild<QLabel*>()->text();
        EXPECT_TRUE(text.contains(QStringLiteral("上次输入的用户名或密码不正确（第 2 次，共可输入 3 次）。")))
            << text.toStdString();
    }
}

// Closing the main window while a call waits on a stalled service: the call ends (the
// service would keep it for the whole 60 s inactivity limit) and the window closes.
TEST_F(CallRunnerTest, ClosingTheWindowDuringACallEndsTheCallAndClosesTheWindow) {
    // The 60-second inactivity limit is set only for this test, so the call could not end by
    // timing out in time.
    ScopedEnv idle("CHEYUAN_IDLE_TIMEOUT", "60");
    std::atomic<bool> requested{false};
    // The server marks that the request arrived, then holds the connection open without answering
    // until the server is stopped.
    LoopbackServer server([&](const RecordedRequest&, Connection& c) {
        requested = true;
        c.stallUntilStopped();
    });
    RegisterIQuorWebService();
    auto proxy = GetServiceProxy(false, server.url("/soap"), nullptr);
    bool closeSent = false;
    // The window is closed once, and only after the request has reached the server, so the close
    // lands mid-call.
    WhileRunning closer([&] {
        if (requested && !closeSent) {
            closeSent = true;
            form.close();
        }
    });
    // The close ends the call with SilentAbort instead of waiting out the 60 seconds.
    EXPECT_THROW(RunCall(&form, [&] { return proxy->ws_quor_GetCount(1); }), SilentAbort);
    EXPECT_TRUE(closeSent);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form.isVisible(); }, 2000)) << "the window stayed";
}

// A quit or a close while the credentials prompt is queued or showing never waits on
// itself: the call ends, and no prompt is left behind.
TEST_F(CallRunnerTest, QuitOrCloseDuringACredentialsPromptEndsTheCall) {
    enum class Way { QuitBeforeThePromptShows, QuitWhileItShows, CloseWhileItShows };
    struct Row {
        const char* name;
        Way way;
    } rows[] = {
        {"main window closed while the prompt shows", Way::CloseWhileItShows},
        {"quit while the prompt is queued", Way::QuitBeforeThePromptShows},
        {"quit while the prompt shows", Way::QuitWhileItShows},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A previous row's close hides the form, so it is shown again before each row.
        if (!form.isVisible()) {
            form.ShowCentred();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        }
        bool acted = false;
        WhileRunning act([&] {
            // For the queued-quit row the watcher does nothing; the quit is posted from the worker
            // before the prompt.
            if (acted || row.way == Way::QuitBeforeThePromptShows) return;
            if (!qobject_cast<CredentialsDialog*>(QApplication::activeModalWidget())) return;
            acted = true;
            if (row.way == Way::QuitWhileItShows) QCoreApplication::quit();
            else form.close();
        });
        // got starts holding a value, so a nullopt result can be told apart from the call never
        // assigning it.
        std::optional<Credentials> got{Credentials{"unset", ""}};
        bool silent = false, finished = false;
        auto call = [&] {
            try {
                got = RunCall(&form, [&](const TransportHooks& hooks) {
                    // The quit is queued ahead of the prompt: the UI thread leaves the
                    // call's loop before it could show the prompt.
                    if (row.way == Way::QuitBeforeThePromptShows)
                        QMetaObject::invokeMethod(qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
                    AuthChallenge challenge;
                    challenge.host = "127.0.0.1:8080";
                    challenge.realm = "kb";
                    return hooks.prompt(challenge);
                });
            } catch (const SilentAbort&) {
                silent = true;
            }
            finished = true;
        };
        // The close row runs the call directly. The quit rows start it from a zero-delay timer, so
        // it runs inside QApplication::exec, which returns once quit is called.
        if (row.way == Way::CloseWhileItShows) {
            call();
        } else {
            // A quit only ends the application's own loop: run the call inside it, as
            // the program does.
            QTimer::singleShot(0, call);
            QApplication::exec();
        }
        EXPECT_TRUE(finished);
        if (row.way == Way::CloseWhileItShows) {
            EXPECT_TRUE(silent);
            EXPECT_TRUE(QTest::qWaitFor([&] { return !form.isVisible(); }, 2000)) << "the window stayed";
        } else {
            // A quit first closes the windows: the call ends silently, or the prompt's
            // answer is "cancelled".
            EXPECT_TRUE(silent || !got.has_value());
        }
        // The short wait lets pending events run before checking that no modal prompt remains.
        QTest::qWait(50);
        EXPECT_EQ(qobject_cast<CredentialsDialog*>(QApplication::activeModalWidget()), nullptr)
            << "a prompt was left behind";
    }
}

}  // namespace
}  // namespace cheyuan
