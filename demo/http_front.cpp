/*
 * Runs a single-threaded epoll loop that accepts connections, reads each HTTP/1.1 request fully
 * into memory under size, count and time limits, and queues it for a pool of worker threads.
 * Workers run each request through cpp-httplib's router over an in-memory stream and return the
 * reply through the shared done list, then wake the loop through an eventfd. Each Connection moves
 * from Head to Body to Busy to Replying and, on keep-alive, back to Head; a request the front
 * refuses itself goes to Draining instead. Only the loop touches connections, counters and epoll
 * registrations, while the mutex guards jobs, done and workers_stop. A scan every 200 ms closes or
 * times out connections that are past their deadline.
 */
#include "http_front.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "soap.h"

namespace cheyuan::demo {
namespace {

using Clock = std::chrono::steady_clock;

// A refused connection may still be sending; reading (and dropping) a little longer lets
// the client see the refusal instead of a reset.
constexpr auto kDrainTime = std::chrono::milliseconds(1000);
// A draining connection that sends more than this is closed at once, without waiting for its
// deadline.
constexpr std::size_t kDrainBytes = 1024 * 1024;
// Once this many connections are draining, further refusals get no drain period and are closed by
// the next expiry scan.
constexpr std::size_t kMaxDraining = 4096;
// The longest chunk-size line accepted, extensions included; it also bounds how far an
// unterminated size line may grow before it is refused.
constexpr std::size_t kMaxChunkLine = 1024;
// After a request larger than this, the worker returns freed heap pages to the system.
constexpr std::size_t kTrimAfterBytes = 256 * 1024;
constexpr std::size_t kReadPerTurn = 256 * 1024;  // per connection per wake-up, so one client cannot hog the loop

// Reaches cpp-httplib's per-request processing, which reads a request from any Stream.
class RouterAccess : public httplib::Server {
public:
    // Derives from httplib::Server only to reach the protected process_request through a member
    // pointer, passing an empty per-request setup hook. Work uses the result and `closed` to
    // decide whether the connection stays open.
    static bool Process(httplib::Server& server, httplib::Stream& stream, bool close_connection, bool& closed) {
        static const std::function<void(httplib::Request&)> no_setup;
        return (server.*(&RouterAccess::process_request))(stream, close_connection, closed, no_setup);
    }
};

// A complete request held in memory; the reply is gathered in memory too, and the front
// sends it, so a client that reads slowly never holds a worker.
class RequestStream : public httplib::Stream {
public:
    // Holds references to the request and the reply, so both must outlive the stream; Work keeps
    // them as locals for the stream's whole life.
    RequestStream(int fd, const std::string& request, std::string& reply, const std::string& ip, int port)
        : fd_(fd), request_(request), reply_(reply), ip_(ip), port_(port) {}

    // Stays readable until every request byte has been handed out; after that the router sees the
    // end of input.
    bool is_readable() const override { return offset_ < request_.size(); }
    bool is_writable() const override { return true; }
    // Copies the next slice of the request; once the request is exhausted it returns 0.
    ssize_t read(char* ptr, size_t size) override {
        size_t n = std::min(size, request_.size() - offset_);
        std::memcpy(ptr, request_.data() + offset_, n);
        offset_ += n;
        return static_cast<ssize_t>(n);
    }
    // Writes never block or fail: the whole reply is collected in memory, and the loop sends it
    // later.
    ssize_t write(const char* ptr, size_t size) override {
        reply_.append(ptr, size);
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = ip_;
        port = port_;
    }
    // Reads the local address from the socket itself; if that fails, ip stays empty and port stays
    // 0.
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        ip.clear();
        port = 0;
        if (getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) AddressText(addr, ip, port);
    }
    socket_t socket() const override { return fd_; }

