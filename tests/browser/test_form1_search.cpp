// The search field over the item list: filtering as the user types, Up/Down/Enter in the
// field, the whole-category fetch and its failures, and choosing an entry by double-click
// or Enter; the service on a loopback server.
#include <QApplication>
#include <QItemSelectionModel>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "browser/Unit1.h"
#include "browser/call_runner.h"
#include "service/IQuorWebService1.h"
#include "tests/browser/test_form1_support.h"
#include "tests/support/gbk.h"
#include "tests/support/loopback_server.h"
#include "tests/support/test_env.h"

namespace cheyuan {
namespace {

using namespace std::chrono_literals;
using testing::BoxesShownBy;
using testing::LoopbackServer;
using testing::RecordedRequest;

// The entries are "code,name" pairs. Later rows match them by the code, by part of the name, or by
// Latin initials of the name. For example, "aspl" matches 阿司匹林, and "zl" matches 重楼, whose first
// character has more than one reading.
const QStringList kEntries = {"110001,阿莫西林", "110004,阿司匹林", "110023,维生素C", "110040,5%葡萄糖注射液",
                              "120001,重楼"};

// Turns the text into a service return body through testing::GbkPayload, using the text's UTF-8
// bytes.
std::string Payload(const QString& text) { return testing::GbkPayload(text.toStdString()); }

using testing::CallOf;

class Form1Search : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterIQuorWebService();
        form.FormCreate();
        form.ShowCentred();
        // The form must be exposed before the key and mouse events in the tests can reach its
        // widgets.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    }
    void TearDown() override {
        server.reset();
        // One test lowers the progress delay to 20 ms, so it is set back to 500 ms here for the
        // tests that follow.
        SetProgressDelay(500ms);
    }
    // A service that answers by operation; anything not listed gets a SOAP fault.
    void Serve(std::map<std::string, std::string> returns) {
        // The map is captured by value, so it lives as long as the server does. An operation that
        // is not in the map gets HTTP 500 with the fault string "服务暂停", which the failure tests
        // expect to see shown as "服务暂停.".
        server = std::make_unique<LoopbackServer>([returns](const RecordedRequest& req, testing::Connection& c) {
            const std::string op = testing::OperationFromSoapAction(req);
            const auto found = returns.find(op);
            if (found == returns.end()) {
                c.reply(500, "Internal Server Error", {{"Content-Type", "text/xml"}},
                        testing::SoapFaultEnvelope("SOAP-ENV:Server", "服务暂停"));
                return;
            }
            c.reply(200, "OK", {{"Content-Type", "text/xml"}}, testing::SoapReturnEnvelope(op, found->second));
        });
        // emplace destroys any earlier ScopedEnv first. Calling Serve again inside a loop
        // therefore points the form at the new server's port.
        host.emplace("CHEYUAN_SERVICE_HOST", "127.0.0.1:" + std::to_string(server->port()));
    }
    std::vector<std::string> Calls() const {
        std::vector<std::string> calls;
        // With no server, the list is empty. Each request is rendered by CallOf as an operation
        // with its arguments, such as "ws_quor_GetCount(11)".
        if (server)
            for (const RecordedRequest& req : server->requests()) calls.push_back(CallOf(req));
        return calls;
    }
    QStringList Visible() const {
        QStringList shown;
        // The model's rows are only what the filter leaves shown, while ListBox1->Items() in the
        // tests is the full list.
        const QAbstractItemModel* model = form.ListBox1->model();
        for (int row = 0; row < model->rowCount(); ++row) shown << model->index(row, 0).data().toString();
        return shown;
    }
    // Latin keys as key presses; an ideograph as an input method commits it.
    void Type(const QString& text) {
        form.Edit3->setFocus();
        for (QChar c : text) {
            // ASCII characters go through the field's key handling. Any other character is
            // inserted whole, the way an input method commits it.
            if (c.unicode() < 0x80) QTest::keyClick(form.Edit3, char(c.unicode()));
            else form.Edit3->insert(QString(c));
        }
    }
    void SelectVisible(int row) {
        // The row is a row of the filtered model, so row 0 is the first entry still shown, not the
        // first entry of the full list.
        form.ListBox1->selectionModel()->setCurrentIndex(form.ListBox1->model()->index(row, 0),
                                                         QItemSelectionModel::ClearAndSelect);
    }
    // As the platform delivers it: a click, then the second press as a double-click.
    void DoubleClick(QPoint at) {
        QTest::mouseClick(form.ListBox1->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(form.ListBox1->viewport(), Qt::LeftButton, {}, at);
    }
    void EnableItemButtons() {
        // Entry actions are checked without a list command having enabled these buttons first.
        // With Button3 disabled, a double-click or Enter on an entry does nothing, as the last
        // part of the view test shows.
        for (QPushButton* b : {form.Button3, form.Button4, form.Button5, form.Button9, form.Button7})
            b->setEnabled(true);
    }

    TForm1 form;
    std::unique_ptr<LoopbackServer> server;
    std::optional<testing::ScopedEnv> host;
};

TEST_F(Form1Search, TypingFiltersTheListAndClearingShowsEveryEntry) {
    struct Row {
        const char* name;
        QString typed;
        QStringList shown;
    };
    const Row rows[] = {
        {"initials", "aspl", {"110004,阿司匹林"}},
        {"first initial of two", "a", {"110001,阿莫西林", "110004,阿司匹林"}},
        {"code", "1100", {"110001,阿莫西林", "110004,阿司匹林", "110023,维生素C", "110040,5%葡萄糖注射液"}},
        {"name", "匹林", {"110004,阿司匹林"}},
        {"latin case", "c", {"110023,维生素C", "120001,重楼"}},
        {"digits", "5pt", {"110040,5%葡萄糖注射液"}},
        {"polyphonic", "zl", {"120001,重楼"}},
        {"nothing", "qqq", {}},
    };
    form.ListBox1->SetItems(kEntries);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        form.Edit3->clear();
        Type(row.typed);
        EXPECT_EQ(Visible(), row.shown);
        // After each filter, Items() still equals kEntries: filtering hides rows but never removes
        // them.
        EXPECT_EQ(form.ListBox1->Items(), kEntries) << "the filter only hides";
    }
    form.Edit3->clear();
    EXPECT_EQ(Visible(), kEntries);
}

TEST_F(Form1Search, AListCommandFillsTheWholeListAndTheFilterStillApplies) {
    // The body is a count followed by each entry, with "||" after every one, as in
    // "5||110001,阿莫西林||...||120001,重楼||".
    QString payload = "5||";
    for (const QString& e : kEntries) payload += e + "||";
    Serve({{"ws_quor_GetList", Payload(payload)}});
    // The filter is typed before the fetch. Once Button2 has filled the list, "aspl" still narrows
    // it to one entry.
    Type("aspl");
    QTest::mouseClick(form.Button2, Qt::LeftButton);
    EXPECT_EQ(form.ListBox1->Items(), kEntries);
    EXPECT_EQ(Visible(), QStringList{"110004,阿司匹林"});
}

TEST_F(Form1Search, ASelectionStaysWhileItsEntryIsShown) {
    form.ListBox1->SetItems(kEntries);
    // Row 1 of the unfiltered list.
    SelectVisible(1);  // 阿司匹林
    Type("a");
    EXPECT_EQ(form.ListBox1->SelectedText().value_or("none"), "110004,阿司匹林");
    Type("m");  // "am": only 阿莫西林 is left
    EXPECT_EQ(Visible(), QStringList{"110001,阿莫西林"});
    // The selection is dropped as soon as its entry is hidden. It stays dropped when the filter is
    // cleared and the entry comes back.
    EXPECT_FALSE(form.ListBox1->SelectedText().has_value());
    form.Edit3->clear();
    EXPECT_FALSE(form.ListBox1->SelectedText().has_value());
}

TEST_F(Form1Search, UpAndDownInTheFieldMoveTheSelectionInTheFilteredList) {
    form.ListBox1->SetItems(kEntries);
    Type("1100");  // four entries shown
    struct Step {
        Qt::Key key;
        const char* selected;
    };
    // With nothing selected, the first Down picks the first shown entry. Down on the last shown
    // entry keeps it selected, and Up then moves back by one.
    const Step steps[] = {{Qt::Key_Down, "110001,阿莫西林"}, {Qt::Key_Down, "110004,阿司匹林"},
                          {Qt::Key_Down, "110023,维生素C"},   {Qt::Key_Down, "110040,5%葡萄糖注射液"},
                          {Qt::Key_Down, "110040,5%葡萄糖注射液"}, {Qt::Key_Up, "110023,维生素C"}};
    for (const Step& step : steps) {
        QTest::keyClick(form.Edit3, step.key);
        EXPECT_EQ(form.ListBox1->SelectedText().value_or("none"), step.selected);
        EXPECT_EQ(QApplication::focusWidget(), form.Edit3) << "the focus stays in the field";
    }
    EXPECT_EQ(form.Edit3->text(), "1100");
    // With nothing selected, Up starts from the last shown entry.
    form.Edit3->setText("a");
    form.ListBox1->clearSelection();
    QTest::keyClick(form.Edit3, Qt::Key_Up);
    EXPECT_EQ(form.ListBox1->SelectedText().value_or("none"), "110004,阿司匹林");
}

TEST_F(Form1Search, TheSelectedEntryOfALongListComesIntoSight) {
    QStringList entries;
    // Entries run from "100000,药品0" to "119999,药品19999", so the last entry is the one expected
    // after Up and End.
    for (int i = 0; i < 20000; ++i) entries << QString::number(100000 + i) + ",药品" + QString::number(i);
    // Keys at once after the list was filled, before its layout could finish.
    struct Row {
        const char* name;
        // A lambda with no captures converts to this function pointer, which picks the key's
        // target out of the form.
        QWidget* (*widget)(TForm1&);
        Qt::Key key;
        const char* selected;
    };
    const Row rows[] = {
        {"Up in the field", [](TForm1& f) -> QWidget* { return f.Edit3; }, Qt::Key_Up, "119999,药品19999"},
        {"End in the list", [](TForm1& f) -> QWidget* { return f.ListBox1; }, Qt::Key_End, "119999,药品19999"},
        {"Page down in the list", [](TForm1& f) -> QWidget* { return f.ListBox1; }, Qt::Key_PageDown, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The list is refilled for every row, so each key arrives right after a fresh fill.
        form.ListBox1->SetItems(entries);
        QWidget* target = row.widget(form);
        target->setFocus();
        QTest::keyClick(target, row.key);
        if (row.selected) {
            ASSERT_EQ(form.ListBox1->SelectedText().value_or("none"), row.selected);
        } else {
            ASSERT_TRUE(form.ListBox1->SelectedText().has_value());
        }
        QApplication::processEvents();
        const QRect shown = form.ListBox1->visualRect(form.ListBox1->currentIndex());
        // Once the pending events have run, the current row's rectangle must overlap the viewport,
        // which means the list has scrolled it into sight.
        EXPECT_TRUE(form.ListBox1->viewport()->rect().intersects(shown))
            << "row at " << shown.y() << ", viewport " << form.ListBox1->viewport()->height();
    }
}

TEST_F(Form1Search, EnterFetchesTheWholeCategoryWhenTheListIsEmptyOrOfAnother) {
    QString payload = "3||";
    for (const QString& e : kEntries.mid(0, 3)) payload += e + "||";
    Serve({{"ws_quor_GetCount", "3"}, {"ws_quor_GetList", Payload(payload)}, {"ws_quor_GetDrugList", Payload(payload)}});
    Type("aspl");
    auto boxes = BoxesShownBy([&] { QTest::keyClick(form.Edit3, Qt::Key_Return); });
    EXPECT_TRUE(boxes.empty());
    // ComboBox1 at index 0 gives category 11. The count returned by GetCount, 3, comes back as the
    // last argument of GetList.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"ws_quor_GetCount(11)", "ws_quor_GetList(11,1,3)"}));
    EXPECT_EQ(form.ListBox1->Items(), kEntries.mid(0, 3));
    EXPECT_EQ(Visible(), QStringList{"110004,阿司匹林"});
    EXPECT_TRUE(form.Button3->isEnabled());
    // Button3 and Button4 are enabled after this fetch.
    EXPECT_TRUE(form.Button4->isEnabled()) << "western drugs: the drug buttons as after a list command";

    // The list holds this category now: Enter fetches nothing more.
    QTest::keyClick(form.Edit3, Qt::Key_Enter);
    EXPECT_EQ(Calls().size(), 2u);

    // Another category selected: Enter fetches it.
    form.ComboBox1->setCurrentIndex(1);
    // Setting the index from code does not run the close-up handler, so it is called directly, as
    // if the user had closed the drop-down. Index 1 gives category 12.
    form.ComboBox1CloseUp();
    QTest::keyClick(form.Edit3, Qt::Key_Return);
    ASSERT_EQ(Calls().size(), 4u);
    EXPECT_EQ(Calls()[2], "ws_quor_GetCount(12)");
    EXPECT_EQ(Calls()[3], "ws_quor_GetList(12,1,3)");
    EXPECT_FALSE(form.Button4->isEnabled());

    // After the western-drug list, the list is no category's: Enter fetches the category.
    form.ComboBox1->setCurrentIndex(0);
    // Button8 makes one call, Calls()[4], so the category fetch that follows appears as calls 5
    // and 6.
    QTest::mouseClick(form.Button8, Qt::LeftButton);
    QTest::keyClick(form.Edit3, Qt::Key_Return);
    ASSERT_EQ(Calls().size(), 7u);
    EXPECT_EQ(Calls()[5], "ws_quor_GetCount(11)");
    EXPECT_EQ(Calls()[6], "ws_quor_GetList(11,1,3)");
}

TEST_F(Form1Search, AnEmptyCategoryIsNotListed) {
    // A count of 0 means GetList is never asked for. The old list is emptied and no box is shown.
    Serve({{"ws_quor_GetCount", "0"}});
    form.ListBox1->SetItems({"000001,旧"});
    // Index 2 gives category 13.
    form.ComboBox1->setCurrentIndex(2);
    const auto boxes = BoxesShownBy([&] { QTest::keyClick(form.Edit3, Qt::Key_Return); });
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(Calls(), std::vector<std::string>{"ws_quor_GetCount(13)"});
    EXPECT_TRUE(form.ListBox1->Items().isEmpty());
}

TEST_F(Form1Search, AFailedWholeCategoryFetchIsShownAndChangesNothing) {
    struct Row {
        const char* name;
        std::map<std::string, std::string> returns;
        std::vector<std::string> calls;
    };
    // With no returns at all, GetCount itself gets the fault. With a count of 5, the fault comes
    // from GetList(11,1,5). Either way, one critical box is shown, the old list is kept, and
    // Button3 stays disabled.
    const Row rows[] = {
        {"count fails", {}, {"ws_quor_GetCount(11)"}},
        {"list fails", {{"ws_quor_GetCount", "5"}}, {"ws_quor_GetCount(11)", "ws_quor_GetList(11,1,5)"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Serve(row.returns);
        form.ListBox1->SetItems({"000001,旧"});
        const auto boxes = BoxesShownBy([&] { QTest::keyClick(form.Edit3, Qt::Key_Return); });
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
        EXPECT_EQ(boxes[0].text, "服务暂停.");
        EXPECT_EQ(Calls(), row.calls);
        EXPECT_EQ(form.ListBox1->Items(), QStringList{"000001,旧"});
        EXPECT_FALSE(form.Button3->isEnabled());
    }
    // A bad category text fails before any call.
    Serve({});
    // "1x" before the comma is not an integer, so the fetch fails on the category text and the
    // server gets no request.
    form.ComboBox1->setItemText(0, "1x,坏");
    const auto boxes = BoxesShownBy([&] { QTest::keyClick(form.Edit3, Qt::Key_Return); });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "'1x' is not a valid integer value.");
    EXPECT_TRUE(Calls().empty());
}

TEST_F(Form1Search, CancellingTheWholeCategoryFetchShowsNothingAndChangesNothing) {
    // GetCount answers 100000, and every other operation stalls until the server stops, so only
    // Cancel can end the GetList call.
    server = std::make_unique<LoopbackServer>([](const RecordedRequest& req, testing::Connection& c) {
        if (testing::OperationFromSoapAction(req) == "ws_quor_GetCount")
            c.reply(200, "OK", {{"Content-Type", "text/xml"}}, testing::SoapReturnEnvelope("ws_quor_GetCount", "100000"));
        else
            c.stallUntilStopped();
    });
    host.emplace("CHEYUAN_SERVICE_HOST", "127.0.0.1:" + std::to_string(server->port()));
    // A 20 ms progress delay makes the progress dialog appear soon after the call starts.
    SetProgressDelay(20ms);
    form.ListBox1->SetItems({"000001,旧"});
    bool dialogSeen = false;
    QTimer cancel;
    QObject::connect(&cancel, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "callProgressDialog" && w->isVisible() && server->requests().size() == 2) {
                dialogSeen = true;
                w->findChild<QPushButton*>("cancelButton")->click();
            }
    });
    cancel.start(10);
    const auto boxes = BoxesShownBy([&] { QTest::keyClick(form.Edit3, Qt::Key_Return); });
    EXPECT_TRUE(dialogSeen);
    EXPECT_TRUE(boxes.empty());
    // Cancelling shows no box, and the list keeps its old entry.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"ws_quor_GetCount(11)", "ws_quor_GetList(11,1,100000)"}));
    EXPECT_EQ(form.ListBox1->Items(), QStringList{"000001,旧"});
}

TEST_F(Form1Search, DoubleClickOrEnterOnAnEntryViewsIt) {
    // The detail body has three parts separated by "||". The memo is expected to show the parts
    // after the first one, each ending with a break.
    Serve({{"ws_quor_GetDetail", Payload("阿司匹林||用法||用量")}});
    form.ListBox1->SetItems(kEntries);
    EnableItemButtons();
    Type("spl");
    ASSERT_EQ(Visible(), QStringList{"110004,阿司匹林"});
    // The rectangle of the one entry left shown is taken once and used again for the second
    // double-click.
    const QRect first = form.ListBox1->visualRect(form.ListBox1->model()->index(0, 0));
    DoubleClick(first.center());
    // The call carries category 11 and the entry's code, 110004.
    EXPECT_EQ(Calls(), std::vector<std::string>{"ws_quor_GetDetail(11,110004)"});
    EXPECT_EQ(form.Memo1->toPlainText(), "用法\n用量\n");

    form.Memo1->clear();
    form.ListBox1->setFocus();
    QTest::keyClick(form.ListBox1, Qt::Key_Return);
    EXPECT_EQ(Calls().size(), 2u);
    EXPECT_EQ(form.Memo1->toPlainText(), "用法\n用量\n");

    // With Button3 disabled, neither does anything.
    form.ComboBox1CloseUp();
    DoubleClick(first.center());
    QTest::keyClick(form.ListBox1, Qt::Key_Enter);
    EXPECT_EQ(Calls().size(), 2u);
}

TEST_F(Form1Search, ItemCommandsActOnTheSelectedVisibleEntry) {
    struct Row {
        const char* name;
        // A pointer to a member of TForm1, so each row can name its button, which is then reached
        // as form.*row.button.
        QPushButton* TForm1::*button;
        std::map<std::string, std::string> returns;
        std::string call;
    };
    const Row rows[] = {
        {"content", &TForm1::Button3, {{"ws_quor_GetDetail", Payload("t||a")}}, "ws_quor_GetDetail(11,110023)"},
        {"compatibility", &TForm1::Button4, {{"ws_quor_GetGroup", Payload("a")}}, "ws_quor_GetGroup(1,110023)"},
        {"interactions", &TForm1::Button5, {{"ws_quor_GetGroup", Payload("a")}}, "ws_quor_GetGroup(2,110023)"},
        {"diseases", &TForm1::Button9, {{"ws_quor_GetTreatDiseases", Payload("a")}},
         "ws_quor_GetTreatDiseases(110023)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Serve(row.returns);
        form.ListBox1->SetItems(kEntries);
        EnableItemButtons();
        // "wss" leaves only 维生素C shown, so visible row 0 is code 110023, even though it is row 2
        // of the full list.
        form.Edit3->setText("wss");
        SelectVisible(0);
        QTest::mouseClick(form.*row.button, Qt::LeftButton);
        EXPECT_EQ(Calls(), std::vector<std::string>{row.call});
        // The filter is cleared so the next row starts from the full list.
        form.Edit3->clear();
    }
}

}  // namespace
}  // namespace cheyuan
