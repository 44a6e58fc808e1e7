// The main window's initial state, its own handlers, and the failure display.
#include <QAbstractItemView>
#include <algorithm>
#include <QApplication>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <stdexcept>

#include "browser/Unit1.h"
#include "browser/command_guard.h"
#include "browser/failure_display.h"
#include "browser/text/period_rule.h"
#include "browser/web_view.h"
#include "failure/failure.h"
#include "tests/browser/test_form1_support.h"

namespace cheyuan {
namespace {

using testing::BoxesShownBy;

class Form1Test : public ::testing::Test {
protected:
    // FormCreate runs before the window is shown, and the wait for exposure makes geometry and
    // focus checks see a mapped window.
    void SetUp() override {
        form.FormCreate();
        form.ShowCentred();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    }
    // The five item buttons start disabled, so tests that check a later disabling first enable
    // them all.
    void EnableItemButtons() {
        for (QPushButton* b : {form.Button3, form.Button4, form.Button5, form.Button7, form.Button9})
            b->setEnabled(true);
    }
    TForm1 form;
};

TEST_F(Form1Test, ControlsStartWhereAndAsDesigned) {
    struct Row {
        const char* name;
        QWidget* widget;
        QRect rect;
        QString text;
        bool enabled;
    };
    // Each rect is x, y, width, height relative to the form; WebBrowser1 at 360,48 641x393 covers
    // the whole of Memo1 at 368,48 633x385.
    const Row rows[] = {
        {"ComboBox1", form.ComboBox1, {32, 16, 145, 21}, "11,西药", true},
        {"Button1", form.Button1, {448, 16, 105, 25}, "获取项目数", true},
        {"Edit1", form.Edit1, {192, 16, 67, 21}, "1", true},
        {"Edit2", form.Edit2, {264, 16, 67, 21}, "100", true},
        {"Button2", form.Button2, {344, 16, 89, 25}, "获取列表", true},
        {"Memo1", form.Memo1, {368, 48, 633, 385}, {}, true},
        {"ListBox1", form.ListBox1, {32, 48, 329, 393}, {}, true},
        {"Button3", form.Button3, {40, 448, 169, 33}, "查看知识库项目内容", false},
        {"Button4", form.Button4, {212, 448, 105, 33}, "西药配伍", false},
        {"Button5", form.Button5, {322, 448, 105, 33}, "西药相互作用", false},
        {"Button6", form.Button6, {808, 448, 105, 33}, "关闭", true},
        {"WebBrowser1", form.WebBrowser1, {360, 48, 641, 393}, {}, true},
        {"Button7", form.Button7, {542, 448, 105, 33}, "药品图片", false},
        {"Button9", form.Button9, {432, 448, 105, 33}, "药品主治疾病", false},
        {"Button8", form.Button8, {592, 16, 121, 25}, "获取西药列表", true},
        {"Label1", form.Label1, {724, 16, 32, 21}, "查找", true},
        {"Edit3", form.Edit3, {760, 16, 241, 21}, "", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.widget->geometry(), row.rect);
        EXPECT_EQ(row.widget->isEnabled(), row.enabled);
        EXPECT_TRUE(row.widget->isVisible());
        // Every control must fit inside the form's client rectangle, not merely inside the outer
        // frame.
        EXPECT_TRUE(form.rect().contains(row.rect)) << "client area too small";
        // The text is read according to the widget's type; Memo1, ListBox1 and WebBrowser1 match
        // none of these casts and keep the empty text their rows expect.
        QString text;
        if (auto* b = qobject_cast<QPushButton*>(row.widget)) text = b->text();
        if (auto* e = qobject_cast<QLineEdit*>(row.widget)) text = e->text();
        if (auto* c = qobject_cast<QComboBox*>(row.widget)) text = c->currentText();
        if (auto* l = qobject_cast<QLabel*>(row.widget)) text = l->text();
        EXPECT_EQ(text, row.text);
    }
    EXPECT_EQ(form.windowTitle(), "澈渊知识库 2.0 demo");
    // frameGeometry includes the window frame, so this is the outer size, not the client size.
    EXPECT_EQ(form.frameGeometry().size(), QSize(1077, 564));
    EXPECT_EQ(form.font().pixelSize(), 11);
    EXPECT_EQ(form.Memo1->font().pixelSize(), 15);
    EXPECT_EQ(form.ListBox1->model()->rowCount(), 0);
    // No web engine view exists until first use, and showing the form does not count as first use.
    EXPECT_EQ(form.WebBrowser1->view(), nullptr) << "the web engine is made on first use only";
}

TEST_F(Form1Test, WindowIsCentredOnTheDesktop) {
    const QRect desktop = form.screen()->availableGeometry();
    const QRect outer = form.frameGeometry();
    // Centred where it fits; a window larger than the screen (the offscreen screen is
    // 800 pixels wide) keeps its title bar and left edge on it.
    auto expected = [](int start, int length, int outerLength) {
        const int centred = start + (length - outerLength) / 2;
        return std::max(std::min(centred, start + length - outerLength), start);
    };
    // A few pixels of slack for the frame of the offscreen platform.
    const int slackX = 6 + outer.width() - form.width(), slackY = 6 + outer.height() - form.height();
    EXPECT_LE(std::abs(outer.x() - expected(desktop.x(), desktop.width(), outer.width())), slackX)
        << "outer " << outer.x() << "+" << outer.width() << " on " << desktop.x() << "+" << desktop.width();
    EXPECT_LE(std::abs(outer.y() - expected(desktop.y(), desktop.height(), outer.height())), slackY)
        << "outer " << outer.y() << "+" << outer.height() << " on " << desktop.y() << "+" << desktop.height();
    // Whatever the rounding, the frame's top-left corner never lies above or left of the available
    // area.
    EXPECT_GE(outer.x(), desktop.x());
    EXPECT_GE(outer.y(), desktop.y());
}

TEST_F(Form1Test, TabOrderFollowsTheDesign) {
    const QList<QWidget*> expected = {form.ComboBox1, form.Button1,  form.Edit1,   form.Edit2,
                                      form.Button2,   form.Memo1,    form.ListBox1, form.Button3,
                                      form.Button4,   form.Button5,  form.Button6,  form.WebBrowser1,
                                      form.Button7,   form.Button9,  form.Button8,  form.Edit3};
    QList<QWidget*> seen;
    // The walk starts at ComboBox1 and keeps only listed widgets at their first visit, so inner
    // children such as viewports and scroll bars are skipped. It stops when the chain wraps or
    // when all sixteen are seen. Disabled buttons and WebBrowser1 still count, since this is the
    // focus chain order, not the order the Tab key takes.
    QWidget* w = form.ComboBox1;
    do {
        if (expected.contains(w) && !seen.contains(w)) seen << w;
        w = w->nextInFocusChain();
    } while (w != form.ComboBox1 && seen.size() < expected.size());
    EXPECT_EQ(seen, expected);
}

TEST_F(Form1Test, TabKeyWalksTheControlsWithoutTypingIntoTheNotes) {
    // Disabled buttons cannot take focus, so all item buttons are enabled before the Tab walk.
    for (QPushButton* b : {form.Button3, form.Button4, form.Button5, form.Button7, form.Button9}) b->setEnabled(true);
    const QString notes = form.Memo1->toPlainText();
    form.activateWindow();
    form.ComboBox1->setFocus();
    QList<QWidget*> visited = {QApplication::focusWidget()};
    // Sixteen presses from ComboBox1 should go round once and land on ComboBox1 again.
    for (int i = 0; i < 16; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget();
    }
    // WebBrowser1 is not in this list, unlike the focus chain order above, so Tab must not stop on
    // it.
    const QList<QWidget*> expected = {form.ComboBox1, form.Button1, form.Edit1,   form.Edit2,   form.Button2,
                                      form.Memo1,     form.ListBox1, form.Button3, form.Button4, form.Button5,
                                      form.Button6,   form.Button7, form.Button9, form.Button8, form.Edit3,
                                      form.ComboBox1};
    QList<QWidget*> walked;
    // Repeated entries from a press that did not move focus are collapsed. Widgets outside the
    // list are then dropped, and only the first sixteen are compared.
    for (QWidget* w : visited)
        if (walked.isEmpty() || walked.back() != w) walked << w;
    walked.removeIf([&](QWidget* w) { return !expected.contains(w); });
    EXPECT_EQ(walked.mid(0, expected.size()), expected);
    // A Tab pressed in Memo1 must move focus rather than insert a tab into the notes.
    EXPECT_EQ(form.Memo1->toPlainText(), notes);
}

TEST_F(Form1Test, NotesAreaHasBothScrollBars) {
    EXPECT_EQ(form.Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(form.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // The vertical bar is visible even though the short instructions need no scrolling, as
    // ScrollBarAlwaysOn requires.
    EXPECT_TRUE(form.Memo1->verticalScrollBar()->isVisible());
}

TEST_F(Form1Test, AChosenListEntryCannotBeUnchosenWithCtrlClick) {
    form.ListBox1->SetItems({"110001,一", "110002,二"});
    const QRect first = form.ListBox1->visualRect(form.ListBox1->model()->index(0, 0));
    QTest::mouseClick(form.ListBox1->viewport(), Qt::LeftButton, {}, first.center());
    // value_or("") turns "nothing chosen" into an empty string for the comparison.
    ASSERT_EQ(form.ListBox1->SelectedText().value_or(""), "110001,一");
    // In Qt's SingleSelection mode a Ctrl+click on the chosen row would normally clear it; the
    // list must keep the row chosen.
    QTest::mouseClick(form.ListBox1->viewport(), Qt::LeftButton, Qt::ControlModifier, first.center());
    EXPECT_EQ(form.ListBox1->SelectedText().value_or(""), "110001,一");
}

TEST_F(Form1Test, DocumentViewLiesBeneathTheNotesArea) {
    QList<QWidget*> stacking;  // bottom first
    // A widget's children list runs in stacking order, so index 0 is the bottom. WebBrowser1 being
    // first puts Memo1, which it overlaps, above it.
    for (QObject* child : form.children())
        if (auto* w = qobject_cast<QWidget*>(child)) stacking << w;
    EXPECT_EQ(stacking.indexOf(form.WebBrowser1), 0);
    EXPECT_LT(stacking.indexOf(form.WebBrowser1), stacking.indexOf(form.Memo1));
}

TEST_F(Form1Test, CategoryListHoldsTheThirteenEntries) {
    // Each entry is a two-digit category code, a comma and a name.
    const QStringList expected = {"11,西药",      "12,中药",         "13,检验",         "14,检查",
                                  "15,疾病",      "31,西药配伍",     "32,西药相互作用", "51,中医名方",
                                  "52,中医偏方",  "53,中医疑难杂症处方", "54,常见病问答", "71,医疗法律法规",
                                  "72,医院内部规章制度"};
    QStringList entries;
    for (int i = 0; i < form.ComboBox1->count(); ++i) entries << form.ComboBox1->itemText(i);
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(form.ComboBox1->currentIndex(), 0);
    EXPECT_FALSE(form.ComboBox1->isEditable());
    // Fifteen visible items is more than the thirteen entries, so the whole list shows without
    // scrolling.
    EXPECT_EQ(form.ComboBox1->maxVisibleItems(), 15);
    EXPECT_EQ(form.ListBox1->selectionMode(), QAbstractItemView::SingleSelection);
}

TEST_F(Form1Test, NotesAreaStartsWithTheInstructions) {
    EXPECT_EQ(form.Memo1->toPlainText(),
              "\n说明：\n\n\n第一步：选择一个项目大类后点获取列表。\n\n"
              "第二部：选择一个项目编码后，点查看知识库项目内容。\n\n");
    EXPECT_FALSE(form.Memo1->isReadOnly());
    EXPECT_EQ(form.Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    // characterCount counts the final paragraph separator, so one less is the end of the text: the
    // cursor starts after the instructions.
    EXPECT_EQ(form.Memo1->textCursor().position(), form.Memo1->document()->characterCount() - 1);
}

// Each way of closing the list disables the first three item buttons and keeps 7 and 9.
TEST_F(Form1Test, ClosingTheCategoryListDisablesTheFirstThreeItemButtons) {
    struct Row {
        const char* name;
        std::function<void(TComboBox*)> close;
        int indexAfter;
    };
    // Only clicking another entry changes the current index, here to 2; the other two ways of
    // closing leave it at 0.
    const Row rows[] = {
        {"closed without a choice", [](TComboBox* c) { c->hidePopup(); }, 0},
        {"closed with Escape", [](TComboBox* c) { QTest::keyClick(c->view(), Qt::Key_Escape); }, 0},
        {"another entry clicked",
         [](TComboBox* c) {
             QAbstractItemView* v = c->view();
             QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, v->visualRect(v->model()->index(2, 0)).center());
         },
         2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row resets the index and re-enables the buttons, since the previous row disabled
        // them.
        form.ComboBox1->setCurrentIndex(0);
        EnableItemButtons();
        QSignalSpy closeUps(form.ComboBox1, &TComboBox::closeUp);
        form.ComboBox1->showPopup();
        // The popup's own window must be shown before it can be closed or clicked.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.ComboBox1->view()->window()));
        // Opening the popup must not emit closeUp; only closing it does, exactly once.
        EXPECT_EQ(closeUps.count(), 0);
        row.close(form.ComboBox1);
        EXPECT_TRUE(QTest::qWaitFor([&] { return closeUps.count() == 1; }));
        EXPECT_EQ(form.ComboBox1->currentIndex(), row.indexAfter);
        EXPECT_FALSE(form.Button3->isEnabled());
        EXPECT_FALSE(form.Button4->isEnabled());
        EXPECT_FALSE(form.Button5->isEnabled());
        EXPECT_TRUE(form.Button7->isEnabled());
        EXPECT_TRUE(form.Button9->isEnabled());
    }
}

TEST_F(Form1Test, ChangingTheCategoryWithTheKeyboardChangesNoButton) {
    EnableItemButtons();
    form.ComboBox1->setFocus();
    // The Down key moves to index 1 without opening the popup, so no closeUp is emitted and the
    // buttons keep their state. Button disabling is tied to the popup closing, not to the index
    // changing.
    QTest::keyClick(form.ComboBox1, Qt::Key_Down);
    EXPECT_EQ(form.ComboBox1->currentIndex(), 1);
    for (QPushButton* b : {form.Button3, form.Button4, form.Button5, form.Button7, form.Button9})
        EXPECT_TRUE(b->isEnabled()) << b->text().toStdString();
}

// The program ends through the application's quit on the last window closed.
TEST_F(Form1Test, Button6AndTheCloseBoxEndTheWindow) {
    ASSERT_TRUE(QApplication::quitOnLastWindowClosed());
    // Button6 only hides the window, so it can be shown again below; the existing comment explains
    // how the program then ends.
    QTest::mouseClick(form.Button6, Qt::LeftButton);
    EXPECT_FALSE(form.isVisible());

    form.ShowCentred();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // What the window system sends for the close box.
    QCloseEvent closeBox;
    // The event goes to the QWindow, which passes it on to the widget. An accepted event means the
    // form did not veto the close.
    QApplication::sendEvent(form.windowHandle(), &closeBox);
    EXPECT_TRUE(closeBox.isAccepted());
    EXPECT_FALSE(form.isVisible());
}

TEST_F(Form1Test, AFieldThatDoesNotConvertIsShownAndChangesNothing) {
    struct Row {
        const char* name;
        QString edit1;
        // Rows hold a pointer to member, so each row names its button before the fixture's form is
        // reached; form.*row.button picks it.
        QPushButton* TForm1::*button;
        QString message;
    };
    const Row rows[] = {
        {"letters in Edit1, list", "abc", &TForm1::Button2, "'abc' is not a valid integer value."},
        {"empty Edit1, list", "", &TForm1::Button2, "'' is not a valid integer value."},
        {"a space after the digits, drug list", "12 ", &TForm1::Button8, "'12 ' is not a valid integer value."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        form.Edit1->setText(row.edit1);
        // Each message is Edit1's text in quotes with a full stop added, and a trailing space
        // after the digits is not accepted. The box title comes from the test executable's name.
        const auto boxes = BoxesShownBy([&] { QTest::mouseClick(form.*row.button, Qt::LeftButton); });
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
        EXPECT_EQ(boxes[0].title, "test_form1");
        EXPECT_EQ(boxes[0].text, row.message);
        EXPECT_EQ(boxes[0].buttonCount, 1);
        EXPECT_EQ(boxes[0].format, Qt::PlainText);
        // Button3 stays disabled and the form stays visible, so a failed conversion changes
        // nothing.
        EXPECT_FALSE(form.Button3->isEnabled());
        EXPECT_TRUE(form.isVisible());
    }
}

TEST(CommandGuard, ShowsFailuresAndSwallowsSilentAborts) {
    struct Row {
        const char* name;
        std::function<void()> handler;
        std::vector<QString> shown;
    };
    // Failure and RemoteFault show their message, with only the RemoteFault message shown and not
    // its code, and std::exception shows what(). Any other thrown value shows "Unknown failure.",
    // while SilentAbort and a clean return show nothing. Each shown text goes through the period
    // rule.
    const Row rows[] = {
        {"failure", [] { throw Failure("'abc' is not a valid integer value"); }, {"'abc' is not a valid integer value."}},
        {"remote fault", [] { throw RemoteFault("Server busy", "SOAP-ENV:Server", "", ""); }, {"Server busy."}},
        {"silent abort", [] { throw SilentAbort(); }, {}},
        {"other exception", [] { throw std::runtime_error("bad thing"); }, {"bad thing."}},
        {"not an exception class", [] { throw 42; }, {"Unknown failure."}},
        {"no failure", [] {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<QString> shown;
        for (const auto& box : BoxesShownBy([&] { RunGuarded(row.handler); })) {
            EXPECT_EQ(box.icon, QMessageBox::Critical);
            shown.push_back(box.text);
        }
        EXPECT_EQ(shown, row.shown);
    }
}

TEST(FailureDisplay, PeriodRule) {
    struct Row {
        const char* name;
        QString message;
        QString shown;
    };
    // The rows fit a rule based on the code of the last character: a full stop is added only when
    // it is above '.' (0x2E). So '/' (0x2F), ':', digits, letters and '。' get one, while '-'
    // (0x2D), '!', a space and a line break do not, and neither does an empty message.
    const Row rows[] = {
        {"letter", "'abc' is not a valid integer value", "'abc' is not a valid integer value."},
        {"full stop", "Stream write error.", "Stream write error."},
        {"empty", "", ""},
        {"colon", "Reason:", "Reason:."},
        {"ideographic full stop", "错误。", "错误。."},
        {"space", "ends in a space ", "ends in a space "},
        {"exclamation mark", "Stop!", "Stop!"},
        {"hyphen (below the full stop)", "a-", "a-"},
        {"slash (just above)", "a/", "a/."},
        {"digit", "JPEG error #53", "JPEG error #53."},
        {"line break", "two lines\n", "two lines\n"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ApplyPeriodRule(row.message), row.shown)
            << row.name << ": from \"" << row.message.toStdString() << "\"";
}

TEST(FailureDisplay, ApplicationTitleComesFromTheExecutableName) {
    struct Row {
        const char* path;
        QString title;
    };
    // The title is the file name up to its first dot, with the first letter upper case and the
    // rest lower case. So "MyTool.v2.bin" gives "Mytool", "VIEWER.EXE" gives "Viewer", and a name
    // that starts with a dot gives an empty title.
    const Row rows[] = {
        {"C:/Apps/VIEWER.EXE", "Viewer"},   {"/usr/bin/cheyuan", "cheyuan"},
        {"/opt/x/MyTool.v2.bin", "Mytool"}, {"/opt/x/ABC", "Abc"},
        {"/opt/x/.hidden", ""},             {"/opt/x/Q", "Q"},
    };
    for (const Row& row : rows) EXPECT_EQ(ApplicationTitleOf(row.path), row.title) << row.path;
    // For this test binary the title is its own file name, which is why the boxes above have the
    // title "test_form1".
    EXPECT_EQ(ApplicationTitle(), "test_form1");
}

TEST(FailureDisplay, InformationMessageHasNoIconAndOneOkButton) {
    const auto boxes = BoxesShownBy([] { ShowInformation("1234"); });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].icon, QMessageBox::NoIcon);
    EXPECT_EQ(boxes[0].title, "test_form1");
    // The text "1234" ends in a digit yet gets no full stop, so information boxes do not apply the
    // period rule that failures do.
    EXPECT_EQ(boxes[0].text, "1234");
    EXPECT_EQ(boxes[0].buttonCount, 1);
    EXPECT_TRUE(boxes[0].okIsDefault);
    EXPECT_TRUE(boxes[0].okIsEscape);
}

}  // namespace
}  // namespace cheyuan
