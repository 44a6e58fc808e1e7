#pragma once
// The demo service's front door. One thread owns every connection while a request
// arrives: it caps connections in total and per client address, limits the request head
// (bytes, lines, time) and the body (bytes while it arrives, chunked or not, and time), and
// hands only complete requests to a small pool of workers, where cpp-httplib routes them and
// renders the reply, which the same thread then sends. A slow, idle or non-reading client
// therefore never holds a worker, and no request is buffered past its limit.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace httplib {
class Server;
}

namespace cheyuan::demo {

struct FrontLimits {
    std::size_t max_connections = 1024;
    std::size_t max_connections_per_client = 256;
    std::size_t max_head_bytes = 16 * 1024;   // request line and headers (and chunk trailers)
    std::size_t max_header_lines = 100;
    std::size_t max_body_bytes = 1024 * 1024;
    // Bytes held for requests not yet answered, all connections together.
    std::size_t max_buffered_bytes = 64 * 1024 * 1024;
    std::chrono::milliseconds head_timeout{10000};  // from ready-for-a-request to the end of the head
    std::chrono::milliseconds body_timeout{30000};  // from the end of the head to the end of the body
    std::chrono::milliseconds write_timeout{10000};  // for the whole reply to be taken
    std::size_t workers = 8;
    std::size_t keep_alive_max_requests = 1000;
};

class HttpFront {
public:
    // `router` answers complete requests (its routes and error handler are used; its own
    // listening is not). `listen_fd` is a bound, listening socket, taken over.
    HttpFront(httplib::Server& router, int listen_fd, FrontLimits limits = {});
    ~HttpFront();
    HttpFront(const HttpFront&) = delete;
    HttpFront& operator=(const HttpFront&) = delete;

    // Serves until Stop(); false when the event loop could not start.
    bool Run();
    // Safe from any thread, also before Run().
    void Stop();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// A listening TCP socket on host:port (port 0 picks a free one). Returns the descriptor and
// sets `bound_port`, or -1 with errno set.
int ListenOn(const std::string& host, int port, int& bound_port);

}  // namespace cheyuan::demo
