// Load on the demo service: 8 clients on loopback, each on its own kept-alive connection,
// calling ws_quor_GetList for 100 items and ws_quor_GetCount. Reports requests per second
// and the latency at the median and p99, also while 100 slow-header connections are held
// open, and the service's peak memory while a client sends a 512 MiB chunked body.
// Bounded: a fixed number of iterations and requests, every request has a timeout, and
// everything talks to 127.0.0.1 only.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/support/demo_service_process.h"

namespace {

// Every request here, whether sent by httplib or written raw by SlowHeaderClients and the
// chunked-body benchmark, goes to this one SOAP endpoint path on the loopback service.
constexpr const char* kSoapPath = "/webserviceQUOR2/QUOR2.dll/soap/IQuorWebService";
// Each of the 8 client threads owns one httplib client, and each client sends 50 requests, so one
// benchmark iteration is a batch of 8 × 50 = 400 requests.
constexpr int kClients = 8;
constexpr int kRequestsPerClient = 50;
// This value is the iKindBH argument and the two-digit prefix of each item code, and PrepareData
// writes the file name items-59.tsv literally, so the number and that name must be changed
// together.
constexpr int kLoadKind = 59;  // a category of 1000 items added to a copy of the demo data

// The params text is pasted into the operation element unescaped, so callers must pass well-formed
// XML; BM_CostlyXml also relies on the literal "<SOAP-ENV:Body>" appearing exactly once here.
std::string Envelope(const std::string& operation, const std::string& params) {
    return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
           "<SOAP-ENV:Body><NS1:" + operation + " xmlns:NS1=\"urn:QuorWebServiceIntf-IQuorWebService\">" + params +
           "</NS1:" + operation + "></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// For example, IntParam("iBegin", 1) yields <iBegin xsi:type="xsd:int">1</iBegin>.
std::string IntParam(const char* name, int value) {
    return std::string("<") + name + " xsi:type=\"xsd:int\">" + std::to_string(value) + "</" + name + ">";
}

// The demo data plus a large category, so that a range of 100 really yields 100 records.
std::filesystem::path PrepareData() {
    namespace fs = std::filesystem;
    // The directory is named after this process's id, so two benchmark runs at once do not share a
    // data copy.
    fs::path dir = fs::temp_directory_path() / ("cheyuan-bench-demo-" + std::to_string(getpid()));
    // remove_all clears anything left under a reused process id. This is needed because copy_file
    // with default options throws if the target already exists.
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& entry : fs::directory_iterator(CHEYUAN_DEMO_DATA_DIR)) {
        fs::copy_file(entry.path(), dir / entry.path().filename());
    }
    // Opening in append mode adds one tab-separated row (kind, then name) after the copied demo
    // categories.
    std::ofstream(dir / "categories.tsv", std::ios::app) << kLoadKind << "\t压力测试\n";
    std::ofstream items(dir / "items-59.tsv");
    items << "kind\tcode\tname\tdetail\n";
    // This writes 1000 rows, numbered 1 to 1000, under kind kLoadKind, so a GetList range of 1 to
    // 100 is always fully populated.
    for (int i = 1; i <= 1000; ++i) {
        char code[8];
        // "%02d%04d" gives six characters plus the terminator, which fits the 8-byte buffer; for
        // example, kind 59 and i = 7 give the code "590007".
        std::snprintf(code, sizeof code, "%02d%04d", kLoadKind, i);
        items << kLoadKind << '\t' << code << "\t压力测试项目第" << i << "号（演示）\t说明：用于压力测试\n";
    }
    return dir;
}

using ServiceProcess = cheyuan::bench::DemoServiceProcess;

ServiceProcess& Service() {
    // As a function-local static, the service is started once, on first use, with data prepared
    // once, and all benchmarks in this binary share it until the program exits; C++ makes that
    // first initialisation thread-safe.
    static ServiceProcess service(CHEYUAN_DEMO_SERVICE, PrepareData());
    return service;
}

// Each alphabet character adds 6 bits to the buffer, and a byte is emitted whenever 8 or more bits
// are waiting. For example, "TWE=" gives T = 19 and W = 22: 12 bits are waiting, so (1238 >> 4) &
// 0xFF = 77, which is 'M'. E = 4 then makes 10 bits, and (79236 >> 2) & 0xFF = 97, which is 'a'.
// The '=' is skipped, so the result is "Ma".
std::string Base64Decode(const std::string& text) {
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char ch : text) {
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        // A NUL would match the alphabet's own terminator in strchr, so it is filtered first. Any
        // character not in the alphabet, such as padding or a line break, is skipped.
        const char* at = ch ? std::strchr(alphabet, ch) : nullptr;
        if (!at) continue;
        // High bits that shift out of the unsigned buffer wrap away harmlessly, because only the 8
        // bits above `bits` (always less than 8) are ever read.
        buffer = buffer << 6 | static_cast<unsigned>(at - alphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

// Counts non-overlapping "||" pairs. For example, "a||b||c" gives 2, "||||" gives 2 and "|||"
// gives 1.
std::size_t CountSeparators(const std::string& text) {
    std::size_t count = 0;
    for (std::size_t at = text.find("||"); at != std::string::npos; at = text.find("||", at + 2)) ++count;
    return count;
}

// This takes the lower nearest-rank element without interpolation. For example, 4000 latencies at
// p = 0.99 give index floor(0.99 × 3999) = 3959. nth_element reorders the caller's vector, and an
// empty vector gives 0.
double Percentile(std::vector<double>& values, double p) {
    if (values.empty()) return 0;
    auto at = values.begin() + static_cast<std::ptrdiff_t>(p * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

int ConnectLoopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// This loops over partial sends until every byte is out. MSG_NOSIGNAL turns a write to a socket
// the peer has closed into an error instead of a SIGPIPE that would end the benchmark; a return of
// 0 also counts as failure.
bool SendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Connections that send a request head one line at a time and never finish it. A
// connection the service ends (its head time is up) is replaced, so `count` stay open.
class SlowHeaderClients {
public:
    // All `count` connections are opened before the feeder starts. Any that fail stay at -1, which
    // RunLoad detects through open_count.
    SlowHeaderClients(int port, int count) : port_(port), fds_(static_cast<std::size_t>(count), -1) {
        for (auto& fd : fds_) fd = Open();
        feeder_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            // wait_for with a predicate returns true only once stop_ is set, which ends the loop.
            // Otherwise it times out after 500 ms and each connection gets one more header line.
            // The mutex is held during the sends, so open_count waits for a whole round.
            for (int line = 0; !stop_cv_.wait_for(lock, std::chrono::milliseconds(500), [this] { return stop_; });
                 ++line) {
                for (auto& fd : fds_) {
                    std::string text = "X-Slow-" + std::to_string(line) + ": a\r\n";
                    // A zero-timeout poll for POLLIN is nonzero once the service has written a
                    // reply or closed the connection (hang-up and error also show), and also when
                    // poll itself fails. A connection still waiting for its head reads as idle.
                    pollfd p{fd, POLLIN, 0};
                    bool ended = fd < 0 || poll(&p, 1, 0) != 0 || !SendAll(fd, text.data(), text.size());
                    if (ended) {
                        if (fd >= 0) close(fd);
                        // If the reconnect fails, fd stays -1 and is tried again on the next
                        // round.
                        fd = Open();
                        ++replaced_;
                    }
                }
            }
        });
    }
    // stop_ is set under the lock so the feeder's predicate sees it, and notify_all wakes the
    // feeder at once instead of after up to 500 ms. The join must come before the closes, because
    // the feeder uses the descriptors until it exits.
    ~SlowHeaderClients() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        stop_cv_.notify_all();
        feeder_.join();
        for (int fd : fds_) {
            if (fd >= 0) close(fd);
        }
    }
    int open_count() {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count_if(fds_.begin(), fds_.end(), [](int fd) { return fd >= 0; }));
    }

private:
    // Open sends only the request line and Host header, without the blank line that ends a head,
    // so the service keeps waiting for more header lines.
    int Open() {
        int fd = ConnectLoopback(port_);
        static const std::string start = std::string("POST ") + kSoapPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (fd >= 0 && !SendAll(fd, start.data(), start.size())) {
            close(fd);
            fd = -1;
        }
        return fd;
    }

    int port_;
    std::vector<int> fds_;
    std::mutex mutex_;
    std::condition_variable stop_cv_;
    bool stop_ = false;
    int replaced_ = 0;
    std::thread feeder_;
};

// Linux-only. A line such as "VmRSS:    12345 kB" matches as a prefix, and stol skips the spaces
// and stops at " kB", giving 12345. If the file or the field is missing, the result is -1.
long ProcStatusKb(pid_t pid, const char* field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    }
    return -1;
}

