// The main window from the keyboard and other input: Enter on buttons, arrow keys in a
// fresh list, what a new list and a long text show first, zooming the notes, input
// held during a call, Qt's own texts in Chinese, and the message box's width.
#include <QAction>
#include <QApplication>
#include <QInputMethodEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWebEngineView>
#include <QMimeData>
#include <QScrollBar>
#include <QShortcut>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

#include "browser/Unit1.h"
#include "browser/call_runner.h"
#include "browser/failure_display.h"
#include "browser/notes_area.h"
#include "browser/translations.h"
#include "browser/web_view.h"
#include "browser/window_placement.h"
#include "tests/browser/test_form1_support.h"

namespace cheyuan {
namespace {

using namespace std::chrono_literals;
using testing::WhileRunning;

// Each test gets a fresh window that is shown and active, so key events reach the focused widget.
class Form1Input : public ::testing::Test {
protected:
    void SetUp() override {
        form.FormCreate();
        form.ShowCentred();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        // Focus and key events need the active window, so activation is awaited.
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    }
    // Builds n entries of prefix, a four-digit zero-padded index and ",名称": Entries(2, "11") gives
    // "110000,名称" and "110001,名称".
    QStringList Entries(int n, const char* prefix) {
        QStringList entries;
        for (int i = 0; i < n; ++i) entries << QStringLiteral("%1%2,名称").arg(prefix).arg(i, 4, 10, QLatin1Char('0'));
        return entries;
    }
    // -1 when no row is chosen, otherwise the first chosen row.
    int SelectedRow() const {
        const QModelIndexList s = form.ListBox1->selectionModel()->selectedIndexes();
        return s.isEmpty() ? -1 : s.first().row();
    }
    TForm1 form;
};

// Button6 hides the window; Return and keypad Enter press it as Space does, while Ctrl+Return and
// a letter leave it open.
TEST_F(Form1Input, EnterPressesTheFocusedButtonAsSpaceDoes) {
    struct Row {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool closes;
    };
    const Row rows[] = {
        {"Return", Qt::Key_Return, Qt::NoModifier, true},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, true},
        {"Space", Qt::Key_Space, Qt::NoModifier, true},
        {"Ctrl+Return", Qt::Key_Return, Qt::ControlModifier, false},
        {"a letter", Qt::Key_A, Qt::NoModifier, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // An earlier row may have closed the window, so it is shown again first.
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        form.Button6->setFocus();
        QTest::keyClick(form.Button6, row.key, row.modifiers);
        EXPECT_EQ(!form.isVisible(), row.closes);
    }
}

TEST_F(Form1Input, TheFirstArrowKeyInAFreshListChoosesTheFirstEntry) {
    struct Row {
        const char* name;
        Qt::Key key;
    };
    for (const Row& row : {Row{"Down", Qt::Key_Down}, Row{"Up", Qt::Key_Up}}) {
        SCOPED_TRACE(row.name);
        form.ListBox1->SetItems(Entries(5, "11"));
        // Focus goes to Edit1 first so that focusing the list is a real focus change.
        form.Edit1->setFocus();
        form.ListBox1->setFocus();  // gaining the focus makes an entry current, unchosen
        ASSERT_EQ(SelectedRow(), -1);
        // Either arrow picks row 0, not the row after or before the current one.
        QTest::keyClick(form.ListBox1, row.key);
        EXPECT_EQ(SelectedRow(), 0);
        QTest::keyClick(form.ListBox1, Qt::Key_Down);
        EXPECT_EQ(SelectedRow(), 1) << "after a chosen entry the arrows move as usual";
    }
}

TEST_F(Form1Input, ANewListShowsItsFirstEntries) {
    form.ListBox1->SetItems(Entries(500, "11"));
    // The old list is scrolled to its bottom with row 450 chosen, so the checks below show the
    // refill undoes both.
    form.ListBox1->selectionModel()->select(form.ListBox1->model()->index(450, 0),
                                            QItemSelectionModel::ClearAndSelect);
    form.ListBox1->scrollToBottom();
    // Without a non-zero start, a zero value afterwards would prove nothing.
    ASSERT_GT(form.ListBox1->verticalScrollBar()->value(), 0);

    form.ListBox1->SetItems(Entries(500, "22"));
    // The rows are laid out in batches as events are served.
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.ListBox1->indexAt(QPoint(2, 2)).isValid(); }, 2000));
    EXPECT_EQ(form.ListBox1->verticalScrollBar()->value(), 0);
    EXPECT_EQ(form.ListBox1->indexAt(QPoint(2, 2)).row(), 0);
    EXPECT_EQ(SelectedRow(), -1);
    EXPECT_FALSE(form.ListBox1->currentIndex().isValid());
}

