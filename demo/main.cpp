// cheyuan-demo-service: a demo knowledge-base SOAP service with demonstration data (not
// medical advice), so the client can run without the real service.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <pthread.h>
#include <sys/resource.h>
#include <string>
#include <thread>

#include <httplib.h>
#include <libxml/parser.h>

#include "cheyuan_version.h"
#include "demo_service.h"
#include "http_front.h"

namespace {

// The %s is filled with the data folder by PrintUsage.
constexpr const char* kUsage =
    "usage: cheyuan-demo-service [--listen HOST:PORT] [--data DIR] [--max-connections N]\n"
    "                            [--max-connections-per-client N] [--version]\n"
    "  --listen HOST:PORT  address to listen on (default 127.0.0.1:8080; port 0 picks a free one)\n"
    "  --data DIR          folder of the seed files (default %s)\n"
    "  --max-connections N             connections served at once; more get 503 (default 1024)\n"
    "  --max-connections-per-client N  the same per client address (default 256)\n"
    "  --version           the program's version\n"
    "Serves demonstration data, not medical advice.\n";

// Installed, the seed files lie in the package's data folder beside bin/; run from a build
// tree, they are read from the source tree.
std::filesystem::path DefaultDataDir() {
    std::error_code ec;
    // For an executable at /opt/app/bin/cheyuan-demo-service this checks
    // /opt/app/share/cheyuan/demo-data; when the link cannot be read or that folder is missing,
    // the build-time path is used.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const std::filesystem::path installed = exe.parent_path().parent_path() / "share/cheyuan/demo-data";
        if (std::filesystem::is_directory(installed, ec)) return installed;
    }
    return CHEYUAN_DEMO_DATA_DIR;
}

void PrintUsage(std::FILE* to, const std::filesystem::path& dataDir) {
    std::fprintf(to, kUsage, dataDir.c_str());
}

// External entities are never loaded, whatever a request asks for.
xmlParserInputPtr NoExternalEntities(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

bool SplitHostPort(const std::string& text, std::string& host, int& port) {
    // Splitting at the last colon keeps IPv6 hosts whole: "[::1]:8080" gives host "::1" and port
    // 8080. An empty host or empty port is rejected.
    std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    std::string digits = text.substr(colon + 1);
    // At most five digits keeps stoi in range; "99999" then fails the 65535 check below.
    if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    port = std::stoi(digits);
    return port <= 65535;
}

bool ParseCount(const std::string& text, std::size_t& value) {
    // Six digits at most (999999) keeps stoul from overflowing; zero is rejected as not positive.
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::stoul(text);
    return value > 0;
}

// Every connection is a descriptor: allow as many as the system lets this process have.
void RaiseDescriptorLimit() {
    rlimit limit{};
    // Raises the soft limit to the hard limit; a failure is ignored and the old limit stays.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string listen = "127.0.0.1:8080";
    std::filesystem::path data_dir = DefaultDataDir();
    cheyuan::demo::FrontLimits limits;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // An option that needs a value but is last on the line falls through to the
        // unknown-argument branch.
        if (arg == "--listen" && i + 1 < argc) {
            listen = argv[++i];
        } else if (arg == "--data" && i + 1 < argc) {
            data_dir = argv[++i];
        } else if ((arg == "--max-connections" || arg == "--max-connections-per-client") && i + 1 < argc) {
            std::size_t& target = arg == "--max-connections" ? limits.max_connections : limits.max_connections_per_client;
            if (!ParseCount(argv[++i], target)) {
                std::cerr << "cheyuan-demo-service: " << arg << " wants a positive number, got " << argv[i] << "\n";
                return 2;
            }
        } else if (arg == "--version") {
            std::cout << "cheyuan-demo-service " CHEYUAN_VERSION "\n";
            return 0;
        } else if (arg == "--help" || arg == "-h") {
            // Shows the data folder as set so far, including an earlier --data; the error path
            // below shows the default.
            PrintUsage(stdout, data_dir);
            return 0;
        } else {
            std::cerr << "cheyuan-demo-service: unknown argument " << arg << "\n" << std::flush;
            PrintUsage(stderr, DefaultDataDir());
            return 2;
        }
    }
    std::string host;
    int port = 0;
    // Parsed after all arguments, so the last --listen given wins.
    if (!SplitHostPort(listen, host, port)) {
        std::cerr << "cheyuan-demo-service: --listen wants HOST:PORT, got " << listen << "\n";
        return 2;
    }

    xmlInitParser();
    // Set process-wide before any request thread parses XML.
    xmlSetExternalEntityLoader(NoExternalEntities);

    std::unique_ptr<cheyuan::demo::KnowledgeBase> kb;
    try {
        // The knowledge base is built before the socket opens, so bad seed data ends the program
        // with status 1 without listening.
        kb = cheyuan::demo::KnowledgeBase::Load(data_dir);
    } catch (const std::exception& e) {
        std::cerr << "cheyuan-demo-service: cannot build the knowledge base: " << e.what() << "\n";
        return 1;
    }

    // Signals go to one waiting thread, which stops the server cleanly.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // Blocked here, before any other thread exists, so every thread inherits the mask and sigwait
    // in the stopper is the only receiver.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // Writing to a closed connection then returns an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    RaiseDescriptorLimit();
    // IPv6 hosts are bracketed for URLs, e.g. "::1" becomes "[::1]".
    std::string display_host = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    int bound = 0;
    // With port 0 the system picks the port, and bound reports it for the printed URL and the
    // routes.
    int listen_fd = cheyuan::demo::ListenOn(host, port, bound);
    if (listen_fd < 0) {
        std::cerr << "cheyuan-demo-service: cannot listen on " << listen << ": " << std::strerror(errno) << "\n";
        return 1;
    }

    // The router only answers complete requests; the front reads them under limits.
    httplib::Server router;
    // The limit is in milliseconds but the router takes whole seconds: 10000 ms gives 10.
    router.set_keep_alive_timeout(limits.head_timeout.count() / 1000);
    router.set_keep_alive_max_count(limits.keep_alive_max_requests);
    cheyuan::demo::InstallRoutes(router, *kb, display_host + ":" + std::to_string(bound));
    cheyuan::demo::HttpFront front(router, listen_fd, limits);

    // The signal set is captured by value, so the thread has its own copy.
    std::thread stopper([&front, stop_signals] {
        int signal_number = 0;
        sigwait(&stop_signals, &signal_number);
        front.Stop();
    });
    std::cout << "listening on http://" << display_host << ":" << bound << std::endl;
    bool ok = front.Run();
    if (stopper.joinable()) {
        // Wake the waiter when the server ended on its own.
        pthread_kill(stopper.native_handle(), SIGTERM);
        stopper.join();
    }
    return ok ? 0 : 1;
}
