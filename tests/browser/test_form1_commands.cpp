// The main window's command buttons against a loopback SOAP service: what each reads
// from the controls, what it writes back, and what the user sees on failure.
#include <QDir>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QTest>
#include <QWebEngineView>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "browser/Unit1.h"
#include "browser/Unit2.h"
#include "browser/call_runner.h"
#include "browser/web_view.h"
#include "service/IQuorWebService1.h"
#include "tests/browser/test_form1_support.h"
#include "tests/browser/test_jpeg_writer.h"
#include "tests/support/gbk.h"
#include "tests/support/loopback_server.h"
#include "tests/support/test_env.h"

namespace cheyuan {
namespace {

using namespace std::chrono_literals;
using testing::BoxesShownBy;
using testing::LoopbackServer;

// A reply payload as the service sends it: code page 936 bytes in Base64.
std::string Payload(const QString& text) { return testing::GbkPayload(text.toStdString()); }
// Base64 of the bytes exactly as given, with no code-page conversion, for replies that are
// pictures, archives or list records already in code-page bytes.
std::string PayloadBytes(const std::string& bytes) { return testing::Base64(bytes); }

// Each test gets a fresh, shown TForm1; a test that talks to the service first calls Serve, which
// starts a loopback server and points the service host at it.
class Form1Commands : public ::testing::Test {
protected:
    // The window must be exposed before any QTest mouse click, so SetUp asserts it; registration
    // runs before FormCreate builds the form.
    void SetUp() override {
        RegisterIQuorWebService();
        RegisterPictureFormats();
        form.FormCreate();
        form.ShowCentred();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    }
    // Stops the server, puts back the default progress delay that the cancel test lowers to 20 ms,
    // and removes the picture and archive that the picture and document tests leave in the temp
    // folder.
    void TearDown() override {
        server.reset();
        SetProgressDelay(500ms);
        std::filesystem::remove(TempFolder() / "000123.jpg");
        std::filesystem::remove(TempFolder() / "71000123.mht");
    }
    // The folder beside the executable where the picture command saves "<code>.jpg" and the
    // document command saves "<category><code>.mht".
    static std::filesystem::path TempFolder() {
        return std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / "temp";
    }
    // A second Serve replaces the first server, and emplace destroys the old ScopedEnv before
    // setting CHEYUAN_SERVICE_HOST to the new port.
    void Serve(testing::Handler handler) {
        server = std::make_unique<LoopbackServer>(std::move(handler));
        host.emplace("CHEYUAN_SERVICE_HOST", "127.0.0.1:" + std::to_string(server->port()));
    }
    // The returns are handed out in request order: the six-request test below gets its list reply
    // first and the picture notice last.
    void ServeTexts(std::vector<std::string> returns) { Serve(testing::ServeSoapReturns(std::move(returns))); }
    // As after a list of western drugs: the entries there, the item buttons enabled.
    void SelectEntry(const QStringList& entries, int row) {
        // SetItems fills the list locally, so no request is recorded and OnlyCall sees only the
        // command's own call.
        form.ListBox1->SetItems(entries);
        for (QPushButton* b : {form.Button3, form.Button4, form.Button5, form.Button9, form.Button7})
            b->setEnabled(true);
        // ClearAndSelect leaves exactly this row chosen; the item commands read their code from
        // the chosen entry.
        form.ListBox1->selectionModel()->select(form.ListBox1->model()->index(row, 0),
                                               QItemSelectionModel::ClearAndSelect);
    }
    // With no server started, this is an empty list rather than a null dereference, so tests that
    // never serve can still assert that nothing went out.
    std::vector<testing::RecordedRequest> Requests() const {
        return server ? server->requests() : std::vector<testing::RecordedRequest>{};
    }
    // The operation and the values the only request carried, as "op(v1,v2)".
    std::string OnlyCall() const {
        const auto requests = Requests();
        // A count other than one is returned as text, e.g. "requests: 0", so the failing EXPECT_EQ
        // shows how many calls were made instead of a wrong call.
        if (requests.size() != 1) return "requests: " + std::to_string(requests.size());
        return testing::CallOf(requests[0]);
    }
    bool Enabled(QPushButton* b) const { return b->isEnabled(); }