    // Formats an IPv4 or IPv6 address as text and converts its port to host order. Any other
    // family leaves ip empty and does not touch port.
    static void AddressText(const sockaddr_storage& addr, std::string& ip, int& port) {
        char text[INET6_ADDRSTRLEN] = {};
        if (addr.ss_family == AF_INET) {
            const auto& a = reinterpret_cast<const sockaddr_in&>(addr);
            inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
            port = ntohs(a.sin_port);
        } else if (addr.ss_family == AF_INET6) {
            const auto& a = reinterpret_cast<const sockaddr_in6&>(addr);
            inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
            port = ntohs(a.sin6_port);
        }
        ip = text;
    }

private:
    int fd_;
    const std::string& request_;
    std::string& reply_;
    std::string ip_;
    int port_;
    size_t offset_ = 0;
};

// Head waits for the end of the headers and Body for the rest of the request. Busy lasts while a
// worker holds the request, Replying while the reply is sent, and Draining from a refusal until
// close.
enum class Phase { Head, Body, Busy, Replying, Draining };
// Size expects a chunk-size line, and Data copies chunk bytes. DataEnd expects the CRLF after the
// data, and Trailer reads trailer lines until a blank one.
enum class ChunkState { Size, Data, DataEnd, Trailer };

struct Connection {
    int fd = -1;
    std::string ip;
    int port = 0;
    Phase phase = Phase::Head;
    Clock::time_point deadline;
    std::string in;           // received, not yet used
    // Lets the search for the end of the head resume near where it last stopped. Advance backs it
    // off 3 bytes, so a CRLFCRLF split across two reads is still found.
    std::size_t scanned = 0;  // how much of `in` is known to hold no end of head
    std::string head;         // the request line and kept headers, each ending in CRLF
    bool chunked = false;
    // Zero for a chunked body and for a request with no Content-Length.
    std::size_t content_length = 0;
    std::string body;  // a chunked body, decoded so far
    ChunkState chunk = ChunkState::Size;
    std::size_t chunk_left = 0;
    std::size_t trailer_lines = 0;
    std::size_t trailer_bytes = 0;
    std::size_t in_flight = 0;  // bytes of the request a worker holds
    std::size_t held = 0;       // bytes counted against the shared budget
    std::size_t served = 0;
    // Bytes read and dropped while Draining, checked against kDrainBytes.
    std::size_t drained = 0;
    bool counted = false;  // counts toward the connection caps
    std::uint32_t watched = 0;  // epoll events asked for; 0 when not registered
    std::string out;            // the reply being sent
    std::size_t out_sent = 0;
    bool keep = false;          // serve another request after this reply
};

// One reassembled request and the fd it came from. `close` is set when this is the last request
// the connection may serve.
struct Job {
    int fd;
    std::string request;
    std::string ip;
    int port;
    bool close;
};

// A worker's reply for fd. Finished skips it if that fd no longer has a connection.
struct Done {
    int fd;
    bool keep;
    std::string reply;
};

// Lowercases ASCII letters, so header names and values compare regardless of case.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Strips only spaces and tabs, and only from the two ends.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// A refusal the front answers itself: status and the reply to send before closing.
struct Refusal {
    int status;
    const char* reason;
    std::string content_type;
    std::string body;
};

// Builds a plain-text body of the form "400 Bad Request: malformed request line" followed by a
// newline.
Refusal PlainRefusal(int status, const char* reason, const std::string& text) {
    return {status, reason, "text/plain; charset=utf-8", std::to_string(status) + " " + reason + ": " + text + "\n"};
}

Refusal TooLarge(std::size_t limit) {
    // The same answer as for an oversized body the router sees.
    return {500, "Internal Server Error", "text/xml; charset=utf-8",
            FaultResponse(SoapFault("Client", "请求过大 / request body exceeds " + std::to_string(limit) + " bytes"))};
}

// Carries a Server SOAP fault with status 503; Refuse adds Retry-After: 1 for this status.
Refusal Busy(const std::string& why) {
    return {503, "Service Unavailable", "text/xml; charset=utf-8",
            FaultResponse(SoapFault("Server", "服务繁忙，请稍后再试 / service busy (" + why + "), try again later"))};
}

// Sends without blocking and returns false if the socket would block or fails. A refusal or a 100
// Continue is therefore sent only as far as the socket buffer takes it, and is never queued.
bool SendNow(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

// The fields above the mutex belong to the event loop alone. jobs, done and workers_stop are
// shared with the workers under the mutex, and `stopping` is atomic so it can be set from outside
// the loop's thread.
struct HttpFront::Impl {
    httplib::Server& router;
    int listen_fd;
    FrontLimits limits;
    int epoll_fd = -1;
    int wake_fd = -1;
    // A descriptor held in reserve. When accept runs out of descriptors, it is closed to free a
    // slot so one waiting client can be taken off the queue.
    int spare_fd = -1;
    std::atomic<bool> stopping{false};

    std::unordered_map<int, std::unique_ptr<Connection>> connections;
    // The number of counted connections for each client IP text; an entry is erased when its count
    // falls to zero.
    std::unordered_map<std::string, std::size_t> per_client;
    // The number of connections that hold a slot against max_connections.
    std::size_t counted = 0;
    std::size_t draining = 0;
    // The sum of held over all connections, compared with max_buffered_bytes after each read.
    std::size_t buffered = 0;

    std::mutex mutex;
    std::condition_variable work_ready;
    std::deque<Job> jobs;
    std::vector<Done> done;
    bool workers_stop = false;
    std::vector<std::thread> workers;

    Impl(httplib::Server& r, int fd, FrontLimits l) : router(r), listen_fd(fd), limits(l) {}

    // Adds 1 to the eventfd, so epoll_wait returns on wake_fd. A failed write is ignored.
    void Wake() {
        std::uint64_t one = 1;
        if (wake_fd >= 0 && ::write(wake_fd, &one, sizeof one) < 0) {
            // The counter is already non-zero: the loop wakes anyway.
        }
    }

    // Registers a descriptor for input with no Connection bookkeeping; it is used for the
    // listening socket and for wake_fd.
    void Watch(int fd) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &ev);
    }

