// The transport's cost over the bare libcurl floor, on loopback: a small reply, and a
// 10 MB picture reply (about 14 MB of Base64 in a SOAP envelope) taken all the way to
// the decoded bytes. Each call uses a new handle and a new connection, as a command does.
//
// Run all:            bench_transport
// Peak memory of one: bench_transport --benchmark_filter=Picture_Execute_Read_Decode
//   (peak_extra_MB is the growth of the process's peak resident size during the loop,
//   so it is meaningful only when the case runs alone in its process. The server runs
//   in a child process and is not counted.)
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "service/IQuorWebService1.h"
#include "service/http_transport.h"
#include "service/soap_writer.h"
#include "service/memory_tuning.h"
#include "service/operation.h"
#include "service/payload.h"
#include "service/soap_reader.h"
#include "tests/support/loopback_server.h"

namespace {

using cheyuan::testing::Connection;
using cheyuan::testing::LoopbackServer;
using cheyuan::testing::RecordedRequest;

const char* kPath = "/webserviceQUOR2/QUOR2.dll/soap/IQuorWebService";
constexpr std::size_t kPictureBytes = 10u << 20;

std::string Request(const char* operation, const char* param, const char* value) {
    return std::string("<?xml version=\"1.0\"?>\r\n<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                       "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                       "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\"><SOAP-ENV:Body "
                       "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><NS1:") +
           operation + " xmlns:NS1=\"urn:QuorWebServiceIntf-IQuorWebService\"><" + param +
           " xsi:type=\"xsd:string\">" + value + "</" + param + "></NS1:" + operation +
           "></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

std::string Base64(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// The prebuilt whole responses (head and body), by operation.
std::map<std::string, std::string> BuildResponses() {
    std::map<std::string, std::string> responses;
    auto add = [&](const std::string& op, const std::string& text) {
        std::string body = cheyuan::testing::SoapReturnEnvelope(op, text);
        responses[op] = "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    std::string picture(kPictureBytes, '\0');
    std::mt19937_64 rng(7);
    for (auto& b : picture) b = static_cast<char>(rng());
    picture[0] = '\xFF';
    picture[1] = '\xD8';
    add("ws_quor_GetList", Base64("000001,\xB0\xA2\xCB\xBE\xC6\xA5\xC1\xD6\r\n000002,\xB2\xBC\xC2\xE5\xB7\xD2\r\n"));
    add("ws_quor_GetDrugPicture", Base64(picture));
    add("ws_quor_GetCount", "42");
    return responses;
}

// The body of a prebuilt response, for the steps that run on memory only.
const std::string& PictureBody() {
    static const std::string body = [] {
        std::string whole = BuildResponses().at("ws_quor_GetDrugPicture");
        return whole.substr(whole.find("\r\n\r\n") + 4);
    }();
    return body;
}

// The server lives in a child process made before any thread exists, so that the
// benchmark process's peak memory is the client's alone.
struct Fixture {
    std::string smallRequest = Request("ws_quor_GetList", "iKindBH", "11");
    std::string pictureRequest = Request("ws_quor_GetDrugPicture", "strKBBM", "000123");
    std::uint16_t port = 0;
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + kPath; }
};

Fixture& F() {
    static Fixture f;
    return f;
}

// Forks the server; returns its port. The server ends when the parent's end of the pipe
// closes (at the parent's exit, whatever way it ends).
std::uint16_t StartServerProcess() {
    int toParent[2], fromParent[2];
    if (::pipe(toParent) != 0 || ::pipe(fromParent) != 0) throw std::runtime_error("pipe");
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        ::close(toParent[0]);
        ::close(fromParent[1]);
        const auto responses = BuildResponses();
        {
            LoopbackServer server([&](const RecordedRequest& req, Connection& c) {
                c.write(responses.at(cheyuan::testing::OperationFromSoapAction(req)));
                c.close();  // one connection per call, as a command's fresh proxy makes it
            });
            std::uint16_t port = server.port();
            if (::write(toParent[1], &port, sizeof port) != sizeof port) ::_exit(1);
            char byte;
            while (::read(fromParent[0], &byte, 1) > 0) {
            }
        }
        ::_exit(0);
    }
    ::close(toParent[1]);
    ::close(fromParent[0]);  // fromParent[1] stays open for the parent's lifetime
    std::uint16_t port = 0;
    if (::read(toParent[0], &port, sizeof port) != sizeof port) throw std::runtime_error("server did not start");
    ::close(toParent[0]);
    return port;
}

std::string Action(const char* op) { return std::string("urn:QuorWebServiceIntf-IQuorWebService#") + op; }

long gBaselineKb = 0;  // the peak resident size before any case ran

long MaxRssKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

size_t Discard(char*, size_t size, size_t n, void* count) {
    *static_cast<std::size_t*>(count) += size * n;
    return size * n;
}

// The floor: a bare libcurl POST whose reply goes nowhere (like curl -o /dev/null).
std::size_t RawPost(const std::string& url, const std::string& action, const std::string& body) {
    CURL* c = curl_easy_init();
    curl_slist* h = curl_slist_append(nullptr, ("SOAPAction: \"" + action + "\"").c_str());
    h = curl_slist_append(h, "Content-Type: text/xml");
    std::size_t received = 0;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, h);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Discard);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &received);
    CURLcode rc = curl_easy_perform(c);
    curl_slist_free_all(h);
    curl_easy_cleanup(c);
    if (rc != CURLE_OK) throw std::runtime_error(curl_easy_strerror(rc));
    return received;
}