    // Members are built before SetUp runs; host is optional and server a pointer because only some
    // tests serve.
    TForm1 form;
    std::unique_ptr<LoopbackServer> server;
    std::optional<testing::ScopedEnv> host;
};

// Each row pairs a button and a category index with the expected operation and arguments, and says
// whether the four drug-only buttons end up enabled.
TEST_F(Form1Commands, ListsRefillTheItemListAndEnableTheItemButtons) {
    struct Row {
        const char* name;
        QPushButton* TForm1::*button;
        int category;
        std::string call;
        bool drugButtons;
    };
    // For GetList, category index 0 sends 11 and index 1 sends 12; GetDrugList sends the same
    // paging arguments for either category.
    const Row rows[] = {
        {"list of western drugs", &TForm1::Button2, 0, "ws_quor_GetList(11,1,100)", true},
        {"list of Chinese drugs", &TForm1::Button2, 1, "ws_quor_GetList(12,1,100)", false},
        {"drug list, first category", &TForm1::Button8, 0, "ws_quor_GetDrugList(1,100)", true},
        {"drug list with 12,中药 selected", &TForm1::Button8, 1, "ws_quor_GetDrugList(1,100)", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The first record is a header and is dropped; each record then shows as its first six
        // characters, a comma, and what follows the seventh, so "000002X青霉素" becomes "000002,青霉素",
        // and the empty trailing record adds nothing.
        ServeTexts({Payload("header||000001 阿司匹林||000002X青霉素||")});
        // A stale entry proves the list is replaced, not appended to.
        form.ListBox1->SetItems({"old entry"});
        form.ComboBox1->setCurrentIndex(row.category);
        // setCurrentIndex does not run the close-up handler, so it is called directly, as closing
        // the drop-down would.
        form.ComboBox1CloseUp();
        const auto boxes = BoxesShownBy([&] { QTest::mouseClick(form.*row.button, Qt::LeftButton); });
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(OnlyCall(), row.call);
        EXPECT_EQ(form.ListBox1->Items(), (QStringList{"000001,阿司匹林", "000002,青霉素"}));
        // A refilled list has no chosen entry.
        EXPECT_FALSE(form.ListBox1->SelectedText().has_value());
        // Button3 is enabled after either list; the other four only after the western-drug rows,
        // index 0.
        EXPECT_TRUE(Enabled(form.Button3));
        for (QPushButton* b : {form.Button4, form.Button5, form.Button9, form.Button7})
            EXPECT_EQ(Enabled(b), row.drugButtons) << b->text().toStdString();
    }
}

// Category index 12 goes out as 72; the bare "-1234" reply is shown as it arrived, in an icon-less
// box titled with the program's name, here the test binary's.
TEST_F(Form1Commands, CountIsShownInTheInformationMessage) {
    ServeTexts({"-1234"});
    form.ComboBox1->setCurrentIndex(12);
    const auto boxes = BoxesShownBy([&] { QTest::mouseClick(form.Button1, Qt::LeftButton); });
    EXPECT_EQ(OnlyCall(), "ws_quor_GetCount(72)");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].icon, QMessageBox::NoIcon);
    EXPECT_EQ(boxes[0].text, "-1234");
    EXPECT_EQ(boxes[0].title, "test_form1_commands");
}

// The notes are preset to "before\n" in each row, so a row shows whether its command replaces the
// notes or adds to them.
TEST_F(Form1Commands, ItemCommandsWriteTheNotesArea) {
    struct Row {
        const char* name;
        QPushButton* TForm1::*button;
        QString reply;
        std::string call;
        QString notes;
    };
    // Traced: "aa||b e||d" drops the first record and puts each space-separated word on a line;
    // after "英文名:" spaces become underscores; "1|..." notices pass unchanged; compatibility drops
    // "#", interactions join records with "#", diseases split on single "|", an empty reply gives
    // one newline, and the picture notice is appended after "before".
    const Row rows[] = {
        {"content, text view", &TForm1::Button3, "aa||b e||d", "ws_quor_GetDetail(11,000123)", "b\ne\nd\n"},
        {"content, keyword", &TForm1::Button3, "aa||英文名:b e", "ws_quor_GetDetail(11,000123)", "英文名:b_e\n"},
        {"content, notice", &TForm1::Button3, "1|没有内容", "ws_quor_GetDetail(11,000123)", "1|没有内容\n"},
        {"compatibility", &TForm1::Button4, "a||b#e", "ws_quor_GetGroup(1,000123)", "a\nbe\n"},
        {"interactions", &TForm1::Button5, "a||b||e", "ws_quor_GetGroup(2,000123)", "a#b#e\n"},
        {"interactions, empty", &TForm1::Button5, "", "ws_quor_GetGroup(2,000123)", "\n"},
        {"treated diseases", &TForm1::Button9, "a|b|", "ws_quor_GetTreatDiseases(000123)", "a\nb\n\n"},
        {"picture notice keeps the notes", &TForm1::Button7, "1|没有图片", "ws_quor_GetDrugPicture(000123)",
         "before\n1|没有图片\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ServeTexts({Payload(row.reply)});
        form.Memo1->setPlainText("before\n");
        // The entry's code 000123 is what each command sends.
        SelectEntry({"000123,阿司匹林"}, 0);
        const auto boxes = BoxesShownBy([&] { QTest::mouseClick(form.*row.button, Qt::LeftButton); });
        // On failure the first box's text is printed, so an unexpected error explains itself.
        EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes[0].text.toStdString());
        EXPECT_EQ(OnlyCall(), row.call);
        EXPECT_EQ(form.Memo1->toPlainText(), row.notes);
        // Text results show in the notes area, not the document view.
        EXPECT_TRUE(form.Memo1->isVisible());
    }
}

// With entries but none chosen, four commands clear the notes and the picture command leaves them;
// none sends a request.
TEST_F(Form1Commands, WithoutASelectedEntryNothingIsAsked) {
    ServeTexts({Payload("a||b")});
    std::error_code ignored;
    // The error-code overload keeps a missing or non-empty folder from throwing; when the folder
    // was empty, the final check proves the picture command recreated it.
    std::filesystem::remove(TempFolder(), ignored);  // only when empty
    form.ListBox1->SetItems({"000123,阿司匹林"});
    for (QPushButton* b : {form.Button3, form.Button4, form.Button5, form.Button9, form.Button7}) {
        b->setEnabled(true);
        form.Memo1->setPlainText("before\n");
        // The notes are reset before each click, so each button's own effect is checked.
        QTest::mouseClick(b, Qt::LeftButton);
        EXPECT_EQ(form.Memo1->toPlainText(), b == form.Button7 ? "before\n" : "") << b->text().toStdString();
    }
    EXPECT_TRUE(Requests().empty());
    EXPECT_TRUE(std::filesystem::is_directory(TempFolder())) << "the picture command makes the folder first";
}

// An HTTP 500 with a SOAP fault: the fault string is shown with a full stop appended in a critical
// box, and the list and item buttons stay as they were.
TEST_F(Form1Commands, AFailedCallIsShownAndChangesNothing) {
    Serve([](const testing::RecordedRequest&, testing::Connection& c) {
        c.reply(500, "Internal Server Error", {{"Content-Type", "text/xml"}},
                testing::SoapFaultEnvelope("SOAP-ENV:Server", "服务暂停"));
    });
    form.ListBox1->SetItems({"000001,旧"});
    const auto boxes = BoxesShownBy([&] { QTest::mouseClick(form.Button2, Qt::LeftButton); });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(boxes[0].text, "服务暂停.");
    EXPECT_EQ(form.ListBox1->Items(), QStringList{"000001,旧"});
    EXPECT_FALSE(Enabled(form.Button3));
}

// The server never answers; the 20 ms delay makes the progress dialog appear quickly so the timer
// can cancel the call.
TEST_F(Form1Commands, CancellingAStalledCallShowsNothingAndChangesNothing) {
    Serve([](const testing::RecordedRequest&, testing::Connection& c) { c.stallUntilStopped(); });
    SetProgressDelay(20ms);
    form.ListBox1->SetItems({"000001,旧"});
    QTimer cancel;
    // The click does not return until the call ends, so this timer fires while the call is
    // pending; it looks for the visible dialog by object name and clicks its cancel button.
    QObject::connect(&cancel, &QTimer::timeout, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "callProgressDialog" && w->isVisible())
                w->findChild<QPushButton*>("cancelButton")->click();
    });
    cancel.start(10);
    const auto boxes = BoxesShownBy([&] { QTest::mouseClick(form.Button8, Qt::LeftButton); });
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(form.ListBox1->Items(), QStringList{"000001,旧"});
    EXPECT_FALSE(Enabled(form.Button3));
}