// Each iteration: kClients threads send kRequestsPerClient requests each, on one kept-alive
// connection per client. The iteration time is the wall time of the whole batch.
void RunLoad(benchmark::State& state, const std::string& operation, const std::string& params,
             std::size_t expected_separators, int slow_clients = 0) {
    // The first benchmark to call Service() starts the process here, so that start-up falls
    // outside every timed loop.
    int port = Service().port();
    if (port <= 0) {
        state.SkipWithError("the demo service did not start");
        return;
    }
    std::unique_ptr<SlowHeaderClients> slow;
    if (slow_clients > 0) {
        // The slow connections are opened before the load and stay open through every iteration,
        // competing with the 8 clients for the service.
        slow = std::make_unique<SlowHeaderClients>(port, slow_clients);
        if (slow->open_count() != slow_clients) {
            state.SkipWithError("could not open the slow connections");
            return;
        }
    }
    const std::string body = Envelope(operation, params);
    // The SOAPAction value is sent with its double quotes, as a SOAP 1.1 header.
    const std::string action = "\"urn:QuorWebServiceIntf-IQuorWebService#" + operation + "\"";
    std::vector<double> latencies_ms;
    std::mutex latencies_mutex;
    std::atomic<bool> failed{false};
    std::string failure;
    // requests and seconds are summed over all iterations to give one overall req_per_s.
    long long requests = 0;
    double seconds = 0;

    std::vector<std::unique_ptr<httplib::Client>> clients;
    for (int i = 0; i < kClients; ++i) {
        auto client = std::make_unique<httplib::Client>("127.0.0.1", port);
        // Keep-alive lets each client reuse a single connection for its 50 requests per iteration
        // and across iterations. The timeouts bound any request that hangs.
        client->set_keep_alive(true);
        client->set_tcp_nodelay(true);  // as libcurl does by default
        client->set_connection_timeout(5, 0);
        client->set_read_timeout(10, 0);
        client->set_write_timeout(10, 0);
        clients.push_back(std::move(client));
    }

    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (int c = 0; c < kClients; ++c) {
            // c is captured by value because the loop variable moves on, and each thread touches
            // only clients[c], so no httplib client is shared between threads.
            threads.emplace_back([&, c] {
                // Each thread collects latencies locally and merges them once under the mutex,
                // which keeps locking out of the timed requests.
                std::vector<double> mine;
                mine.reserve(kRequestsPerClient);
                httplib::Headers headers{{"SOAPAction", action}};
                // Once any thread fails, the other threads stop before their next request.
                for (int n = 0; n < kRequestsPerClient && !failed; ++n) {
                    auto t0 = std::chrono::steady_clock::now();
                    auto res = clients[c]->Post(kSoapPath, headers, body, "text/xml; charset=utf-8");
                    auto t1 = std::chrono::steady_clock::now();
                    // A request counts as good only with status 200 and a body containing a
                    // "<return" element.
                    bool ok = res && res->status == 200 && res->body.find("<return") != std::string::npos;
                    if (!ok) {
                        std::lock_guard lock(latencies_mutex);
                        // exchange lets only the first failing thread write `failure`, and the
                        // lock orders that write before the main thread reads it after join.
                        if (!failed.exchange(true)) {
                            failure = res ? "status " + std::to_string(res->status) : httplib::to_string(res.error());
                        }
                        // Returning here drops this thread's latencies, so a failed batch adds
                        // nothing to the percentiles.
                        return;
                    }
                    mine.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
                }
                std::lock_guard lock(latencies_mutex);
                latencies_ms.insert(latencies_ms.end(), mine.begin(), mine.end());
            });
        }
        for (auto& t : threads) t.join();
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // With UseManualTime, the reported time is the wall time of the whole 400-request batch,
        // including thread start and join.
        state.SetIterationTime(elapsed);
        seconds += elapsed;
        requests += static_cast<long long>(kClients) * kRequestsPerClient;
        if (failed) {
            state.SkipWithError(("request failed: " + failure).c_str());
            return;
        }
    }

    // One checked answer, so the figures are known to be for the intended reply size.
    if (expected_separators > 0) {
        // One more request runs outside the timing. The text between the xsd:string tag and
        // </return> is Base64-decoded, and its "||" count must equal expected_separators: the
        // GetList benchmarks pass 101 for the range 1 to 100, and GetCount passes 0, which skips
        // this check.
        auto res = clients[0]->Post(kSoapPath, {{"SOAPAction", action}}, body, "text/xml; charset=utf-8");
        const std::string open = "xsd:string\">";
        auto begin = res ? res->body.find(open) : std::string::npos;
        auto end = res ? res->body.find("</return>") : std::string::npos;
        if (begin == std::string::npos || end == std::string::npos ||
            CountSeparators(Base64Decode(res->body.substr(begin + open.size(), end - begin - open.size()))) !=
                expected_separators) {
            state.SkipWithError("the list reply does not hold the expected records");
            return;
        }
        // reply_bytes is the size of the whole SOAP reply body, not of the decoded list.
        state.counters["reply_bytes"] = static_cast<double>(res->body.size());
    }
    // For example, 10 iterations of 400 requests each taking 0.2 s give 4000 / 2.0 s = 2000
    // requests per second.
    state.counters["req_per_s"] = seconds > 0 ? static_cast<double>(requests) / seconds : 0;
    // The percentiles pool the latencies of every iteration; their reordering by Percentile is
    // harmless because the vector is not used afterwards.
    state.counters["p50_ms"] = Percentile(latencies_ms, 0.5);
    state.counters["p90_ms"] = Percentile(latencies_ms, 0.9);
    state.counters["p99_ms"] = Percentile(latencies_ms, 0.99);
    state.counters["clients"] = kClients;
    // slow_open is counted after the load, so it includes connections the feeder has already
    // replaced.
    if (slow) state.counters["slow_open"] = slow->open_count();
}

