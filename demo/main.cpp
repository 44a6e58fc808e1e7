// cheyuan-demo-service: a demo knowledge-base SOAP service with demonstration data (not
// medical advice), so the client can run without the real service.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <string>
#include <thread>

#include <httplib.h>
#include <libxml/parser.h>

#include "cheyuan_version.h"
#include "demo_service.h"

namespace {

constexpr const char* kUsage =
    "usage: cheyuan-demo-service [--listen HOST:PORT] [--data DIR] [--version]\n"
    "  --listen HOST:PORT  address to listen on (default 127.0.0.1:8080; port 0 picks a free one)\n"
    "  --data DIR          folder of the seed files (default %s)\n"
    "  --version           the program's version\n"
    "Serves demonstration data, not medical advice.\n";

// Installed, the seed files lie in the package's data folder beside bin/; run from a build
// tree, they are read from the source tree.
std::filesystem::path DefaultDataDir() {
    std::error_code ec;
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
    std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    std::string digits = text.substr(colon + 1);
    if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    port = std::stoi(digits);
    return port <= 65535;
}

}  // namespace

int main(int argc, char** argv) {
    std::string listen = "127.0.0.1:8080";
    std::filesystem::path data_dir = DefaultDataDir();
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--listen" && i + 1 < argc) {
            listen = argv[++i];
        } else if (arg == "--data" && i + 1 < argc) {
            data_dir = argv[++i];
        } else if (arg == "--version") {
            std::cout << "cheyuan-demo-service " CHEYUAN_VERSION "\n";
            return 0;
        } else if (arg == "--help" || arg == "-h") {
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
    if (!SplitHostPort(listen, host, port)) {
        std::cerr << "cheyuan-demo-service: --listen wants HOST:PORT, got " << listen << "\n";
        return 2;
    }

    xmlInitParser();
    xmlSetExternalEntityLoader(NoExternalEntities);

    std::unique_ptr<cheyuan::demo::KnowledgeBase> kb;
    try {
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
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    httplib::Server server;
    // Keep-alive connections each hold a worker, so leave room for many clients at once.
    server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    server.set_read_timeout(30, 0);
    server.set_keep_alive_max_count(1000);
    // Replies go out in several writes; without TCP_NODELAY a keep-alive client waits on
    // Nagle and delayed ACK for about 40 ms per call. Accepted sockets inherit the option.
    server.set_socket_options([](int sock) {
        int on = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    });

    std::string display_host = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    int bound = port;
    if (port == 0) {
        bound = server.bind_to_any_port(host);
        if (bound < 0) bound = 0;
    } else if (!server.bind_to_port(host, port)) {
        bound = 0;
    }
    if (bound <= 0) {
        std::cerr << "cheyuan-demo-service: cannot listen on " << listen << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    cheyuan::demo::InstallRoutes(server, *kb, display_host + ":" + std::to_string(bound));

    std::thread stopper([&server, stop_signals] {
        int signal_number = 0;
        sigwait(&stop_signals, &signal_number);
        server.stop();
    });
    std::cout << "listening on http://" << display_host << ":" << bound << std::endl;
    bool ok = server.listen_after_bind();
    if (stopper.joinable()) {
        // Wake the waiter when the server ended on its own.
        pthread_kill(stopper.native_handle(), SIGTERM);
        stopper.join();
    }
    return ok ? 0 : 1;
}