// A 40×30 JPEG reply is saved as "000123.jpg" in the temp folder and shown in a modal TForm2.
TEST_F(Form1Commands, PictureOpensThePictureWindow) {
    ServeTexts({PayloadBytes(testing::MakeJpeg(40, 30))});
    // Removing the file first means the existence check below proves this call wrote it.
    std::filesystem::remove(TempFolder() / "000123.jpg");
    SelectEntry({"000123,阿司匹林"}, 0);
    QString shownFile;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        // The picture window is modal and blocks the click, so the timer records the shown file
        // and closes the window through Button1.
        if (auto* form2 = qobject_cast<TForm2*>(QApplication::activeModalWidget())) {
            shownFile = form2->Image1->fileName();
            form2->Button1->click();
        }
    });
    closer.start(10);
    const auto boxes = BoxesShownBy([&] { QTest::mouseClick(form.Button7, Qt::LeftButton); });
    EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes[0].text.toStdString());
    EXPECT_EQ(OnlyCall(), "ws_quor_GetDrugPicture(000123)");
    EXPECT_EQ(QFileInfo(shownFile).fileName(), "000123.jpg");
    EXPECT_TRUE(std::filesystem::exists(TempFolder() / "000123.jpg"));
}

// The item code goes out as the bytes the list received, from every item command: a
// byte that did not decode is read the same way for each, never as "?".
TEST_F(Form1Commands, EveryItemCommandSendsTheCodeBytesTheListReceived) {
    struct Row {
        const char* name;
        std::string record;    // code-page bytes of one list record
        QString entry;         // what the list shows
        std::string codeSent;  // strKBBM as it travels (UTF-8)
        std::string pictureCode;  // the picture's code: the first six bytes
    };
    // The code-page bytes of 药, two bytes, so the double-byte row's code has a character spanning
    // the sixth byte.
    const std::string gbkYao = testing::Gbk("药");
    // Traced: 0x81 alone does not decode and shows as U+FFFD, which goes out as its UTF-8 bytes;
    // "1100" plus the two bytes of 药 make six bytes, so the picture gets "1100药" while the others
    // get "1100药A"; "000123 z" lists as "000123,z".
    const Row rows[] = {
        {"an undecodable byte", "11000\x81,x", QString::fromUtf8("11000\uFFFD,x"), "11000\xEF\xBF\xBD",
         "11000\xEF\xBF\xBD"},
        {"a double-byte character", "1100" + gbkYao + "A,y", QString::fromUtf8("1100药A,y"), "1100药A", "1100药"},
        {"ASCII", "000123 z", "000123,z", "000123", "000123"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // One reply per request in order: the list of one record, then detail, the two group
        // calls, diseases, and a picture notice, so no picture window opens.
        ServeTexts({PayloadBytes("H||" + row.record + "||"), Payload("aa||b"), Payload("c"), Payload("d"), Payload("e"),
                    Payload("1|无图片")});
        form.ComboBox1->setCurrentIndex(0);
        QTest::mouseClick(form.Button2, Qt::LeftButton);
        ASSERT_EQ(form.ListBox1->Items(), QStringList{row.entry});
        // The refill leaves nothing chosen, so the entry is chosen directly.
        form.ListBox1->selectionModel()->select(form.ListBox1->model()->index(0, 0), QItemSelectionModel::ClearAndSelect);
        const auto boxes = BoxesShownBy([&] {
            for (QPushButton* b : {form.Button3, form.Button4, form.Button5, form.Button9, form.Button7})
                QTest::mouseClick(b, Qt::LeftButton);
        });
        EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes[0].text.toStdString());
        const auto requests = Requests();
        ASSERT_EQ(requests.size(), 6u);
        std::vector<std::string> operations, codes;
        // Index 0 is the list request, so only the five item commands are read.
        for (std::size_t i = 1; i < requests.size(); ++i) {
            const std::string& body = requests[i].body;
            // The element's text lies between the '>' that ends its opening tag and the closing
            // tag; searching for '>' from "<strKBBM" steps over any attributes.
            const std::size_t open = body.find('>', body.find("<strKBBM"));
            const std::size_t close = body.find("</strKBBM>");
            // Asserted before substr, so a body without the element fails here.
            ASSERT_NE(close, std::string::npos) << body;
            operations.push_back(testing::OperationFromSoapAction(requests[i]));
            codes.push_back(body.substr(open + 1, close - open - 1));
        }
        EXPECT_EQ(operations, (std::vector<std::string>{"ws_quor_GetDetail", "ws_quor_GetGroup", "ws_quor_GetGroup",
                                                        "ws_quor_GetTreatDiseases", "ws_quor_GetDrugPicture"}));
        EXPECT_EQ(codes, (std::vector<std::string>{row.codeSent, row.codeSent, row.codeSent, row.codeSent, row.pictureCode}));
    }
}