    // Keeps the epoll registration in step with c.watched: 0 deletes it, the first non-zero set
    // adds it, and a different set modifies it. Each call replaces the whole set, so Watch(c,
    // EPOLLOUT) stops input events.
    void Watch(Connection& c, std::uint32_t events) {
        if (c.watched == events) return;
        epoll_event ev{};
        ev.events = events;
        ev.data.fd = c.fd;
        if (events == 0) {
            epoll_ctl(epoll_fd, EPOLL_CTL_DEL, c.fd, nullptr);
        } else {
            epoll_ctl(epoll_fd, c.watched == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, c.fd, &ev);
        }
        c.watched = events;
    }

    // Replaces this connection's previous share of `buffered` with its current byte total. For
    // example, if held was 100 and the buffers now hold 300, buffered rises by 200. Call it after
    // any change to in, head, body, in_flight or out.
    void Account(Connection& c) {
        std::size_t now = c.in.size() + c.head.size() + c.body.size() + c.in_flight + c.out.size();
        buffered = buffered - c.held + now;
        c.held = now;
    }

    // Guarded by c.counted, so a slot released early by Refuse is not released a second time by
    // Close.
    void Uncount(Connection& c) {
        if (!c.counted) return;
        c.counted = false;
        --counted;
        auto it = per_client.find(c.ip);
        if (it != per_client.end() && --it->second == 0) per_client.erase(it);
    }

    // Releases every count the connection holds, then erases it; the Connection reference is
    // dangling afterwards, so callers return right away.
    void Close(int fd) {
        auto it = connections.find(fd);
        if (it == connections.end()) return;
        Connection& c = *it->second;
        Uncount(c);
        if (c.phase == Phase::Draining) --draining;
        buffered -= c.held;
        Watch(c, 0);
        ::close(fd);
        connections.erase(it);
    }

    // Answers, stops reading the request and closes; the brief drain only lets the reply
    // reach a client that is still sending.
    void Refuse(Connection& c, const Refusal& refusal) {
        std::string reply = "HTTP/1.1 " + std::to_string(refusal.status) + " " + refusal.reason + "\r\n";
        reply += "Content-Type: " + refusal.content_type + "\r\n";
        reply += "Content-Length: " + std::to_string(refusal.body.size()) + "\r\n";
        if (refusal.status == 503) reply += "Retry-After: 1\r\n";
        reply += "Connection: close\r\n\r\n";
        reply += refusal.body;
        // The reply is attempted once without waiting, so a client whose receive window is full
        // may get a truncated reply or none.
        bool sent = SendNow(c.fd, reply);
        Uncount(c);
        // Assigning fresh strings frees the buffers' memory, not just their contents, before
        // Account lowers buffered.
        c.in = std::string();
        c.head = std::string();
        c.body = std::string();
        Account(c);
        c.phase = Phase::Draining;
        c.drained = 0;
        ++draining;
        // Never closed here: callers may still hold the connection. A failed send, or too
        // many connections draining, leaves it to the next expiry scan.
        bool drain = sent && draining <= kMaxDraining && shutdown(c.fd, SHUT_WR) == 0;
        // With no drain period, the deadline is now, so the next Expire scan closes the
        // connection.
        c.deadline = drain ? Clock::now() + kDrainTime : Clock::now();
    }

