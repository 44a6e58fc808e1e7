// The list search: one keystroke in the search field over 100 000 entries, filter and
// view update included, and the whole-category fetch of 100 000 entries from the demo
// service (with the commands alone, and through the window's Enter in the field).
#include <QApplication>
#include <QStringListModel>
#include <QTest>
#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/support/demo_service_process.h"
#include "browser/Unit1.h"
#include "browser/entry_filter_model.h"
#include "browser/commands/knowledge_commands.h"
#include "browser/text/entry_search.h"
#include "service/IQuorWebService1.h"

using namespace cheyuan;

namespace {

constexpr int kEntries = 100000;
constexpr int kBigKind = 59;

// Names shaped like a drug list's: a base name, a dosage form and a strength.
const char* const kBases[] = {
    "阿莫西林", "布洛芬", "对乙酰氨基酚", "阿司匹林", "二甲双胍", "硝苯地平", "氨氯地平", "卡托普利",
    "阿托伐他汀", "奥美拉唑", "头孢克肟", "左氧氟沙星", "阿奇霉素", "氯雷他定", "西替利嗪", "氢氯噻嗪",
    "美托洛尔", "华法林", "氯吡格雷", "蒙脱石散", "沙丁胺醇", "泼尼松", "维生素C", "甲硝唑",
    "地塞米松", "呋塞米", "螺内酯", "地高辛", "硝酸甘油", "格列美脲", "阿卡波糖", "雷尼替丁",
    "多潘立酮", "氨溴索", "右美沙芬", "葡萄糖", "复方甘草", "银黄", "板蓝根", "重组人胰岛素",
};
const char* const kForms[] = {"片", "胶囊", "注射液", "颗粒", "缓释片", "口服液", "软膏", "滴眼液", "肠溶片"};

QString EntryName(int i) {
    const int bases = int(std::size(kBases)), forms = int(std::size(kForms));
    return QString::fromUtf8(kBases[i % bases]) + QString::fromUtf8(kForms[(i / bases) % forms]) + "(" +
           QString::number((i / (bases * forms)) % 500 + 1) + "mg)";
}

QStringList Entries() {
    QStringList entries;
    entries.reserve(kEntries);
    for (int i = 0; i < kEntries; ++i) entries << QString::number(500000 + i) + "," + EntryName(i);
    return entries;
}

TForm1& Window() {
    static TForm1* form = [] {
        auto* f = new TForm1;
        f->FormCreate();
        f->ShowCentred();
        if (!QTest::qWaitForWindowExposed(f)) std::fprintf(stderr, "the window was not exposed\n");
        return f;
    }();
    return *form;
}

// One keystroke: the character at `at` of `query` typed after the ones before it. The
// time covers the key event, the filter, the list's relayout and its repaint.
void Keystroke(benchmark::State& state, const QString& query) {
    TForm1& form = Window();
    form.ListBox1->SetItems(Entries());
    form.Edit3->setFocus();
    const int at = static_cast<int>(state.range(0));
    std::size_t shown = 0;
    for (auto _ : state) {
        state.PauseTiming();
        form.Edit3->setText(query.left(at));
        QApplication::processEvents();
        state.ResumeTiming();
        // An ideograph arrives as an input method commits it; Latin keys as key presses.
        const QChar typed = query[at];
        if (typed.unicode() < 0x80) QTest::keyClick(form.Edit3, char(typed.unicode()));
        else form.Edit3->insert(QString(typed));
        form.ListBox1->viewport()->repaint();
        QApplication::processEvents();
        shown = static_cast<std::size_t>(form.ListBox1->model()->rowCount());
    }
    state.counters["shown"] = static_cast<double>(shown);
    form.Edit3->clear();
}

void BM_KeystrokeInitials(benchmark::State& state) { Keystroke(state, "aspl"); }
void BM_KeystrokeCode(benchmark::State& state) { Keystroke(state, "51234"); }
void BM_KeystrokeName(benchmark::State& state) { Keystroke(state, QString::fromUtf8("司匹林缓释")); }

// The matching rule alone over the same entries, one full pass, no view.
void BM_MatchingRuleFullPass(benchmark::State& state) {
    EntryIndex index;
    for (const QString& e : Entries()) index.Add(e);
    const EntrySearch search(QStringLiteral("a"));
    for (auto _ : state) {
        std::size_t hits = 0;
        for (std::size_t i = 0; i < index.size(); ++i) hits += index.Matches(i, search);
        benchmark::DoNotOptimize(hits);
    }
}

// The filter model alone (no view), the same keystroke: what the view adds is the
// difference to the keystroke figures above.
void BM_FilterModelKeystroke(benchmark::State& state) {
    QStringListModel source(Entries());
    EntryFilterModel filter;
    filter.setSourceModel(&source);
    const QString query = QStringLiteral("aspl");
    const int at = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        filter.SetSearchText(query.left(at));
        state.ResumeTiming();
        filter.SetSearchText(query.left(at + 1));
    }
    state.counters["shown"] = filter.rowCount();
}

