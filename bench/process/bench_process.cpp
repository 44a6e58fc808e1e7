// Whole processes against one loopback server: cheyuan-cli beside `curl -s -o /dev/null`
// posting the same request bytes, wall time (median of several runs) and the child's peak
// resident size (as /usr/bin/time reports it).
//
//   bench_process [runs]      (default 7 runs per case, after one warm-up run)
//
// Cases: ws_quor_GetCount; a 10 MB picture (--out /dev/null); a 50 MB picture as one
// Base64 line and as CR LF broken lines; a reply whose result element carries 160,000
// attributes and an endless chunked reply (the client must fail fast, the latter at the
// 128 MiB reply limit); --help alone.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "service/operation.h"
#include "service/soap_writer.h"
#include "tests/support/loopback_server.h"

// environ is declared here and passed to posix_spawn, so the timed child inherits this process's
// environment.
extern char** environ;

namespace {

using cheyuan::testing::Connection;
using cheyuan::testing::LoopbackServer;
using cheyuan::testing::RecordedRequest;

const char* kPath = "/webserviceQUOR2/QUOR2.dll/soap/IQuorWebService";

// This is standard Base64. For example, "Man" encodes to "TWFu"; one leftover byte gives two
// characters plus "==", and two give three characters plus "=". With crlfLines, a CR LF follows
// every 19 groups, which is 76 characters from 57 input bytes; the reserve counts one CR LF per 57
// bytes.
std::string Base64(const std::string& bytes, bool crlfLines) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve(bytes.size() / 3 * 4 + bytes.size() / 57 * 2 + 8);
    std::size_t i = 0, groups = 0;
    // i + 2 < size guarantees three whole bytes per group, and the tail is left to the two
    // branches below.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        out += a[v >> 18], out += a[(v >> 12) & 63], out += a[(v >> 6) & 63], out += a[v & 63];
        if (crlfLines && ++groups % 19 == 0) out += "\r\n";
    }
    if (i + 1 == bytes.size()) {
        const unsigned v = (unsigned char)bytes[i] << 16;
        out += a[v >> 18], out += a[(v >> 12) & 63], out += "==";
    } else if (i + 2 == bytes.size()) {
        const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
        out += a[v >> 18], out += a[(v >> 12) & 63], out += a[(v >> 6) & 63], out += '=';
    }
    return out;
}

std::string Picture(std::size_t size) {
    std::string p(size, '\0');
    // The fixed seed makes every run, and every process, serve the same picture bytes.
    std::mt19937_64 rng(7);
    for (auto& b : p) b = static_cast<char>(rng());
    p[0] = '\xFF', p[1] = '\xD8';
    return p;
}