    void Accept() {
        // Accepts at most 256 connections per wake-up so other events still get served; the
        // listening socket is level-triggered, so it is reported again if more are waiting.
        for (int n = 0; n < 256; ++n) {
            sockaddr_storage addr{};
            socklen_t len = sizeof addr;
            int fd = accept4(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                // An interrupted or aborted accept is retried; any other error ends this round.
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if ((errno == EMFILE || errno == ENFILE) && spare_fd >= 0) {
                    // Out of descriptors: take the waiting client off the queue and let it go.
                    ::close(spare_fd);
                    // Accepts the waiting client in the freed slot and closes it at once, then
                    // reopens the reserve descriptor.
                    int victim = accept(listen_fd, nullptr, nullptr);
                    if (victim >= 0) ::close(victim);
                    spare_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
                }
                return;
            }
            int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            auto c = std::make_unique<Connection>();
            c->fd = fd;
            RequestStream::AddressText(addr, c->ip, c->port);
            c->deadline = Clock::now() + limits.head_timeout;
            Connection& ref = *c;
            connections.emplace(fd, std::move(c));
            // A connection over a cap is still registered, then refused with a 503 instead of
            // being closed silently; it then drains like any other refusal.
            Watch(ref, EPOLLIN);
            std::size_t& mine = per_client[ref.ip];
            // `mine` was just created by operator[] if the address was new, so a zero entry is
            // erased to keep per_client from collecting empty entries.
            if (counted >= limits.max_connections) {
                if (mine == 0) per_client.erase(ref.ip);
                Refuse(ref, Busy("too many connections"));
            } else if (mine >= limits.max_connections_per_client) {
                Refuse(ref, Busy("too many connections from one address"));
            } else {
                ++mine;
                ++counted;
                ref.counted = true;
            }
        }
    }

    // Reads the request line and headers; false after refusing the request.
    bool ParseHead(Connection& c, std::string_view text) {
        // Splits the head on CRLF only, so a bare LF stays inside a line. The text ends before the
        // blank line that closes the head.
        std::vector<std::string_view> lines;
        for (std::size_t at = 0; at < text.size();) {
            std::size_t end = text.find("\r\n", at);
            if (end == std::string_view::npos) end = text.size();
            lines.push_back(text.substr(at, end - at));
            at = end + 2;
        }
        // The request line must contain a space, and its last word must start with "HTTP/1."; the
        // method and target are left to the router.
        if (lines.empty() || lines[0].find(' ') == std::string_view::npos ||
            lines[0].substr(lines[0].rfind(' ') + 1).substr(0, 7) != "HTTP/1.") {
            Refuse(c, PlainRefusal(400, "Bad Request", "malformed request line"));
            return false;
        }
        if (lines.size() - 1 > limits.max_header_lines) {
            Refuse(c, PlainRefusal(431, "Request Header Fields Too Large",
                                   "more than " + std::to_string(limits.max_header_lines) + " header lines"));
            return false;
        }
        // c.head keeps the request line and every header except Content-Length, Transfer-Encoding
        // and Expect. Dispatch writes its own single Content-Length, so the router always sees a
        // fixed-length body.
        c.head.assign(lines[0]);
        c.head += "\r\n";
        c.chunked = false;
        c.content_length = 0;
        bool has_length = false, has_encoding = false, expect_continue = false;
        for (std::size_t i = 1; i < lines.size(); ++i) {
            std::string_view line = lines[i];
            std::size_t colon = line.find(':');
            // Refuses folded continuation lines (a leading space or tab), lines with no colon, and
            // empty header names.
            if (line.empty() || line[0] == ' ' || line[0] == '\t' || colon == std::string_view::npos || colon == 0) {
                Refuse(c, PlainRefusal(400, "Bad Request", "malformed header line"));
                return false;
            }
            std::string name = Lower(Trim(line.substr(0, colon)));
            std::string_view value = Trim(line.substr(colon + 1));
            if (name == "content-length") {
                // A limit of 18 digits keeps stoull in range, since 999999999999999999 fits in 64
                // bits. A repeated Content-Length is refused even when both values match.
                if (has_length || value.empty() || value.size() > 18 ||
                    value.find_first_not_of("0123456789") != std::string_view::npos) {
                    Refuse(c, PlainRefusal(400, "Bad Request", "bad Content-Length"));
                    return false;
                }
                has_length = true;
                c.content_length = std::stoull(std::string(value));
            } else if (name == "transfer-encoding") {
                // Accepts only a single, exact "chunked" coding; "gzip, chunked" or a second
                // Transfer-Encoding header gets 501.
                if (has_encoding || Lower(value) != "chunked") {
                    Refuse(c, PlainRefusal(501, "Not Implemented", "only the chunked transfer coding is supported"));
                    return false;
                }
                has_encoding = c.chunked = true;
            } else if (name == "expect") {
                if (Lower(value) != "100-continue") {
                    Refuse(c, PlainRefusal(417, "Expectation Failed", "unknown expectation"));
                    return false;
                }
                expect_continue = true;  // answered here, where the body is read
            } else {
                c.head.append(line);
                c.head += "\r\n";
            }
        }
        if (has_length && has_encoding) {
            Refuse(c, PlainRefusal(400, "Bad Request", "both Content-Length and Transfer-Encoding"));
            return false;
        }
        // A declared length over the limit is refused before any body byte is read.
        if (c.content_length > limits.max_body_bytes) {
            Refuse(c, TooLarge(limits.max_body_bytes));
            return false;
        }
        // Sends 100 Continue only when a body is expected, and only as far as the socket takes it
        // at once.
        if (expect_continue && (c.content_length > 0 || c.chunked)) SendNow(c.fd, "HTTP/1.1 100 Continue\r\n\r\n");
        c.chunk = ChunkState::Size;
        // Resets the chunk decoder, because a keep-alive connection reuses the same Connection for
        // each request.
        c.chunk_left = c.trailer_lines = c.trailer_bytes = 0;
        return true;
    }