// What the search adds to every fill of the list: preparing 100 000 entries for matching.
void BM_FilterIndexOfAFill(benchmark::State& state) {
    const QStringList entries = Entries();
    QStringListModel source;
    EntryFilterModel filter;
    filter.setSourceModel(&source);
    for (auto _ : state) {
        source.setStringList(entries);
        state.PauseTiming();
        source.setStringList({});
        state.ResumeTiming();
    }
}

// A copy of the demo service's data with a category of 100 000 items added.
std::filesystem::path BigData() {
    namespace fs = std::filesystem;
    const fs::path data = fs::temp_directory_path() / ("cheyuan-bench-search-" + std::to_string(getpid()));
    fs::remove_all(data);
    fs::create_directories(data);
    for (const auto& entry : fs::directory_iterator(CHEYUAN_DEMO_DATA_DIR))
        fs::copy_file(entry.path(), data / entry.path().filename());
    std::ofstream(data / "categories.tsv", std::ios::app) << kBigKind << "\t大类测试\n";
    std::ofstream items(data / ("items-" + std::to_string(kBigKind) + ".tsv"));
    items << "kind\tcode\tname\tdetail\n";
    for (int i = 0; i < kEntries; ++i)
        items << kBigKind << '\t' << 500000 + i << '\t' << EntryName(i).toStdString() << "\t说明\n";
    items.close();
    return data;
}

cheyuan::bench::DemoServiceProcess& Service() {
    static cheyuan::bench::DemoServiceProcess service(CHEYUAN_DEMO_SERVICE, BigData());
    return service;
}

void BM_WholeCategoryFetchCommands(benchmark::State& state) {
    setenv("CHEYUAN_SERVICE_HOST", Service().host().c_str(), 1);
    std::size_t entries = 0;
    for (auto _ : state) entries = static_cast<std::size_t>(ListWholeCategory(DefaultProxySource(), kBigKind).entries.size());
    if (entries != kEntries) state.SkipWithError("the service did not list the whole category");
}

// Enter in the search field with an empty list: count, list, fill, filter.
void BM_WholeCategoryFetchWindow(benchmark::State& state) {
    setenv("CHEYUAN_SERVICE_HOST", Service().host().c_str(), 1);
    TForm1& form = Window();
    form.ComboBox1->addItem(QString::number(kBigKind) + ",大类测试");
    form.ComboBox1->setCurrentIndex(form.ComboBox1->count() - 1);
    form.Edit3->setText("aspl");
    std::size_t entries = 0;
    for (auto _ : state) {
        state.PauseTiming();
        form.ListBox1->SetItems(QStringList());
        QApplication::processEvents();
        state.ResumeTiming();
        QTest::keyClick(form.Edit3, Qt::Key_Return);
        form.ListBox1->viewport()->repaint();
        entries = static_cast<std::size_t>(form.ListBox1->Items().size());
    }
    if (entries != kEntries) state.SkipWithError("the window did not list the whole category");
    state.counters["shown"] = form.ListBox1->model()->rowCount();
    form.Edit3->clear();
}

}  // namespace

BENCHMARK(BM_KeystrokeInitials)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeystrokeCode)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeystrokeName)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterModelKeystroke)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterIndexOfAFill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchingRuleFullPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeCategoryFetchCommands)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_WholeCategoryFetchWindow)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    RegisterIQuorWebService();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
