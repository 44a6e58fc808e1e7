#include "tests/support/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstring>
#include <map>
#include <stdexcept>
#include <thread>

namespace cheyuan::testing {
namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Escapes element text; CR becomes a character reference because an XML parser would otherwise
// turn CR LF into a lone LF and the client would never see the CR.
std::string XmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '\r': out += "&#13;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

// ---- RecordedRequest ---------------------------------------------------------------

std::string RecordedRequest::method() const {
    return requestLine.substr(0, requestLine.find(' '));
}

// Text between the first and second spaces: "POST /soap HTTP/1.1" gives "/soap"; with no second
// space the rest of the line, with no space at all an empty string.
std::string RecordedRequest::target() const {
    auto a = requestLine.find(' ');
    if (a == std::string::npos) return {};
    auto b = requestLine.find(' ', a + 1);
    return requestLine.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
}

// Lines without a colon are skipped and the name is trimmed before comparing, so "Host : x"
// matches Host with value x; the first match wins.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& line : headerLines) {
        auto colon = line.find(':');
        if (colon != std::string::npos && EqualsIgnoringCase(Trim(line.substr(0, colon)), name))
            return std::string(Trim(std::string_view(line).substr(colon + 1)));
    }
    return std::nullopt;
}

int RecordedRequest::headerCount(std::string_view name) const {
    int n = 0;
    for (const auto& line : headerLines) {
        auto colon = line.find(':');
        if (colon != std::string::npos && EqualsIgnoringCase(Trim(line.substr(0, colon)), name)) ++n;
    }
    return n;
}

// ---- Connection --------------------------------------------------------------------

bool Connection::sendHead(int status, std::string_view reason, const HeaderList& headers) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
    head += "\r\n";
    return write(head);
}

bool Connection::reply(int status, std::string_view reason, const HeaderList& headers,
                       std::string_view body) {
    HeaderList all = headers;
    bool hasLength = false;
    // Compared case-insensitively so a caller's own content-length is not doubled; its value is
    // sent as given even if it disagrees with the body.
    for (const auto& h : headers) hasLength |= EqualsIgnoringCase(h.first, "Content-Length");
    if (!hasLength) all.emplace_back("Content-Length", std::to_string(body.size()));
    if (!sendHead(status, reason, all)) return false;
    return body.empty() || write(body);
}

bool Connection::writeChunk(std::string_view piece) {
    char size[32];
    // Chunk size in lowercase hex: a 26-byte piece is framed as "1a", CR LF, the piece, CR LF, and
    // an empty piece as "0" and two CR LF, the last chunk with no trailers.
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    std::string framed = size;
    framed.append(piece);
    framed += "\r\n";
    return write(framed);
}

// ---- Server ------------------------------------------------------------------------

struct LoopbackServer::State {
    Handler handler;
    // Null for plain HTTP; freed by ~State, which runs only once the server, the acceptor and
    // every connection have dropped their shared_ptr, so it outlives each SSL made from it.
    SSL_CTX* ssl = nullptr;
    int listenFd = -1;

    mutable std::mutex mu;
    mutable std::condition_variable cv;
    bool stopping = false;
    std::vector<RecordedRequest> requests;
    std::map<int, int> activeFds;  // connection number -> fd, while open
    std::vector<std::thread> workers;
    int accepted = 0;
    std::thread acceptor;

    ~State() {
        if (ssl) SSL_CTX_free(ssl);
    }
};

namespace {

// Owns one accepted socket and its SSL object; its destructor unregisters the socket and notifies,
// which is what waitForIdle waits for.
class SocketConnection : public Connection {
public:
    SocketConnection(std::shared_ptr<LoopbackServer::State> st, int fd, int number, SSL* ssl)
        : st_(std::move(st)), fd_(fd), number_(number), ssl_(ssl) {}
    ~SocketConnection() override {
        if (ssl_) SSL_free(ssl_);
        // Erasing and closing under the lock keeps the server's destructor, which shuts down every
        // fd in activeFds under the same lock, from touching a descriptor number already closed
        // and possibly reused.
        std::lock_guard lock(st_->mu);
        st_->activeFds.erase(number_);
        ::close(fd_);
        st_->cv.notify_all();
    }