std::string Execute(const std::string& url, const std::string& action, const std::string& body) {
    cheyuan::HttpTransport t;
    t.SetAddress(url);
    t.SetSoapAction(action);
    return t.Execute(body);
}

void Small_RawCurl(benchmark::State& state) {
    Fixture& f = F();
    for (auto _ : state) benchmark::DoNotOptimize(RawPost(f.url(), Action("ws_quor_GetList"), f.smallRequest));
}

void Small_Execute(benchmark::State& state) {
    Fixture& f = F();
    for (auto _ : state) benchmark::DoNotOptimize(Execute(f.url(), Action("ws_quor_GetList"), f.smallRequest));
}

// A whole ws_quor_GetCount call through a fresh proxy (request written, sent, reply read)
// beside the raw POST of the same request bytes.
void Count_RawCurl(benchmark::State& state) {
    Fixture& f = F();
    const std::string request = cheyuan::WriteRequest(*cheyuan::FindOperation("ws_quor_GetCount"), {11});
    for (auto _ : state) benchmark::DoNotOptimize(RawPost(f.url(), Action("ws_quor_GetCount"), request));
}

void Count_Proxy(benchmark::State& state) {
    Fixture& f = F();
    for (auto _ : state) {
        const std::int32_t n = cheyuan::GetServiceProxy(false, f.url(), nullptr)->ws_quor_GetCount(11);
        if (n != 42) state.SkipWithError("the count did not come back");
    }
}

void Picture_RawCurl(benchmark::State& state) {
    Fixture& f = F();
    for (auto _ : state)
        benchmark::DoNotOptimize(RawPost(f.url(), Action("ws_quor_GetDrugPicture"), f.pictureRequest));
    state.counters["peak_extra_MB"] = static_cast<double>(MaxRssKb() - gBaselineKb) / 1024.0;
}

void Picture_Execute(benchmark::State& state) {
    Fixture& f = F();
    for (auto _ : state)
        benchmark::DoNotOptimize(Execute(f.url(), Action("ws_quor_GetDrugPicture"), f.pictureRequest));
    state.counters["peak_extra_MB"] = static_cast<double>(MaxRssKb() - gBaselineKb) / 1024.0;
}

void Picture_Execute_Read_Decode(benchmark::State& state) {
    Fixture& f = F();
    const cheyuan::OperationInfo* op = cheyuan::FindOperation("ws_quor_GetDrugPicture");
    for (auto _ : state) {
        std::string decoded;
        {
            // As a proxy reads it: the body is consumed, parsed in place.
            cheyuan::ReplyValue v = cheyuan::ReadReply(
                *op, Execute(f.url(), Action("ws_quor_GetDrugPicture"), f.pictureRequest), false);
            decoded = cheyuan::DecodeReply(std::get<std::string>(v));
        }
        if (decoded.size() != kPictureBytes) state.SkipWithError("the picture did not come back whole");
        benchmark::DoNotOptimize(decoded);
    }
    state.counters["peak_extra_MB"] = static_cast<double>(MaxRssKb() - gBaselineKb) / 1024.0;
}

// The two steps after the transport, on a body already in memory, to see where time goes.
void Picture_ReadReply_Only(benchmark::State& state) {
    const cheyuan::OperationInfo* op = cheyuan::FindOperation("ws_quor_GetDrugPicture");
    const std::string& body = PictureBody();
    for (auto _ : state) benchmark::DoNotOptimize(cheyuan::ReadReply(*op, body));
}

void Picture_DecodeReply_Only(benchmark::State& state) {
    const cheyuan::OperationInfo* op = cheyuan::FindOperation("ws_quor_GetDrugPicture");
    const std::string text = std::get<std::string>(cheyuan::ReadReply(*op, PictureBody()));
    for (auto _ : state) benchmark::DoNotOptimize(cheyuan::DecodeReply(text));
}

BENCHMARK(Small_RawCurl)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Small_Execute)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Count_RawCurl)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Count_Proxy)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Picture_RawCurl)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Picture_Execute)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Picture_Execute_Read_Decode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Picture_ReadReply_Only)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Picture_DecodeReply_Only)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints each case's time as a multiple of its raw libcurl floor after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                times_[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        Ratio("Small_Execute", "Small_RawCurl");
        Ratio("Count_Proxy", "Count_RawCurl");
        Ratio("Picture_Execute", "Picture_RawCurl");
        Ratio("Picture_Execute_Read_Decode", "Picture_RawCurl");
    }

private:
    void Ratio(const std::string& a, const std::string& floor) {
        auto x = Find(a), y = Find(floor);
        if (x > 0 && y > 0) std::printf("%-30s %.2fx %s\n", a.c_str(), x / y, floor.c_str());
    }
    double Find(const std::string& prefix) const {
        for (const auto& [name, t] : times_)
            if (name.rfind(prefix, 0) == 0 && (name.size() == prefix.size() || name[prefix.size()] == '/'))
                return t;
        return 0;
    }
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    // Loopback only, whatever proxy the machine has configured.
    ::setenv("no_proxy", "127.0.0.1", 1);
    F().port = StartServerProcess();
    // The program keeps freed reply memory for reuse (KeepLargeReplyMemory); --cold-heap
    // measures without that, as if every call met fresh memory.
    bool coldHeap = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--cold-heap") {
            coldHeap = true;
            argv[i] = argv[--argc];
        }
    }
    if (!coldHeap) cheyuan::KeepLargeReplyMemory();
    cheyuan::RegisterIQuorWebService();
    gBaselineKb = MaxRssKb();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