// An archive item opens the document view (made on first use); a text item switches back.
TEST_F(Form1Commands, DocumentItemsShowInTheDocumentView) {
    // A one-part MHTML archive whose page title is "rules 71"; seeing that title proves the view
    // read the file as an archive, not as text.
    const std::string archive =
        "From: <Saved by the knowledge base>\r\nSubject: doc\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/related; type=\"text/html\"; boundary=\"B\"\r\n\r\n"
        "--B\r\nContent-Type: text/html; charset=\"us-ascii\"\r\n"
        "Content-Location: http://kb.invalid/doc.htm\r\n\r\n"
        "<html><head><title>rules 71</title></head><body><p>doc</p></body></html>\r\n--B--\r\n";
    ServeTexts({PayloadBytes(archive), Payload("aa||text line")});
    form.ComboBox1->setCurrentIndex(11);  // 71, a document category
    SelectEntry({"000123,法规"}, 0);
    // The spy exists before the click, so a load that finishes during the click is still recorded.
    QSignalSpy loaded(form.WebBrowser1, &TWebBrowser::documentLoaded);
    const auto boxes = BoxesShownBy([&] { QTest::mouseClick(form.Button3, Qt::LeftButton); });
    // boxes[0] is read only when the assertion fails, so the box list is non-empty then.
    ASSERT_TRUE(boxes.empty()) << boxes[0].text.toStdString();
    EXPECT_TRUE(form.WebBrowser1->isVisible());
    EXPECT_FALSE(form.Memo1->isVisible());
    ASSERT_NE(form.WebBrowser1->view(), nullptr);
    // The archive is named after the category code and the item code: "71" + "000123" + ".mht".
    EXPECT_EQ(QFileInfo(form.WebBrowser1->documentUrl().toLocalFile()).fileName(), "71000123.mht");
    // wait returns false if the signal came before waiting began; the non-empty spy accepts that
    // case.
    ASSERT_TRUE(loaded.wait(60000) || !loaded.isEmpty());
    // The signal's first argument is whether the load succeeded.
    EXPECT_TRUE(loaded.first().first().toBool()) << "the archive did not load";
    EXPECT_EQ(form.WebBrowser1->view()->title(), "rules 71") << "the archive was not read as one";

    // Category index 0 is a text category; the same command switches back and "aa||text line"
    // yields "text\nline\n".
    form.ComboBox1->setCurrentIndex(0);
    QTest::mouseClick(form.Button3, Qt::LeftButton);
    EXPECT_FALSE(form.WebBrowser1->isVisible());
    EXPECT_TRUE(form.Memo1->isVisible());
    EXPECT_EQ(form.Memo1->toPlainText(), "text\nline\n");
}