TEST_F(Form1Input, TheDocumentViewBeneathTheNotesTakesNoTabStop) {
    // A disabled button takes no focus, so Button7 is enabled to be the Tab target.
    form.Button7->setEnabled(true);
    form.Button6->setFocus();
    QTest::keyClick(form.Button6, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form.Button7)
        << QApplication::focusWidget()->metaObject()->className() << " "
        << QApplication::focusWidget()->objectName().toStdString();
    // Backtab returns to Button6, so the view is skipped in both directions.
    QTest::keyClick(form.Button7, Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), form.Button6);
}

TEST_F(Form1Input, ALongTextShowsFromItsFirstLine) {
    QStringList lines;
    for (int i = 0; i < 400; ++i) lines << QStringLiteral("第 %1 行").arg(i);
    struct Row {
        const char* name;
        bool hiddenWhileSet;
    };
    for (const Row& row : {Row{"visible notes", false}, Row{"notes set while hidden", true}}) {
        SCOPED_TRACE(row.name);
        // The notes are reset to "x" first, so setting the long text is a change in every row.
        SetNotesLines(form.Memo1, {"x"});
        if (row.hiddenWhileSet) form.Memo1->hide();
        SetNotesLines(form.Memo1, lines);
        form.Memo1->show();
        // Lets layout and scroll updates run before the positions are read.
        QCoreApplication::processEvents();
        EXPECT_EQ(form.Memo1->verticalScrollBar()->value(), 0);
        EXPECT_EQ(form.Memo1->cursorForPosition(QPoint(4, 4)).blockNumber(), 0);
        // characterCount includes the closing paragraph separator, so the end of the text is one
        // less.
        EXPECT_EQ(form.Memo1->textCursor().position(), form.Memo1->document()->characterCount() - 1)
            << "the insertion point stays at the end";
    }
}

// One notch is 120 in the vertical angle delta; positive rolls away from the user, negative
// toward, and no pixel delta is given.
void SendCtrlWheel(QWidget* target, int delta, Qt::KeyboardModifiers modifiers) {
    const QPointF at(10, 10);
    QWheelEvent wheel(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &wheel);
}

// The notes start at 15 px after Ctrl+0; each notch or key moves one kNotesZoomStepPx, and zooming
// never passes kNotesMaxPx.
TEST_F(Form1Input, CtrlWheelAndCtrlKeysZoomTheNotes) {
    struct Row {
        const char* name;
        std::function<void(QPlainTextEdit*)> act;
        int pixels;
    };
    // Ctrl+= zooms in like Ctrl+plus; a hundred Ctrl+plus presses stop at kNotesMaxPx.
    const Row rows[] = {
        {"Ctrl+wheel up", [](QPlainTextEdit* m) { SendCtrlWheel(m->viewport(), 120, Qt::ControlModifier); },
         15 + kNotesZoomStepPx},
        {"Ctrl+wheel down twice",
         [](QPlainTextEdit* m) {
             SendCtrlWheel(m->viewport(), -120, Qt::ControlModifier);
             SendCtrlWheel(m->viewport(), -120, Qt::ControlModifier);
         },
         15 - 2 * kNotesZoomStepPx},
        {"wheel without Ctrl", [](QPlainTextEdit* m) { SendCtrlWheel(m->viewport(), 120, Qt::NoModifier); }, 15},
        {"Ctrl+plus", [](QPlainTextEdit* m) { QTest::keyClick(m, Qt::Key_Plus, Qt::ControlModifier); },
         15 + kNotesZoomStepPx},
        {"Ctrl+=", [](QPlainTextEdit* m) { QTest::keyClick(m, Qt::Key_Equal, Qt::ControlModifier); },
         15 + kNotesZoomStepPx},
        {"Ctrl+minus", [](QPlainTextEdit* m) { QTest::keyClick(m, Qt::Key_Minus, Qt::ControlModifier); },
         15 - kNotesZoomStepPx},
        {"Ctrl+0 after zooming",
         [](QPlainTextEdit* m) {
             QTest::keyClick(m, Qt::Key_Plus, Qt::ControlModifier);
             QTest::keyClick(m, Qt::Key_0, Qt::ControlModifier);
         },
         15},
        {"never past the largest",
         [](QPlainTextEdit* m) {
             for (int i = 0; i < 100; ++i) QTest::keyClick(m, Qt::Key_Plus, Qt::ControlModifier);
         },
         kNotesMaxPx},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The text is taken before any key, so a zoom key typed as a character shows up as a
        // change.
        const QString text = form.Memo1->toPlainText();
        form.Memo1->setFocus();
        // Ctrl+0 resets the size, so rows do not build on one another's zoom.
        QTest::keyClick(form.Memo1, Qt::Key_0, Qt::ControlModifier);
        row.act(form.Memo1);
        EXPECT_EQ(form.Memo1->font().pixelSize(), row.pixels);
        EXPECT_EQ(form.Memo1->toPlainText(), text) << "a zoom key typed into the notes";
    }
}