    enum class Decoded { More, Complete, Refused };

    // Decodes what has arrived of a chunked body, keeping only the decoded bytes.
    Decoded DecodeChunks(Connection& c) {
        // p is the read position in c.in; consumed bytes are erased once at the end instead of
        // after each step.
        std::size_t p = 0;
        Decoded result = Decoded::More;
        auto refuse = [&](const Refusal& r) {
            Refuse(c, r);
            result = Decoded::Refused;
        };
        while (result == Decoded::More) {
            if (c.chunk == ChunkState::Size) {
                std::size_t end = c.in.find("\r\n", p);
                if (end == std::string::npos) {
                    // An unterminated size line already longer than kMaxChunkLine is refused now,
                    // without waiting for its CRLF.
                    if (c.in.size() - p > kMaxChunkLine) refuse(PlainRefusal(400, "Bad Request", "chunk size line too long"));
                    break;
                }
                if (end - p > kMaxChunkLine) {
                    refuse(PlainRefusal(400, "Bad Request", "chunk size line too long"));
                    break;
                }
                std::string_view line(c.in.data() + p, end - p);
                // Drops chunk extensions after ';' and trims the rest; for example "1A;x=y" gives
                // 0x1A, which is 26 bytes.
                line = Trim(line.substr(0, line.find(';')));
                p = end + 2;
                // At most 15 hex digits keeps the size below 2^60, so stoull cannot overflow.
                if (line.empty() || line.size() > 15 || line.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) {
                    refuse(PlainRefusal(400, "Bad Request", "bad chunk size"));
                    break;
                }
                std::size_t size = std::stoull(std::string(line), nullptr, 16);
                if (size == 0) {
                    c.chunk = ChunkState::Trailer;
                } else if (size > limits.max_body_bytes - c.body.size()) {
                    refuse(TooLarge(limits.max_body_bytes));
                } else {
                    c.chunk_left = size;
                    c.chunk = ChunkState::Data;
                }
            } else if (c.chunk == ChunkState::Data) {
                // Takes what has arrived, up to what the chunk still needs. A partial chunk
                // carries chunk_left over to the next read.
                std::size_t take = std::min(c.chunk_left, c.in.size() - p);
                c.body.append(c.in, p, take);
                p += take;
                c.chunk_left -= take;
                if (c.chunk_left > 0) break;
                c.chunk = ChunkState::DataEnd;
            } else if (c.chunk == ChunkState::DataEnd) {
                if (c.in.size() - p < 2) break;
                if (c.in.compare(p, 2, "\r\n") != 0) {
                    refuse(PlainRefusal(400, "Bad Request", "chunk data not followed by CRLF"));
                    break;
                }
                p += 2;
                c.chunk = ChunkState::Size;
            } else {
                // Trailer lines are counted and measured against the head limits but are not kept;
                // a blank line completes the body.
                std::size_t end = c.in.find("\r\n", p);
                std::size_t line = end == std::string::npos ? c.in.size() - p : end - p;
                // The length is checked before the line's CRLF arrives, so an endless trailer line
                // is refused early.
                if (c.trailer_bytes + line > limits.max_head_bytes) {
                    refuse(PlainRefusal(431, "Request Header Fields Too Large", "trailer too long"));
                    break;
                }
                if (end == std::string::npos) break;
                p = end + 2;
                if (line == 0) {
                    result = Decoded::Complete;
                } else if (++c.trailer_lines > limits.max_header_lines) {
                    refuse(PlainRefusal(431, "Request Header Fields Too Large", "too many trailer lines"));
                } else {
                    c.trailer_bytes += line + 2;
                }
            }
        }
        // After a refusal c.in is already empty, so nothing is erased.
        if (result != Decoded::Refused) c.in.erase(0, p);
        return result;
    }

