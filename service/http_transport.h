#pragma once
// The HTTP exchange of one service proxy: one POST per call on libcurl.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace cheyuan {

struct AuthChallenge {
    bool proxy = false;    // 407 from a proxy rather than 401 from the server
    std::string host;      // the host (or proxy) that asks
    std::string realm;     // from the challenge, when given
    int attempt = 1;       // 1 for the first prompt of a call
    std::string scheme;    // the scheme the answer will use ("Basic", "Digest", ...)
    bool unencrypted = false;  // the answer would cross the network without TLS
    int maxAttempts = 3;   // the call ends after this many refused answers
};
struct Credentials {
    std::string user;
    std::string password;
};
struct TransferProgress {
    std::int64_t sent = 0, sendTotal = 0;          // request bytes
    std::int64_t received = 0, receiveTotal = 0;   // receiveTotal 0 when unknown
};

// Callbacks that the caller of one call lends to its transport (SetHooks). All may be
// empty; a new transport has none. They are called on the thread that runs the call.
struct TransportHooks {
    // Asked on 401/407; the answer is sent with the same request, once, in the scheme
    // named. nullopt = the user cancelled (the call ends as SilentAbort).
    std::function<std::optional<Credentials>(const AuthChallenge&)> prompt;
    // Called as bytes move; return false to cancel the call (SilentAbort).
    std::function<bool(const TransferProgress&)> progress;
};

// Sees each piece of a reply body as it arrives (first: a new body begins); what it
// raises ends the call with that exception.
using BodyObserver = std::function<void(std::string_view chunk, bool first)>;

class HttpTransport {
public:
    HttpTransport();
    ~HttpTransport();
    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;

    // Splits and keeps the address; raises Failure("Invalid url '%s' - only supports
    // 'http' and 'https' schemes") when it is no http(s) URL.
    void SetAddress(const std::string& address);
    const std::string& address() const;
    void SetSoapAction(const std::string& action);
    const std::string& soapAction() const;
    void SetHooks(TransportHooks hooks);
    void SetBodyObserver(BodyObserver observer);

    // Sends request as one POST and returns the response body. Raises Failure with the
    // system, status or content-type failure text (also for a multipart reply, a reply over
    // settings::MaxReplyBytes(), settings::IdleTimeoutSeconds() without any byte and a SOAP
    // action holding CR, LF or NUL), or SilentAbort (a progress hook or the thread's cancel
    // flag, see call_cancel.h).
    std::string Execute(const std::string& request);

    // Content-Type of the last response read ("" when absent).
    const std::string& responseContentType() const;
    // True while a connection is kept open for a later call.
    bool connected() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace cheyuan
