#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: it listens on an ephemeral port from
// construction to destruction, records every request whole and lets a handler answer it,
// either in one go or byte by byte (pieces, chunks, a stall, an early close).
//
//   LoopbackServer server([](const RecordedRequest& req, Connection& c) {
//       c.reply(200, "OK", {{"Content-Type", "text/xml"}}, "<x/>");
//   });
//   transport.SetAddress(server.url("/soap"));
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cheyuan::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
    std::string requestLine;               // "POST /path HTTP/1.1"
    std::vector<std::string> headerLines;  // raw lines, in order, without CR LF
    std::string body;                      // exactly Content-Length bytes
    int connection = 0;                    // 1 for the first accepted connection, and so on

    std::string method() const;
    std::string target() const;
    // Value of the first header with this name (case-insensitive), trimmed; nullopt if absent.
    std::optional<std::string> header(std::string_view name) const;
    // Number of header lines with this name.
    int headerCount(std::string_view name) const;
};

// One accepted connection, as the handler sees it. All writes return false once the peer
// is gone or the server is stopping.
class Connection {
public:
    virtual ~Connection() = default;
    // A whole response with Content-Length (added unless already in headers).
    bool reply(int status, std::string_view reason, const HeaderList& headers,
               std::string_view body);
    // The status line and headers only, as given (no Content-Length added).
    bool sendHead(int status, std::string_view reason, const HeaderList& headers);
    // Raw bytes as they are.
    virtual bool write(std::string_view bytes) = 0;
    // One chunk of a chunked body; an empty piece writes the last chunk.
    bool writeChunk(std::string_view piece);
    // Blocks until the server stops (a stalled peer); returns at teardown.
    virtual void stallUntilStopped() = 0;
    // Closes the connection now; nothing more is read from it.
    virtual void close() = 0;
};

using Handler = std::function<void(const RecordedRequest&, Connection&)>;

// PEM files of a TLS server identity.
struct TlsIdentity {
    std::string certFile;
    std::string keyFile;
};

class LoopbackServer {
public:
    explicit LoopbackServer(Handler handler);
    // A TLS server presenting the given identity.
    LoopbackServer(Handler handler, TlsIdentity tls);
    ~LoopbackServer();  // stops, unblocks stalled handlers, joins every thread
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>" + path ("https://" for a TLS server).
    std::string url(std::string_view path = "/") const;

    std::vector<RecordedRequest> requests() const;
    // Waits until at least n requests were recorded; false after the timeout.
    bool waitForRequests(std::size_t n, int timeoutMs = 10000) const;
    // Waits until every accepted connection has ended (the client closed it); false after
    // the timeout.
    bool waitForIdle(int timeoutMs = 10000) const;
    int connectionsAccepted() const;

    struct State;  // internal, shared with the server's threads

private:
    void start(Handler handler, std::optional<TlsIdentity> tls);
    std::shared_ptr<State> state_;
    std::uint16_t port_ = 0;
    bool tls_ = false;
};

// Reply helpers shared by the tests.

// A SOAP 1.1 response envelope whose response element <operation>Response holds one
// <return xsi:type="xsd:string"> with the text (XML-escaped).
std::string SoapReturnEnvelope(std::string_view operation, std::string_view text);
// A SOAP 1.1 fault envelope.
std::string SoapFaultEnvelope(std::string_view code, std::string_view faultString);
// The operation name from a request's SOAPAction header ("...#name", quotes allowed).
std::string OperationFromSoapAction(const RecordedRequest& req);
// The operation and the argument values a request carried, as "op(v1,v2)" (the values
// are the envelope's only non-blank texts).
std::string CallOf(const RecordedRequest& req);
// A handler that answers every request with a 200 text/xml SOAP reply carrying text.
Handler ServeSoapReturn(std::string text);
// A handler that answers each request with the next text of the list, in order (the last
// one again when the list runs out).
Handler ServeSoapReturns(std::vector<std::string> texts);

}  // namespace cheyuan::testing