// The reply is a complete HTTP/1.1 response with Content-Length, so a client knows where the body
// ends without chunking.
std::string Whole(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// status holds the exit status passed on by time, or -1 when the spawn fails or the child does not
// exit normally.
struct Outcome {
    double ms = 0;
    double cpuMs = 0;  // user + system, 10 ms resolution
    long maxRssKb = 0;
    int status = 0;
};

// Runs argv under /usr/bin/time, which reports the peak resident size of its own child:
// the figure is the client's alone, not inherited from this (large) process. The child
// is spawned without copying this process's page tables (posix_spawn).
Outcome RunOnce(const std::vector<std::string>& argv, bool showErrors) {
    // The format "%M %U %S" makes time write the peak resident kilobytes and the user and system
    // seconds to this per-process file.
    const std::string rssFile = "/tmp/cheyuan_bench_rss_" + std::to_string(::getpid());
    std::vector<std::string> all = {"/usr/bin/time", "-f", "%M %U %S", "-o", rssFile};
    all.insert(all.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    for (const auto& a : all) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output always goes to /dev/null, so writing a reply to the terminal never counts
    // toward the time. Standard error is silenced except on the warm-up run.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (!showErrors) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The clock starts before the spawn, so the wall time includes process creation and time's own
    // start-up, the same for the CLI and for curl.
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    Outcome o;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        o.status = -1;
        return o;
    }
    // The status checked is time's own, which carries the command's exit status.
    int status = 0;
    ::waitpid(pid, &status, 0);
    o.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (FILE* f = std::fopen(rssFile.c_str(), "r")) {
        // A failing command makes time write "Command exited with non-zero status N" first.
        char line[256];
        // Every line is read, and only a line that parses as three numbers is kept. A leading
        // "Command exited…" line fails at %ld and is skipped.
        while (std::fgets(line, sizeof line, f)) {
            long kb = 0;
            double user = 0, system = 0;
            if (std::sscanf(line, "%ld %lf %lf", &kb, &user, &system) == 3) {
                o.maxRssKb = kb;
                o.cpuMs = (user + system) * 1000.0;
            }
        }
        std::fclose(f);
    }
    ::unlink(rssFile.c_str());
    return o;
}

struct Summary {
    double medianMs = 0;
    double medianCpuMs = 0;
    long maxRssKb = 0;
    int status = 0;
};

// The runs value must be at least 1, or the sort leaves nothing to index. The median is the
// element at size/2, for example index 3 of 7, or the upper middle of an even count. The peak
// resident size is the largest over all runs, and status comes from the last run.
Summary Measure(const std::vector<std::string>& argv, int runs) {
    RunOnce(argv, true);  // warm-up: page cache, the server's first reply; shows any failure
    std::vector<double> times, cpu;
    Summary s;
    for (int i = 0; i < runs; ++i) {
        const Outcome o = RunOnce(argv, false);
        times.push_back(o.ms);
        cpu.push_back(o.cpuMs);
        s.maxRssKb = std::max(s.maxRssKb, o.maxRssKb);
        s.status = o.status;
    }
    std::sort(times.begin(), times.end());
    std::sort(cpu.begin(), cpu.end());
    s.medianMs = times[times.size() / 2];
    s.medianCpuMs = cpu[cpu.size() / 2];
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    // atoi turns a non-numeric argument into 0, which max raises to 1.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const std::string cli = CHEYUAN_CLI_PATH;
    const std::string curl = "/usr/bin/curl";

    // Replies by the code the request carries (pictures) or by operation.
    std::map<std::string, std::string> replies;
    // All replies are built once before the server starts, so the handler only copies bytes. 10u
    // << 20 is 10,485,760 bytes, which Base64 grows to 13,981,016 characters.
    replies["count"] = Whole(cheyuan::testing::SoapReturnEnvelope("ws_quor_GetCount", "42"));
    replies["pic10"] = Whole(cheyuan::testing::SoapReturnEnvelope("ws_quor_GetDrugPicture", Base64(Picture(10u << 20), false)));
    replies["pic50"] = Whole(cheyuan::testing::SoapReturnEnvelope("ws_quor_GetDrugPicture", Base64(Picture(50u << 20), false)));
    replies["pic50crlf"] =
        Whole(cheyuan::testing::SoapReturnEnvelope("ws_quor_GetDrugPicture", Base64(Picture(50u << 20), true)));
    {
        // The result element gets 160,000 attributes, a0 to a159999, in an otherwise ordinary
        // GetList response.
        std::string bomb =
            "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
            "<SOAP-ENV:Body><NS1:ws_quor_GetListResponse xmlns:NS1=\"urn:x\"><return";
        for (int i = 0; i < 160000; ++i) bomb += " a" + std::to_string(i) + "=\"1\"";
        bomb += ">x</return></NS1:ws_quor_GetListResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
        replies["attrs"] = Whole(bomb);
    }
    std::fprintf(stderr, "reply sizes: 10 MB picture %zu, 50 MB %zu / %zu (CR LF), 160k attributes %zu bytes\n",
                 replies["pic10"].size(), replies["pic50"].size(), replies["pic50crlf"].size(), replies["attrs"].size());

    LoopbackServer server([&](const RecordedRequest& req, Connection& c) {
        // Request arguments arrive as element text, so matching ">endless<" with both delimiters
        // finds only the exact code.
        if (req.body.find(">endless<") != std::string::npos) {
            // Chunks of text until the client goes away.
            c.sendHead(200, "OK", {{"Content-Type", "text/xml"}, {"Transfer-Encoding", "chunked"}});
            const std::string head = cheyuan::testing::SoapReturnEnvelope("ws_quor_GetDrugPicture", "");
            // The envelope is cut before </return>, so the element never closes. 256 KiB chunks
            // then follow until writeChunk fails, which happens once the client has gone.
            if (!c.writeChunk(head.substr(0, head.find("</return>")))) return;
            const std::string piece(256 * 1024, 'Q');
            while (c.writeChunk(piece)) {
            }
            return;
        }
        const std::string op = cheyuan::testing::OperationFromSoapAction(req);
        // Any GetList, whatever its range, gets the attribute reply. Other operations fall through
        // to the picture codes below, where the > and < delimiters keep "pic50" from matching
        // "pic50crlf".
        std::string key = op == "ws_quor_GetCount" ? "count" : op == "ws_quor_GetList" ? "attrs" : "";
        for (const char* code : {"pic50crlf", "pic50", "pic10"})
            if (key.empty() && req.body.find(std::string(">") + code + "<") != std::string::npos) key = code;
        auto it = replies.find(key);
        if (it == replies.end()) {
            c.reply(404, "Not Found", {}, "");
        } else {
            c.write(it->second);
        }
        // The connection closes after every reply, so each spawned process pays for its own
        // connection setup, the same for the CLI and curl.
        c.close();
    });
    const std::string url = server.url(kPath);

    std::vector<std::string> requestFiles;
    // The body comes from the same WriteRequest the CLI uses, so curl posts identical request
    // bytes. FindOperation's result is dereferenced unchecked, so opName must name a known
    // operation. Files are numbered by how many already exist.
    auto requestFile = [&](const char* opName, const std::vector<cheyuan::ArgValue>& args) {
        const cheyuan::OperationInfo* op = cheyuan::FindOperation(opName);
        const std::string body = cheyuan::WriteRequest(*op, args);
        const std::string path = "/tmp/cheyuan_bench_request_" + std::to_string(::getpid()) + "_" +
                                 std::to_string(requestFiles.size());
        requestFiles.push_back(path);
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(body.data(), 1, body.size(), f);
        std::fclose(f);
        return path;
    };
    // -s silences curl's progress output and -o /dev/null discards the body, matching the CLI's
    // --out /dev/null.
    auto curlArgs = [&](const char* opName, const std::string& file) {
        return std::vector<std::string>{curl, "-s", "-o", "/dev/null", "-H", "Content-Type: text/xml",
                                        "-H", std::string("SOAPAction: \"urn:QuorWebServiceIntf-IQuorWebService#") + opName + "\"",
                                        "--data-binary", "@" + file, url};
    };

    // An empty reference means the case has no curl counterpart and prints only the CLI columns.
    struct Case {
        std::string name;
        std::vector<std::string> client, reference;
        int runs;
    };
    std::vector<Case> cases;
    cases.push_back({"cheyuan-cli --help", {cli, "--help"}, {}, runs});
    cases.push_back({"ws_quor_GetCount", {cli, "--address", url, "ws_quor_GetCount", "11"},
                     curlArgs("ws_quor_GetCount", requestFile("ws_quor_GetCount", {std::int32_t{11}})), runs});
    for (const char* code : {"pic10", "pic50", "pic50crlf"}) {
        // The 50 MB cases use max(3, runs / 2) runs, which is 3 at the default of 7.
        cases.push_back({std::string("ws_quor_GetDrugPicture ") + code,
                         {cli, "--address", url, "--out", "/dev/null", "ws_quor_GetDrugPicture", code},
                         curlArgs("ws_quor_GetDrugPicture", requestFile("ws_quor_GetDrugPicture", {std::string(code)})),
                         std::string(code) == "pic10" ? runs : std::max(3, runs / 2)});
    }
    // Both failing cases also have no curl reference; their exit column shows whether the CLI
    // stopped with an error.
    cases.push_back({"endless chunked reply (must fail)",
                     {cli, "--address", url, "--out", "/dev/null", "ws_quor_GetDrugPicture", "endless"}, {},
                     std::max(3, runs / 2)});
    cases.push_back({"160,000 attributes (must fail)", {cli, "--address", url, "ws_quor_GetList", "1", "1", "2"},
                     {}, std::max(3, runs / 2)});

    // Wall time is what a user waits; CPU time (user + system) is steadier on a busy machine.
    std::printf("%-36s %9s %8s %8s %5s %9s %8s %8s %7s %7s\n", "case", "cli ms", "cli cpu", "cli MB", "exit",
                "curl ms", "curl cpu", "curl MB", "ratio", "cpu x");
    for (const Case& c : cases) {
        const Summary mine = Measure(c.client, c.runs);
        if (c.reference.empty()) {
            std::printf("%-36s %9.1f %8.0f %8.1f %5d\n", c.name.c_str(), mine.medianMs, mine.medianCpuMs,
                        mine.maxRssKb / 1024.0, mine.status);
        } else {
            const Summary ref = Measure(c.reference, c.runs);
            // The ratio is the CLI median over the curl median; for example, 30 ms against 20 ms
            // prints 1.50. The CPU ratio prints 0 when curl's median CPU rounds to 0 at time's 10
            // ms resolution.
            std::printf("%-36s %9.1f %8.0f %8.1f %5d %9.1f %8.0f %8.1f %7.2f %7.2f\n", c.name.c_str(),
                        mine.medianMs, mine.medianCpuMs, mine.maxRssKb / 1024.0, mine.status, ref.medianMs,
                        ref.medianCpuMs, ref.maxRssKb / 1024.0, mine.medianMs / ref.medianMs,
                        ref.medianCpuMs > 0 ? mine.medianCpuMs / ref.medianCpuMs : 0.0);
        }
        // Flushing after each row lets results appear as each case finishes.
        std::fflush(stdout);
    }
    // Only the request files are removed here, while each run's time output file is unlinked in
    // RunOnce.
    for (const std::string& f : requestFiles) ::unlink(f.c_str());
    return 0;
}