    void Dispatch(Connection& c, std::string_view body) {
        // `close` is set on the keep_alive_max_requests-th request; for example, with a maximum of
        // 100, the request sent after 99 replies carries it.
        Job job{c.fd, std::move(c.head), c.ip, c.port, c.served + 1 >= limits.keep_alive_max_requests};
        // Every kept header already ends in CRLF; this adds the Content-Length and the blank line
        // that ends the head.
        job.request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        job.request.append(body);
        c.head = std::string();
        c.body = std::string();
        // The request counts as in_flight until Finished clears it, so buffered still covers it
        // while the worker runs.
        c.in_flight = job.request.size();
        c.phase = Phase::Busy;
        Account(c);
        // Stops watching the socket while a worker holds the request, so pipelined bytes wait in
        // c.in or in the kernel until the reply is sent.
        Watch(c, 0);
        {
            std::lock_guard lock(mutex);
            jobs.push_back(std::move(job));
        }
        work_ready.notify_one();
    }

    // Moves the connection on with what has arrived.
    void Advance(Connection& c) {
        if (c.phase == Phase::Head) {
            if (c.in.empty()) return;
            // Searches at most max_head_bytes plus 4 bytes, so a head terminator that lies beyond
            // the limit is never found.
            std::size_t window = std::min(c.in.size(), limits.max_head_bytes + 4);
            std::size_t from = c.scanned > 3 ? c.scanned - 3 : 0;
            std::size_t end = std::string_view(c.in.data(), window).find("\r\n\r\n", from);
            if (end == std::string::npos) {
                if (c.in.size() > limits.max_head_bytes) {
                    Refuse(c, PlainRefusal(431, "Request Header Fields Too Large",
                                           "request head exceeds " + std::to_string(limits.max_head_bytes) + " bytes"));
                }
                c.scanned = window;
                return;
            }
            // Bytes after the CRLFCRLF stay in c.in as the start of the body.
            std::string head_text = c.in.substr(0, end);
            c.in.erase(0, end + 4);
            c.scanned = 0;
            if (!ParseHead(c, head_text)) return;
            c.phase = Phase::Body;
            // The body deadline starts only once the head is parsed.
            c.deadline = Clock::now() + limits.body_timeout;
        }
        if (c.phase == Phase::Body) {
            if (c.chunked) {
                Decoded d = DecodeChunks(c);
                if (d == Decoded::Complete) {
                    // c.body is passed as a view, not a copy; Dispatch appends it to the job
                    // before it resets c.body.
                    Dispatch(c, c.body);
                } else if (d == Decoded::More) {
                    Account(c);
                }
                return;
            }
            if (c.in.size() < c.content_length) return;
            // The body is copied into the job before it is erased from c.in; whatever remains is
            // the start of a pipelined request.
            Dispatch(c, std::string_view(c.in).substr(0, c.content_length));
            c.in.erase(0, c.content_length);
            Account(c);
        }
    }