void BM_GetList100_8Clients(benchmark::State& state) {
    RunLoad(state, "ws_quor_GetList",
            IntParam("iKindBH", kLoadKind) + IntParam("iBegin", 1) + IntParam("iEnd", 100), 101);
}

void BM_GetList100_8Clients_100SlowHeaders(benchmark::State& state) {
    RunLoad(state, "ws_quor_GetList",
            IntParam("iKindBH", kLoadKind) + IntParam("iBegin", 1) + IntParam("iEnd", 100), 101, 100);
}

void BM_GetCount_8Clients(benchmark::State& state) {
    // Kind 11 is taken from the unmodified demo data, not from the added category.
    RunLoad(state, "ws_quor_GetCount", IntParam("iKindBH", 11), 0);
}

// Requests shaped to cost the XML parser dear, one at a time: arg 0 is 95,000 attributes on
// one element (refused by the shape check), arg 1 the costliest shape the limits let
// through in about 1 MB: thousands of elements with 60 distinct attributes each; arg 2 a
// plain 1 MB request of small elements, for comparison.
void BM_CostlyXml(benchmark::State& state) {
    int port = Service().port();
    if (port <= 0) {
        state.SkipWithError("the demo service did not start");
        return;
    }
    // The three arguments give these shapes: for arg 0, attributes a0 to a17317 in hex (95,000 of
    // them) on one empty element; for arg 1, copies of one 60-attribute element kept just under
    // 1,000,000 bytes; for arg 2, 213-byte text elements added until at least 1,000,000 bytes.
    std::string extra;
    if (state.range(0) == 0) {
        for (int i = 0; i < 95000; ++i) {
            char attribute[24];
            // The longest attribute, " a17317=\"\"", is 10 characters, well within the 24-byte
            // buffer.
            std::snprintf(attribute, sizeof attribute, " a%x=\"\"", i);
            extra += attribute;
        }
        extra = "<h" + extra + "/>";
    } else if (state.range(0) == 2) {
        while (extra.size() < 1000 * 1000) extra += "<h a=\"1\">" + std::string(200, 't') + "</h>";
    } else {
        std::string element = "<h";
        for (int i = 0; i < 60; ++i) element += " a" + std::to_string(i) + "=\"1\"";
        element += "/>";
        while (extra.size() + element.size() < 1000 * 1000) extra += element;
    }
    std::string body = Envelope("ws_quor_GetCount", IntParam("iKindBH", 11));
    // Replacing zero characters at the Body tag inserts a SOAP Header in front of it. The
    // operation itself stays a plain GetCount, so only the parser's work grows.
    body.replace(body.find("<SOAP-ENV:Body>"), 0, "<SOAP-ENV:Header>" + extra + "</SOAP-ENV:Header>");
    httplib::Client client("127.0.0.1", port);
    // The read timeout is raised to 60 s because parsing these shapes may take far longer than an
    // ordinary request.
    client.set_read_timeout(60, 0);
    int status = 0;
    for (auto _ : state) {
        // These requests carry no SOAPAction header. Only the last iteration's status is kept and
        // checked afterwards.
        auto res = client.Post(kSoapPath, body, "text/xml; charset=utf-8");
        status = res ? res->status : -1;
    }
    // Arg 0 must be answered with 500 (refused), while args 1 and 2 must be answered normally with
    // 200.
    if (status != (state.range(0) == 0 ? 500 : 200)) {
        state.SkipWithError(("unexpected status " + std::to_string(status)).c_str());
        return;
    }
    state.counters["request_kb"] = static_cast<double>(body.size()) / 1024;
}