// Sends the notes area a drag and drop, an input-method commit and a shortcut's keys.
void DeliverEverything(TForm1& form, const QString& dropped, const QString& committed) {
    QMimeData mime;
    mime.setText(dropped);
    const QPointF at(5, 5);
    // The drag enter is sent before the drop, in the order a real drag delivers them.
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.Memo1->viewport(), &enter);
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.Memo1->viewport(), &drop);
    // A commit with no preedit inserts the text as if typed through an input method.
    QInputMethodEvent input;
    input.setCommitString(committed);
    QApplication::sendEvent(form.Memo1, &input);
    // Ctrl+K is the sequence of the shortcut the test adds to the window.
    QTest::keyClick(form.Memo1, Qt::Key_K, Qt::ControlModifier);
}

// With a 10-second delay the progress dialog does not appear during the short call, so the events
// are aimed at the window itself.
TEST_F(Form1Input, DropsInputMethodAndShortcutsAreHeldWhileACallRuns) {
    SetProgressDelay(10s);
    int shortcuts = 0;
    // The shortcut is parented to the form, which deletes it.
    auto* shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+K")), &form);
    QObject::connect(shortcut, &QShortcut::activated, [&] { ++shortcuts; });
    SetNotesLines(form.Memo1, {"命令"});
    form.Memo1->setFocus();
    const QString before = form.Memo1->toPlainText();

    // The call's body polls this flag while the window's side sets it, hence the atomic.
    std::atomic<bool> finish{false};
    int tries = 0;
    // Delivers the input three times while the call runs, then lets the body finish.
    WhileRunning poke([&] {
        if (tries++ < 3) DeliverEverything(form, QStringLiteral("拖入"), QStringLiteral("输入"));
        else finish = true;
    });
    // Returns when the body does, after the pokes have run.
    RunCall(&form, [&] {
        while (!finish) std::this_thread::sleep_for(1ms);
    });
    EXPECT_EQ(form.Memo1->toPlainText(), before) << "input reached the notes during the call";
    EXPECT_EQ(shortcuts, 0) << "a shortcut fired during the call";

    // The same input after the call reaches the window, so the events above were real.
    DeliverEverything(form, QStringLiteral("拖入"), QStringLiteral("输入"));
    EXPECT_TRUE(form.Memo1->toPlainText().contains(QStringLiteral("拖入")));
    EXPECT_TRUE(form.Memo1->toPlainText().contains(QStringLiteral("输入")));
    EXPECT_EQ(shortcuts, 1);
    // This fixture has no TearDown, so the default delay is restored here.
    SetProgressDelay(500ms);
}