    void Readable(Connection& c) {
        // Reads up to 64 KiB per recv into a stack buffer.
        char buffer[64 * 1024];
        std::size_t taken = 0;
        // Stops after kReadPerTurn bytes even if more is waiting; level-triggered epoll reports
        // the socket again next round.
        while (taken < kReadPerTurn) {
            ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            // A return of 0 means the peer closed; any remaining error also closes.
            if (n <= 0) {
                Close(c.fd);
                return;
            }
            taken += static_cast<std::size_t>(n);
            if (c.phase == Phase::Draining) {
                c.drained += static_cast<std::size_t>(n);
                if (c.drained > kDrainBytes) {
                    Close(c.fd);
                    return;
                }
                continue;
            }
            c.in.append(buffer, static_cast<std::size_t>(n));
            Account(c);
            // The shared budget is checked after each read, so the connection whose read crosses
            // the limit is the one refused.
            if (buffered > limits.max_buffered_bytes) {
                Refuse(c, Busy("too much request data in progress"));
                continue;
            }
            Advance(c);
            // Once the request is dispatched, reading stops until the reply is sent.
            if (c.phase == Phase::Busy) return;
        }
    }

    void Expire() {
        auto now = Clock::now();
        std::vector<int> late;
        for (auto& [fd, c] : connections) {
            // Busy connections have no deadline while a worker holds them.
            if (c->phase != Phase::Busy && c->deadline <= now) late.push_back(fd);
        }
        for (int fd : late) {
            Connection& c = *connections.at(fd);
            // A connection idle between requests is closed silently; one with a partial request
            // gets a 408.
            if (c.phase == Phase::Draining || c.phase == Phase::Replying || (c.phase == Phase::Head && c.in.empty())) {
                Close(fd);  // refused earlier, not reading its reply, or idle between requests
            } else {
                Refuse(c, PlainRefusal(408, "Request Timeout", "the request did not arrive in time"));
            }
        }
    }

    // Takes the whole done list in one swap under the lock, so workers wait on the mutex only
    // briefly.
    void Finished() {
        std::vector<Done> finished;
        {
            std::lock_guard lock(mutex);
            finished.swap(done);
        }
        for (Done& d : finished) {
            auto it = connections.find(d.fd);
            if (it == connections.end()) continue;
            Connection& c = *it->second;
            c.in_flight = 0;
            c.out = std::move(d.reply);
            c.out_sent = 0;
            c.keep = d.keep;
            c.phase = Phase::Replying;
            // The reply must be fully sent before write_timeout runs out, or Expire closes the
            // connection.
            c.deadline = Clock::now() + limits.write_timeout;
            Account(c);
            SendReply(c);
        }
    }

    // Sends what the socket takes of the reply; after the last byte the connection waits
    // for its next request or closes.
    void SendReply(Connection& c) {
        // A partial send resumes from out_sent when EPOLLOUT reports the socket writable again.
        while (c.out_sent < c.out.size()) {
            ssize_t n = ::send(c.fd, c.out.data() + c.out_sent, c.out.size() - c.out_sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                c.out_sent += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // Watches only EPOLLOUT, so no input is read until the reply has gone out.
                Watch(c, EPOLLOUT);
                return;
            } else {
                Close(c.fd);
                return;
            }
        }
        ++c.served;
        c.out = std::string();
        Account(c);
        // Once stopping is set, each finished reply closes its connection instead of keeping it
        // alive.
        if (!c.keep || stopping) {
            Close(c.fd);
            return;
        }
        c.phase = Phase::Head;
        c.deadline = Clock::now() + limits.head_timeout;
        Watch(c, EPOLLIN);
        // A pipelined request may already be waiting in c.in, so Advance runs before the next
        // read.
        Advance(c);  // a pipelined request may be waiting already
    }