// One client streams a 512 MiB chunked body in 64 KiB chunks until the service answers.
// Reports the service's resident memory when idle and its peak during the attempt.
void BM_ChunkedBody512MiB_PeakRss(benchmark::State& state) {
    ServiceProcess& service = Service();
    if (service.port() <= 0) {
        state.SkipWithError("the demo service did not start");
        return;
    }
    // 512 << 20 is 536,870,912 bytes, counted as bytes on the wire, chunk framing included.
    const std::size_t total = 512u << 20;
    std::string chunk = "10000\r\n" + std::string(65536, 'x') + "\r\n";
    double idle_kb = 0, peak_kb = 0, sent_mib = 0;
    bool refused = false;
    for (auto _ : state) {
        // Start the peak count afresh, so earlier work does not show.
        std::ofstream(("/proc/" + std::to_string(service.pid()) + "/clear_refs").c_str()) << "5";
        // The idle resident size is read before the connection opens. Together with the peak reset
        // just above, this brackets the memory the request costs.
        idle_kb = static_cast<double>(ProcStatusKb(service.pid(), "VmRSS:"));
        int fd = ConnectLoopback(service.port());
        std::string head = std::string("POST ") + kSoapPath +
                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\n";
        std::size_t sent = 0;
        if (fd >= 0 && SendAll(fd, head.data(), head.size())) {
            while (sent < total) {
                pollfd p{fd, POLLIN | POLLOUT, 0};
                // Sending stops when the service has something to read or has hung up or failed
                // (it answered or closed), or when 10 s pass with no readiness.
                if (poll(&p, 1, 10000) <= 0 || (p.revents & (POLLIN | POLLERR | POLLHUP))) break;
                // MSG_DONTWAIT makes a full socket buffer return an error instead of blocking, and
                // any error or zero result ends the stream.
                ssize_t n = send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            // The recv reads at most 511 bytes into a zeroed buffer, so strstr always meets a
            // terminator; the refusal text must therefore arrive within that first read.
            char reply[512] = {};
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 10000) > 0) {
                ssize_t n = recv(fd, reply, sizeof reply - 1, 0);
                refused = n > 0 && std::strstr(reply, "request body exceeds") != nullptr;
            }
        }
        if (fd >= 0) close(fd);
        // VmHWM is the peak resident size since the reset at the top of this iteration, read after
        // the connection closes.
        peak_kb = static_cast<double>(ProcStatusKb(service.pid(), "VmHWM:"));
        sent_mib = static_cast<double>(sent) / (1 << 20);
    }
    // `refused` reflects only the last iteration; with Iterations(1), that is the only one.
    if (!refused) {
        state.SkipWithError("the service did not refuse the body");
        return;
    }
    state.counters["idle_rss_mb"] = idle_kb / 1024;
    state.counters["peak_rss_mb"] = peak_kb / 1024;
    // peak_above_idle_mb isolates what the unfinished chunked body cost the service.
    state.counters["peak_above_idle_mb"] = (peak_kb - idle_kb) / 1024;
    state.counters["client_sent_mib"] = sent_mib;
}

}  // namespace

// Each load benchmark runs exactly 10 batches, timed by SetIterationTime in RunLoad.
BENCHMARK(BM_GetList100_8Clients)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetList100_8Clients_100SlowHeaders)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetCount_8Clients)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// Each Arg becomes state.range(0) in BM_CostlyXml, and each shape is posted 5 times.
BENCHMARK(BM_CostlyXml)->Arg(0)->Arg(1)->Arg(2)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChunkedBody512MiB_PeakRss)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