    // Loops because send and SSL_write may take only part of the bytes; SSL_write's length is
    // capped at 2^30 to fit its int, EINTR is retried on plain sockets, and any other failure
    // marks the connection closed so later writes fail at once.
    bool write(std::string_view bytes) override {
        if (closed_) return false;
        while (!bytes.empty()) {
            long n;
            if (ssl_) {
                n = SSL_write(ssl_, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 30)));
            } else {
                n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR) continue;
            }
            if (n <= 0) {
                closed_ = true;
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    void stallUntilStopped() override {
        std::unique_lock lock(st_->mu);
        st_->cv.wait(lock, [&] { return st_->stopping; });
    }

    // Shuts down rather than closes, so the peer sees end of stream and blocked reads return while
    // the descriptor stays registered until the destructor closes it; closed_ ends Serve's loop
    // once the handler returns.
    void close() override {
        if (closed_) return;
        closed_ = true;
        ::shutdown(fd_, SHUT_RDWR);
    }

    bool closed() const { return closed_; }

    // Reads more bytes into pending_; false at end of stream.
    bool fill() {
        // One successful read appends and returns; EINTR is retried only on plain sockets, and end
        // of stream or any error gives false.
        char buf[64 * 1024];
        for (;;) {
            long n = ssl_ ? SSL_read(ssl_, buf, sizeof buf) : ::recv(fd_, buf, sizeof buf, 0);
            if (n < 0 && !ssl_ && errno == EINTR) continue;
            if (n <= 0) return false;
            pending_.append(buf, static_cast<std::size_t>(n));
            return true;
        }
    }

    // Reads one whole request (head and Content-Length body); nullopt at end of stream.
    std::optional<RecordedRequest> readRequest() {
        std::size_t end;
        while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
            if (closed_ || !fill()) return std::nullopt;
        }
        RecordedRequest req;
        req.connection = number_;
        std::string_view head(pending_.data(), end);
        std::size_t pos = 0;
        bool first = true;
        // The head excludes the final blank line, so its last line has no CR LF of its own; the <=
        // test takes it, and stepping two past the end stops the loop: "POST / HTTP/1.1", CR LF,
        // "Host: x" yields the request line and one header line.
        while (pos <= head.size()) {
            auto eol = head.find("\r\n", pos);
            if (eol == std::string_view::npos) eol = head.size();
            std::string line(head.substr(pos, eol - pos));
            if (first) req.requestLine = std::move(line);
            else req.headerLines.push_back(std::move(line));
            first = false;
            pos = eol + 2;
        }
        // Drops the head and its four-byte terminator; bytes after it, the body or a pipelined
        // next request, stay pending for this and later calls.
        pending_.erase(0, end + 4);
        std::size_t length = 0;
        if (auto cl = req.header("Content-Length")) length = std::stoull(*cl);
        while (pending_.size() < length) {
            if (closed_ || !fill()) return std::nullopt;
        }
        req.body = pending_.substr(0, length);
        pending_.erase(0, length);
        return req;
    }

    bool handshake() {
        if (!ssl_) return true;
        SSL_set_fd(ssl_, fd_);
        return SSL_accept(ssl_) == 1;
    }

private:
    std::shared_ptr<LoopbackServer::State> st_;
    int fd_;
    int number_;
    SSL* ssl_;
    std::atomic<bool> closed_{false};
    std::string pending_;
};