    void Work() {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex);
                // A stop request does not drop queued work: a worker returns only once the queue
                // is empty.
                work_ready.wait(lock, [this] { return workers_stop || !jobs.empty(); });
                if (jobs.empty()) return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            bool keep = false;
            std::string reply;
            try {
                RequestStream stream(job.fd, job.request, reply, job.ip, job.port);
                bool closed = false;
                bool ok = RouterAccess::Process(router, stream, job.close, closed);
                // The connection stays open only if the router succeeded, did not close, and this
                // was not the last allowed request; an exception counts as close.
                keep = ok && !closed && !job.close;
            } catch (...) {
                keep = false;
            }
            // A large request leaves a large parsed tree behind in this thread's heap; hand
            // the freed pages back instead of keeping them for good.
            const int fd = job.fd;
            bool large = job.request.size() > kTrimAfterBytes;
            // Frees the request before trimming, so its memory can be returned too.
            job = Job{};
            if (large) malloc_trim(0);
            {
                std::lock_guard lock(mutex);
                done.push_back({fd, keep, std::move(reply)});
            }
            Wake();
        }
    }

    bool Run() {
        epoll_fd = epoll_create1(EPOLL_CLOEXEC);
        wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        spare_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        // A failed reserve descriptor is tolerated; Accept just skips the reserve step.
        if (epoll_fd < 0 || wake_fd < 0) return false;
        int flags = fcntl(listen_fd, F_GETFL);
        // The listening socket is made non-blocking so Accept's loop ends on EAGAIN instead of
        // blocking.
        fcntl(listen_fd, F_SETFL, flags | O_NONBLOCK);
        Watch(listen_fd);
        Watch(wake_fd);
        // Starts at least one worker even when limits.workers is 0.
        for (std::size_t i = 0; i < std::max<std::size_t>(limits.workers, 1); ++i) workers.emplace_back([this] { Work(); });

        auto next_scan = Clock::now();
        std::vector<epoll_event> events(256);
        while (!stopping) {
            // The 200 ms timeout lets the expiry scan and the stop check run even when no events
            // arrive.
            int n = epoll_wait(epoll_fd, events.data(), static_cast<int>(events.size()), 200);
            // Any error other than an interrupt ends the loop.
            if (n < 0 && errno != EINTR) break;
            for (int i = 0; i < n; ++i) {
                int fd = events[i].data.fd;
                if (fd == listen_fd) {
                    Accept();
                } else if (fd == wake_fd) {
                    std::uint64_t count;
                    [[maybe_unused]] auto ignored = ::read(wake_fd, &count, sizeof count);
                    Finished();
                } else {
                    auto it = connections.find(fd);
                    // A Busy connection is not watched, so a stale event for it is ignored.
                    if (it == connections.end() || it->second->phase == Phase::Busy) continue;
                    if (it->second->phase == Phase::Replying) {
                        SendReply(*it->second);
                    } else if (events[i].events & EPOLLIN) {
                        Readable(*it->second);
                    } else {
                        // A hang-up or error with no input to read closes the connection.
                        Close(fd);
                    }
                }
            }
            if (Clock::now() >= next_scan) {
                Expire();
                next_scan = Clock::now() + std::chrono::milliseconds(200);
            }
        }

        {
            std::lock_guard lock(mutex);
            // Workers finish the queued jobs and exit; replies left in done are discarded, and
            // every connection is closed.
            workers_stop = true;
        }
        work_ready.notify_all();
        for (auto& t : workers) t.join();
        workers.clear();
        for (auto& [fd, c] : connections) ::close(fd);
        connections.clear();
        return true;
    }
};

HttpFront::HttpFront(httplib::Server& router, int listen_fd, FrontLimits limits)
    : impl_(std::make_unique<Impl>(router, listen_fd, limits)) {
    impl_->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

// Closes the listening socket as well, so the front owns listen_fd from construction on.
HttpFront::~HttpFront() {
    for (int fd : {impl_->epoll_fd, impl_->wake_fd, impl_->spare_fd, impl_->listen_fd}) {
        if (fd >= 0) ::close(fd);
    }
}

bool HttpFront::Run() {
    // Once Stop has been called, Run returns true at once without serving.
    if (impl_->stopping) return true;
    return impl_->Run();
}

// Only sets the flag and wakes the loop; Run returns after the loop notices, the workers are
// joined and the connections are closed.
void HttpFront::Stop() {
    impl_->stopping = true;
    impl_->Wake();
}

// Resolves host and port, then tries each address until one binds and listens. It returns the
// socket, or -1 with errno set, and sets bound_port to the port actually bound.
int ListenOn(const std::string& host, int port, int& bound_port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) {
        // A resolution failure is reported as EADDRNOTAVAIL.
        errno = EADDRNOTAVAIL;
        return -1;
    }
    int fd = -1;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, 1024) != 0) {
            // Saves errno across close, so the caller sees the bind or listen error.
            int saved = errno;
            ::close(fd);
            fd = -1;
            errno = saved;
        }
    }
    freeaddrinfo(found);
    if (fd < 0) return -1;
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    // Reads the bound address back, so a request for port 0 reports the port the system chose.
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    std::string ip;
    RequestStream::AddressText(addr, ip, bound_port);
    return fd;
}

}  // namespace cheyuan::demo