// A document may reach nothing outside itself and runs no script: its image on a
// loopback server and a frame with another local file are never requested.
TEST(DocumentView, ADocumentReachesNothingElseAndRunsNoScript) {
    // Answers any request with a page titled "fetched"; a recorded request means the document
    // reached out.
    LoopbackServer probe([](const testing::RecordedRequest&, testing::Connection& c) {
        c.reply(200, "OK", {{"Content-Type", "text/html"}}, "<title>fetched</title>");
    });
    testing::TempDir dir;
    const std::string other = dir.file("other.html");
    { std::ofstream(other) << "<title>other</title>"; }
    const std::string page = dir.file("doc.html");
    {
        std::ofstream(page) << "<html><head><title>doc</title></head><body>"
                            << "<img src=\"" << probe.url("/image.png") << "\">"
                            << "<iframe src=\"" << probe.url("/frame.html") << "\"></iframe>"
                            << "<iframe src=\"other.html\"></iframe>"
                            << "<script>document.title='ran'</script></body></html>";
    }
    TWebBrowser browser;
    browser.resize(400, 300);
    browser.show();
    QSignalSpy loaded(&browser, &TWebBrowser::documentLoaded);
    browser.Navigate(QString::fromStdString(page));
    // As in the document-view test, a load finished before wait started still counts.
    ASSERT_TRUE(loaded.wait(60000) || !loaded.isEmpty());
    EXPECT_TRUE(loaded.first().first().toBool());
    // The page's script would have set the title to "ran".
    EXPECT_EQ(browser.view()->title(), "doc") << "a script ran";
    EXPECT_EQ(probe.requests().size(), 0u) << "the document reached a server";
}