TEST(QtTexts, BuiltInMenusSpeakChinese) {
    // Fails when Qt's zh_CN catalogue cannot be loaded.
    ASSERT_TRUE(InstallQtTranslations()) << "Qt's zh_CN translations are not installed";
    QPlainTextEdit notes;
    notes.setPlainText("x");
    // The standard context menu is owned by the caller.
    std::unique_ptr<QMenu> menu(notes.createStandardContextMenu());
    QStringList texts;
    for (QAction* a : menu->actions())
        if (!a->isSeparator()) texts << a->text();
    ASSERT_FALSE(texts.isEmpty());
    for (const QString& text : texts) {
        bool hasChinese = false;
        // Each action text must hold at least one character from U+4E00 to U+9FFF.
        for (QChar c : text) hasChinese |= c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF;
        EXPECT_TRUE(hasChinese) << text.toStdString();
    }
    // The scroll bars' menu and the standard buttons come from the same catalogue.
    EXPECT_NE(QCoreApplication::translate("QScrollBar", "Scroll here"), QStringLiteral("Scroll here"));
    EXPECT_NE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
}

TEST(QtTexts, TheDocumentMenuOffersOnlyWhatWorksOnASavedDocument) {
    TWebBrowser browser;
    // Before any document there is no menu at all.
    EXPECT_EQ(browser.CreateContextMenu(&browser), nullptr) << "no menu before a document";
    browser.Navigate(QStringLiteral("/nonexistent/71000001.mht"));
    std::unique_ptr<QMenu> menu(browser.CreateContextMenu(&browser));
    ASSERT_NE(menu, nullptr);
    QStringList texts;
    for (QAction* a : menu->actions())
        if (!a->isSeparator()) texts << a->text();
    EXPECT_EQ(texts, (QStringList{"复制", "全选", "放大", "缩小", "实际大小"}));
    // The indices count separators: with one between 全选 and 放大, index 3 is 放大 and index 5 is 实际大小.
    QAction* zoomIn = menu->actions().at(3);
    zoomIn->trigger();
    EXPECT_GT(browser.view()->zoomFactor(), 1.0);
    menu->actions().at(5)->trigger();
    EXPECT_EQ(browser.view()->zoomFactor(), 1.0);
}

// The window's frame, title bar included, keeps the requested size even beyond the screen, and is
// centred in the available area.
TEST(WindowPlacement, OuterSizeAndTitleBarOnTheScreen) {
    struct Row {
        const char* name;
        QSize outer;
    };
    const Row rows[] = {
        {"fits", {300, 200}},
        {"wider than the screen", {2000, 300}},
        {"taller than the screen", {300, 1500}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QWidget window;
        KeepOuterGeometry(&window, row.outer, QSize(1, 1), CentreOn::AvailableArea);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QCoreApplication::processEvents();
        const QRect area = window.screen()->availableGeometry();
        const QRect outer = window.frameGeometry();
        EXPECT_EQ(outer.size(), row.outer);
        // Traced for a 1920-wide area at x 0 and a 2000-wide frame: centre −40, limited by 1920 −
        // 2000 = −80, then raised to 0, so the left edge and title bar stay on screen.
        const int x = std::max(std::min(area.x() + (area.width() - outer.width()) / 2, area.right() + 1 - outer.width()), area.x());
        const int y = std::max(std::min(area.y() + (area.height() - outer.height()) / 2, area.bottom() + 1 - outer.height()), area.y());
        EXPECT_EQ(outer.topLeft(), QPoint(x, y));

        // A size the user then chooses stays.
        window.resize(row.outer.width() / 2, row.outer.height() / 2);
        // Waits so that any later reapplying of the kept size would have undone the user's resize.
        QTest::qWait(200);
        EXPECT_EQ(window.size(), QSize(row.outer.width() / 2, row.outer.height() / 2));
    }
}

// The timer finds the modal box, records its width and title and presses OK so that
// ShowInformation returns.
TEST(InformationMessage, IsWideEnoughForItsCaption) {
    int width = 0;
    QString title;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        width = box->width();
        title = box->windowTitle();
        box->button(QMessageBox::Ok)->click();
    });
    poll.start(5);
    ShowInformation(QStringLiteral("35"));
    ASSERT_FALSE(title.isEmpty());
    EXPECT_GE(width, MessageBoxMinimumWidth(title));
    // A longer caption needs a wider box, so the minimum grows with the title.
    EXPECT_GT(MessageBoxMinimumWidth(title + title), MessageBoxMinimumWidth(title));
}

}  // namespace
}  // namespace cheyuan