// Answers one connection's requests in order on its own worker thread; each request is recorded
// and waiters notified before the handler runs, so waitForRequests can succeed while a handler
// stalls.
void Serve(std::shared_ptr<LoopbackServer::State> st, int fd, int number) {
    SSL* ssl = st->ssl ? SSL_new(st->ssl) : nullptr;
    SocketConnection conn(st, fd, number, ssl);
    if (!conn.handshake()) return;
    while (!conn.closed()) {
        auto req = conn.readRequest();
        if (!req) break;
        {
            std::lock_guard lock(st->mu);
            st->requests.push_back(*req);
            st->cv.notify_all();
        }
        st->handler(*req, conn);
    }
}

// Accept errors other than EINTR and ECONNABORTED end the loop, which is how the destructor's
// shutdown of the listening socket stops it.
void AcceptLoop(std::shared_ptr<LoopbackServer::State> st) {
    for (;;) {
        int fd = ::accept(st->listenFd, nullptr, nullptr);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // the listening socket was shut down
        }
        // TCP_NODELAY disables Nagle's algorithm so small pieces a handler writes leave at once.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard lock(st->mu);
        // A connection accepted after the stop is closed unserved and never registered, since the
        // destructor has already shut down the registered ones and nothing would wake its worker.
        if (st->stopping) {
            ::close(fd);
            return;
        }
        int number = ++st->accepted;
        st->activeFds[number] = fd;
        st->workers.emplace_back(Serve, st, fd, number);
    }
}

}  // namespace

LoopbackServer::LoopbackServer(Handler handler) { start(std::move(handler), std::nullopt); }

LoopbackServer::LoopbackServer(Handler handler, TlsIdentity tls) {
    start(std::move(handler), std::move(tls));
}