// The guard allows a request only for the same local file as the shown document: dot segments are
// resolved, while another file, another scheme, a host, a query or an empty document is refused.
TEST(DocumentGuard, OnlyTheShownArchiveMayLoad) {
    const QUrl document = QUrl::fromLocalFile("/opt/kb/temp/71000123.mht");
    struct Row {
        const char* name;
        QUrl request;
        bool allowed;
    };
    const Row rows[] = {
        {"the archive itself", QUrl::fromLocalFile("/opt/kb/temp/71000123.mht"), true},
        {"the same file spelt with dots", QUrl("file:///opt/kb/temp/../temp/71000123.mht"), true},
        {"another archive", QUrl::fromLocalFile("/opt/kb/temp/71000124.mht"), false},
        {"a system file", QUrl("file:///etc/passwd"), false},
        {"a remote address", QUrl("http://127.0.0.1:8080/x.png"), false},
        {"a file on a host", QUrl("file://server/opt/kb/temp/71000123.mht"), false},
        {"with a query", QUrl("file:///opt/kb/temp/71000123.mht?x=1"), false},
        {"data URL", QUrl("data:text/html,<p>x</p>"), false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(IsDocumentRequestAllowed(row.request, document), row.allowed) << row.name;
    // With no document shown yet, the document's own URL is refused too.
    EXPECT_FALSE(IsDocumentRequestAllowed(document, QUrl())) << "nothing before the first document";
}

}  // namespace
}  // namespace cheyuan
