// The window's commands against a loopback service, each beside the cost of showing the
// same result directly: a 100 000-entry list, a 10 MB content, a 1 MB interactions line,
// the first document view, and the main window's first showing beside a bare window.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QItemSelectionModel>
#include <QProcess>
#include <QWindow>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "browser/Unit1.h"
#include "browser/commands/knowledge_commands.h"
#include "browser/Unit2.h"
#include "browser/web_view.h"
#include "service/IQuorWebService1.h"
#include "browser/text/unicode_text.h"
#include "service/codepage.h"
#include "tests/support/loopback_server.h"

using namespace cheyuan;
using cheyuan::testing::Connection;
using cheyuan::testing::LoopbackServer;
using cheyuan::testing::OperationFromSoapAction;
using cheyuan::testing::RecordedRequest;
using cheyuan::testing::SoapReturnEnvelope;

namespace {

// Qt's Base64 with no line breaks, which is how each reply below carries its payload inside the
// SOAP envelope.
std::string Base64(const std::string& bytes) {
    return QByteArray::fromStdString(bytes).toBase64().toStdString();
}
// Encodes with the local code page, not a fixed one, so the replies carry bytes in whatever code
// page the program decodes them with.
std::string Gbk(const QString& text) { return FromUnicode(CodePage::Local(), text); }

// Four prebuilt SOAP reply envelopes that Server() picks from, plus the list's entries as plain
// strings for the case that fills the list box with no reply.
struct Replies {
    std::string list, content, interactions, document;
    QStringList entries;
};

// Built once, on first call, and then shared by the server thread and the benchmark cases.
const Replies& Fixture() {
    static const Replies r = [] {
        Replies x;
        // The list starts with its count and then holds entries "code,name" joined by "||". Codes
        // run from 110000 to 209999, so every code is already six digits wide.
        QString list = "100000||";
        for (int i = 0; i < 100000; ++i) {
            QString code = QString::number(110000 + i).rightJustified(6, '0');
            QString entry = code + "," + "药品名称" + QString::number(i);
            list += entry + "||";
            x.entries << entry;
        }
        x.list = SoapReturnEnvelope("ws_quor_GetList", Base64(Gbk(list)));
        // Grows until it holds at least 5 000 000 UTF-16 units, then goes through the code page
        // and Base64.
        QString content = "标题";
        while (content.size() < 5'000'000) content += "||适应症：用于演示的较长说明文字 第" + QString::number(content.size()) + "段";
        x.content = SoapReturnEnvelope("ws_quor_GetDetail", Base64(Gbk(content)));
        QString inter = "【相互作用】";
        while (inter.size() < 500'000) inter += "||与某药合用：血药浓度升高";
        x.interactions = SoapReturnEnvelope("ws_quor_GetGroup", Base64(Gbk(inter)));
        // A minimal MHTML archive with one text/html part. It is already ASCII, so it is
        // Base64-encoded with no code-page step.
        std::string mht =
            "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"b\"; type=\"text/html\"\r\n\r\n"
            "--b\r\nContent-Type: text/html; charset=\"us-ascii\"\r\nContent-Location: http://demo.invalid/doc.htm\r\n\r\n"
            "<html><body><h1>Document</h1><p>Benchmark archive.</p></body></html>\r\n--b--\r\n";
        x.document = SoapReturnEnvelope("ws_quor_GetDetail", Base64(mht));
        return x;
    }();
    return r;
}

// Started on first call and kept until the process exits. It chooses a reply by operation:
// GetDetail returns the document when the request body holds the element text 71 and the long
// content otherwise, GetGroup returns the interactions, and every other operation gets the list.
LoopbackServer& Server() {
    static LoopbackServer server([](const RecordedRequest& req, Connection& c) {
        const Replies& r = Fixture();
        std::string op = OperationFromSoapAction(req);
        const std::string* body = &r.list;
        if (op == "ws_quor_GetDetail") body = req.body.find(">71<") != std::string::npos ? &r.document : &r.content;
        else if (op == "ws_quor_GetGroup") body = &r.interactions;
        c.reply(200, "OK", {{"Content-Type", "text/xml"}}, *body);
    });
    return server;
}

// One main window, created and shown once, so that in-process cases time their commands and not
// window setup. main deletes it at the end.
TForm1& Window() {
    static TForm1* form = [] {
        auto* f = new TForm1;
        f->FormCreate();
        f->ShowCentred();
        QApplication::processEvents();
        return f;
    }();
    return *form;
}

// Sets both the selection and the current index, since Qt keeps them apart, so a command finds one
// item however it reads the list box.
void Select(TForm1& f, int category) {
    f.ComboBox1->setCurrentIndex(category);
    f.ListBox1->SetItems({"110001,阿莫西林"});
    f.ListBox1->selectionModel()->select(f.ListBox1->model()->index(0, 0), QItemSelectionModel::ClearAndSelect);
    f.ListBox1->setCurrentIndex(f.ListBox1->model()->index(0, 0));
}

// Each iteration runs the whole list command against the loopback server. The repaint paints right
// away, so drawing the new rows is inside the timing.
void BM_ListReplyShownInListBox(benchmark::State& state) {
    TForm1& f = Window();
    Select(f, 0);
    for (auto _ : state) {
        f.Button2Click();
        f.ListBox1->repaint();
    }
    // Taken after the loop, as a check that the full list reached the box.
    state.counters["entries"] = static_cast<double>(f.ListBox1->Items().size());
}

// The same reply through the command logic alone: what the window adds is the rest.
void BM_ListReplyParsedWithoutWindow(benchmark::State& state) {
    // Builds the window first so this case runs in the same process state as the window cases.
    Window();
    for (auto _ : state) benchmark::DoNotOptimize(ListItems(DefaultProxySource(), 11, 1, 100000));
}

// As the window parses it: each entry also keeps its item code's bytes.
void BM_ListReplyParsedWithCodeBytes(benchmark::State& state) {
    Window();
    for (auto _ : state) benchmark::DoNotOptimize(ListItemsWithCodes(DefaultProxySource(), 11, 1, 100000));
}

void BM_SameStringsFilledDirectly(benchmark::State& state) {
    TForm1& f = Window();
    ItemList list;
    list.entries = Fixture().entries;
    for (const QString& entry : list.entries) list.codes.append(ItemCodeOfText(entry));
    // Clearing before each fill makes every fill start from an empty box, as after a new reply.
    // Otherwise the second fill would meet the same items already there.
    for (auto _ : state) {
        f.ListBox1->SetItems(ItemList());
        f.ListBox1->SetItems(list);
        f.ListBox1->repaint();
    }
}

void BM_ContentReply10MBShownInNotes(benchmark::State& state) {
    TForm1& f = Window();
    Select(f, 0);
    for (auto _ : state) {
        f.Button3Click();
        f.Memo1->repaint();
    }
    // Counts the size of the reply envelope in Base64, not the decoded text, as the bytes
    // processed.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Fixture().content.size()));
}

void BM_InteractionsReply1MBShownAsOneLine(benchmark::State& state) {
    TForm1& f = Window();
    Select(f, 0);
    for (auto _ : state) {
        f.Button5Click();
        f.Memo1->repaint();
    }
}

// Runs one iteration only. The loop ends on documentLoaded or after 30 s, so a load that never
// finishes shows as about 30 000 ms rather than a hang.
void BM_FirstDocumentView(benchmark::State& state) {
    TForm1& f = Window();
    for (auto _ : state) {
        Select(f, 11);
        QEventLoop loop;
        QObject::connect(f.WebBrowser1, &TWebBrowser::documentLoaded, &loop, &QEventLoop::quit);
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        f.Button3Click();
        loop.exec();
    }
}

// processEvents lets the show take effect, and repaint forces one paint that completes at once
// before the widget is destroyed.
template <class Make>
void ShowAndClose(Make make) {
    QWidget* w = make();
    w->show();
    QApplication::processEvents();
    w->repaint();
    delete w;
}

void BM_MainWindowShows(benchmark::State& state) {
    for (auto _ : state)
        ShowAndClose([] {
            auto* f = new TForm1;
            f->FormCreate();
            return static_cast<QWidget*>(f);
        });
}

// A plain widget with no FormCreate, as the floor for BM_MainWindowShows.
void BM_BareWindowShows(benchmark::State& state) {
    for (auto _ : state)
        ShowAndClose([] {
            auto* w = new QWidget;
            w->resize(1077, 564);
            return w;
        });
}

// Whole-process start to first painted window, in a fresh child process each time: what a
// user waits for. The child is this program run with --startup-child main|bare.
int StartupChild(const char* which, int argc, char** argv) {
    // The child builds its own QApplication. main sends control here before it creates one.
    QApplication app(argc, argv);
    QWidget* w = nullptr;
    if (std::string(which) == "main") {
        RegisterIQuorWebService();
        auto* f = new TForm1;
        f->FormCreate();
        f->ShowCentred();
        w = f;
    } else {
        w = new QWidget;
        w->resize(1077, 564);
        w->show();
    }
    while (!w->windowHandle() || !w->windowHandle()->isExposed()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    w->repaint();
    delete w;
    return 0;
}

// Runs this executable again on each iteration. A timeout after 30 s or a nonzero exit marks the
// case failed.
void SpawnStartup(benchmark::State& state, const char* which) {
    for (auto _ : state) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {"--startup-child", which});
        if (!child.waitForFinished(30000) || child.exitCode() != 0) state.SkipWithError("child failed");
    }
}
void BM_ProcessStartToBareWindow(benchmark::State& state) { SpawnStartup(state, "bare"); }
void BM_ProcessStartToMainWindow(benchmark::State& state) { SpawnStartup(state, "main"); }

}  // namespace

// Fixed counts and wall-clock time, because the work runs in child processes that are not counted
// as this process's CPU time.
BENCHMARK(BM_ProcessStartToBareWindow)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_ProcessStartToMainWindow)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_BareWindowShows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MainWindowShows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SameStringsFilledDirectly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListReplyParsedWithoutWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListReplyParsedWithCodeBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListReplyShownInListBox)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContentReply10MBShownInNotes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InteractionsReply1MBShownAsOneLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstDocumentView)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
    // Keeps a platform the caller has set and otherwise runs with no display.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    // Qt only honours this attribute when it is set before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (argc == 3 && std::string(argv[1]) == "--startup-child") return StartupChild(argv[2], argc, argv);
    QApplication app(argc, argv);
    RegisterIQuorWebService();
    RegisterPictureFormats();
    // Starting the server here, before any case, gives it a port that the commands read from this
    // variable.
    setenv("CHEYUAN_SERVICE_HOST", ("127.0.0.1:" + std::to_string(Server().port())).c_str(), 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Destroys the shared window while the QApplication still exists.
    delete &Window();
    return 0;
}