void LoopbackServer::start(Handler handler, std::optional<TlsIdentity> tls) {
    // A client that hangs up mid-reply must not kill the test process.
    std::signal(SIGPIPE, SIG_IGN);
    state_ = std::make_shared<State>();
    state_->handler = std::move(handler);
    if (tls) {
        tls_ = true;
        state_->ssl = SSL_CTX_new(TLS_server_method());
        if (!state_->ssl ||
            SSL_CTX_use_certificate_chain_file(state_->ssl, tls->certFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(state_->ssl, tls->keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("LoopbackServer: cannot load the TLS identity");
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("LoopbackServer: socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname reads it back into addr, and a
    // failure at any step closes the socket before throwing.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("LoopbackServer: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(addr.sin_port);
    state_->listenFd = fd;
    state_->acceptor = std::thread(AcceptLoop, state_);
}

// The flag and shutdowns are set under the lock so no connection is missed; shutting the listening
// socket ends accept; the acceptor is joined first so the worker list stops growing, and workers
// are joined outside the lock because each connection's destructor takes it.
LoopbackServer::~LoopbackServer() {
    {
        std::lock_guard lock(state_->mu);
        state_->stopping = true;
        // Wake every blocked read and the accept; stalled handlers wake on the condition.
        for (auto& [number, fd] : state_->activeFds) ::shutdown(fd, SHUT_RDWR);
        state_->cv.notify_all();
    }
    ::shutdown(state_->listenFd, SHUT_RDWR);
    state_->acceptor.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(state_->mu);
        workers.swap(state_->workers);
    }
    for (auto& t : workers) t.join();
    ::close(state_->listenFd);
}

std::string LoopbackServer::url(std::string_view path) const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
           std::string(path);
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
    std::lock_guard lock(state_->mu);
    return state_->requests;
}

// The predicate is checked before waiting, so enough requests already recorded return true at
// once; false only if the count is still short at the timeout.
bool LoopbackServer::waitForRequests(std::size_t n, int timeoutMs) const {
    std::unique_lock lock(state_->mu);
    return state_->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [&] { return state_->requests.size() >= n; });
}

// activeFds empties as each SocketConnection is destroyed, so this is true at once when nothing is
// open.
bool LoopbackServer::waitForIdle(int timeoutMs) const {
    std::unique_lock lock(state_->mu);
    return state_->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [&] { return state_->activeFds.empty(); });
}

int LoopbackServer::connectionsAccepted() const {
    std::lock_guard lock(state_->mu);
    return state_->accepted;
}

// ---- SOAP helpers ------------------------------------------------------------------

namespace {
constexpr const char* kEnvelopeOpen =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""
    " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
    " xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\">"
    "<SOAP-ENV:Body SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">";
constexpr const char* kEnvelopeClose = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}  // namespace

std::string SoapReturnEnvelope(std::string_view operation, std::string_view text) {
    std::string escaped = XmlEscape(text);
    std::string out;
    // The 700 covers the fixed markup; operation goes in unescaped, so "Login" yields the elements
    // NS1:LoginResponse open and close.
    out.reserve(escaped.size() + 700);
    out += kEnvelopeOpen;
    out += "<NS1:";
    out += operation;
    out += "Response xmlns:NS1=\"urn:QuorWebServiceIntf-IQuorWebService\">"
           "<return xsi:type=\"xsd:string\">";
    out += escaped;
    out += "</return></NS1:";
    out += operation;
    out += "Response>";
    out += kEnvelopeClose;
    return out;
}

std::string SoapFaultEnvelope(std::string_view code, std::string_view faultString) {
    return std::string(kEnvelopeOpen) + "<SOAP-ENV:Fault><faultcode>" + XmlEscape(code) +
           "</faultcode><faultstring>" + XmlEscape(faultString) +
           "</faultstring></SOAP-ENV:Fault>" + kEnvelopeClose;
}

std::string OperationFromSoapAction(const RecordedRequest& req) {
    // An absent header gives an empty operation; one pair of surrounding quotes is stripped and
    // the text after the last '#' kept, so a quoted urn:x#Login gives Login, and text without '#'
    // is returned whole.
    std::string action = req.header("SOAPAction").value_or("");
    if (action.size() >= 2 && action.front() == '"' && action.back() == '"')
        action = action.substr(1, action.size() - 2);
    auto hash = action.rfind('#');
    return hash == std::string::npos ? action : action.substr(hash + 1);
}

std::string CallOf(const RecordedRequest& req) {
    std::string call = OperationFromSoapAction(req) + "(";
    // Keeps each non-blank text between a '>' and the next '<', raw and unescaped: the body
    // <a><u>bob</u><p>1</p></a> with operation Login gives Login(bob,1).
    for (std::size_t at = req.body.find('<'); at != std::string::npos;) {
        const std::size_t close = req.body.find('>', at);
        const std::size_t next = req.body.find('<', close);
        if (close == std::string::npos || next == std::string::npos) break;
        const std::string text = req.body.substr(close + 1, next - close - 1);
        if (text.find_first_not_of(" \r\n\t") != std::string::npos) call += text + ",";
        at = next + 1;
    }
    if (call.back() == ',') call.pop_back();
    return call + ")";
}

Handler ServeSoapReturn(std::string text) {
    return ServeSoapReturns({std::move(text)});
}

Handler ServeSoapReturns(std::vector<std::string> texts) {
    // List and counter live behind shared_ptr so every copy of the handler shares them; the atomic
    // increment gives concurrent workers distinct indices.
    auto shared = std::make_shared<std::vector<std::string>>(std::move(texts));
    auto next = std::make_shared<std::atomic<std::size_t>>(0);
    return [shared, next](const RecordedRequest& req, Connection& c) {
        std::size_t i = (*next)++;
        // Indices past the end reuse the last text, so with three texts the fifth request gets the
        // third; an empty list gives empty text.
        const std::string& text =
            shared->empty() ? std::string() : (*shared)[std::min(i, shared->size() - 1)];
        c.reply(200, "OK", {{"Content-Type", "text/xml; charset=utf-8"}},
                SoapReturnEnvelope(OperationFromSoapAction(req), text));
    };
}

}  // namespace cheyuan::testing
