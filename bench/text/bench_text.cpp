// Throughput of the reply path's text steps, each beside the library routine it
// must beat or match. Figures print as bytes of input per second.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <QByteArray>
#include <QString>
#include <string>

#include "browser/text/fields.h"
#include "browser/text/unicode_text.h"
#include "service/codepage.h"
#include "service/memory_tuning.h"
#include "service/payload.h"

namespace {

// About 10.5 MB of bytes as about 14 MB of Base64, in lines of 76 characters as
// mail-style encoders write them.
const std::string& PictureReply() {
    static const std::string reply = [] {
        std::string bytes(10'500'000, '\0');
        std::uint32_t x = 12345;
        for (char& c : bytes) {
            x = x * 1664525u + 1013904223u;
            c = static_cast<char>(x >> 24);
        }
        const QByteArray b64 = QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64();
        std::string out;
        out.reserve(static_cast<std::size_t>(b64.size()) * 78 / 76 + 2);
        for (qsizetype i = 0; i < b64.size(); i += 76) {
            out.append(b64.constData() + i, static_cast<std::size_t>(std::min<qsizetype>(76, b64.size() - i)));
            out += "\r\n";
        }
        return out;
    }();
    return reply;
}

// About 10 MB of GBK: Chinese text with ASCII separators and digits, as item contents are.
const std::string& GbkText() {
    static const std::string text = [] {
        const QString unit = QStringLiteral(
            u"000123,阿司匹林||英文名:Aspirin 化学名:2-(乙酰氧基)苯甲酸||适应症:用于普通感冒或流行性感冒引起的发热，"
            u"也用于缓解轻至中度疼痛如头痛、关节痛、偏头痛、牙痛、肌肉痛、神经痛、痛经。||");
        const std::string one = cheyuan::FromUnicode(cheyuan::CodePage("CP936"), unit);
        std::string out;
        while (out.size() < 10'000'000) out += one;
        return out;
    }();
    return text;
}

void BM_DecodeReply(benchmark::State& state) {
    const std::string& reply = PictureReply();
    for (auto _ : state) {
        std::string bytes = cheyuan::DecodeReply(reply);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_DecodeReply)->Unit(benchmark::kMillisecond);

void BM_QtFromBase64(benchmark::State& state) {
    const std::string& reply = PictureReply();
    const QByteArray input = QByteArray::fromRawData(reply.data(), static_cast<qsizetype>(reply.size()));
    for (auto _ : state) {
        QByteArray bytes = QByteArray::fromBase64(input);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_QtFromBase64)->Unit(benchmark::kMillisecond);

void BM_PayloadText(benchmark::State& state) {
    const std::string& gbk = GbkText();
    for (auto _ : state) {
        QString text = cheyuan::PayloadText(gbk);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * gbk.size()));
}
BENCHMARK(BM_PayloadText)->Unit(benchmark::kMillisecond);

// The floor: one iconv call into a buffer that is allocated once and stays warm.
void BM_BareIconv(benchmark::State& state) {
    const std::string& gbk = GbkText();
    iconv_t cd = iconv_open("UTF-16LE", "CP936");
    std::u16string out(gbk.size() + 8, u'\0');
    for (auto _ : state) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char* in = const_cast<char*>(gbk.data());
        std::size_t inLeft = gbk.size();
        char* dst = reinterpret_cast<char*>(out.data());
        std::size_t outLeft = out.size() * 2;
        iconv(cd, &in, &inLeft, &dst, &outLeft);
        benchmark::DoNotOptimize(out.data());
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * gbk.size()));
}
BENCHMARK(BM_BareIconv)->Unit(benchmark::kMillisecond);

// Bytes counted are those of the UTF-16 text (about 10 MB).
void BM_SplitFields(benchmark::State& state) {
    static const QString text = [] {
        QString t = cheyuan::ToUnicode(cheyuan::CodePage("CP936"), GbkText());
        t = cheyuan::ReplaceAll(t, u"||", u"#");
        return t.first(5'000'000);
    }();
    for (auto _ : state) {
        QStringList fields = cheyuan::SplitFields(text, u'#');
        benchmark::DoNotOptimize(fields.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size() * 2));
}
BENCHMARK(BM_SplitFields)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // As the program does at start: freed reply memory stays with the process.
    cheyuan::KeepLargeReplyMemory();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
