#include "service/http_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>

#include "service/auth_challenge.h"
#include "service/call_cancel.h"
#include "service/curl_perform.h"
#include "service/http_head.h"
#include "service/memory_tuning.h"
#include "failure/failure.h"
#include "service/settings.h"

namespace cheyuan {
namespace {

constexpr const char* kUserAgent = "QuorKB SOAP 1.2";
constexpr const char* kInvalidUrl = "Invalid url '%s' - only supports 'http' and 'https' schemes";
constexpr const char* kSystemFailure = "%s - URL:%s - SOAPAction:%s";
constexpr const char* kStatusFailure = "%s (%d) - '%s'";
constexpr const char* kContentTypeFailure =
    "Received content of invalid Content-Type setting: %s - SOAP expects \"text/xml\"";
constexpr const char* kMultipartFailure =
    "Received content of unsupported Content-Type setting: %s - SOAP attachments are not supported";
constexpr const char* kTooLarge = "The reply is larger than the limit of %d bytes - URL:%s - SOAPAction:%s";
constexpr const char* kBadAction = "Invalid SOAPAction - it contains a line break or a NUL character";
constexpr const char* kIdle = "Operation timed out: no data for %d seconds";
constexpr const char* kBadOption = "Cannot set up the HTTP library (option %d: %s)";
constexpr int kMaxPrompts = 3;
constexpr const char* kPromptsExhausted = "%s (%d) - '%s' - the credentials were refused %d times; not asked again";

void GlobalInitOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Overwrites a secret before its memory is given back.
void Wipe(std::string& s) {
    volatile char* p = s.data();
    for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

struct CurlUrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct CurlStringDeleter {
    void operator()(char* s) const { curl_free(s); }
};
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

CurlString UrlPart(CURLU* u, CURLUPart part, unsigned flags = 0) {
    char* out = nullptr;
    if (curl_url_get(u, part, &out, flags) != CURLUE_OK) return CurlString();
    return CurlString(out);
}

// The request targets of an address exactly as written, when its path or query holds
// bytes beyond ASCII (libcurl would percent-escape those); empty otherwise, and libcurl's
// own target is right.
struct RawTargets {
    std::string origin;    // "/path?query"
    std::string absolute;  // "scheme://host[:port]/path?query", for a proxy
};
RawTargets RawTargetsNeedingHelp(const std::string& address, const std::string& scheme) {
    std::size_t authority = address.find("://");
    if (authority == std::string::npos) return {};
    authority += 3;
    std::size_t at = address.find_first_of("/?#", authority);
    if (at == std::string::npos) return {};
    std::string target = address.substr(at, address.find('#', at) - at);
    if (std::none_of(target.begin(), target.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return {};
    if (target.front() != '/') target.insert(0, "/");
    std::string hostPort = address.substr(authority, at - authority);
    if (std::size_t user = hostPort.rfind('@'); user != std::string::npos) hostPort.erase(0, user + 1);
    return {target, scheme + "://" + hostPort + target};
}

// Whether libcurl may take a proxy from the environment for this scheme.
bool ProxyVariableSet(const std::string& scheme) {
    const std::string lower = scheme + "_proxy";
    std::string upper = lower;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
    for (const std::string& name : {lower, upper, std::string("all_proxy"), std::string("ALL_PROXY")}) {
        const char* value = std::getenv(name.c_str());
        if (value && *value) return true;
    }
    return false;
}

// The libcurl method for the chosen challenge; a scheme libcurl cannot name alone is left
// to its own choice among those it supports.
unsigned long AuthMethodFor(const OfferedChallenge* chosen) {
    if (chosen && EqualsIgnoringCase(chosen->scheme, "Digest")) return CURLAUTH_DIGEST;
    if (chosen && EqualsIgnoringCase(chosen->scheme, "Basic")) return CURLAUTH_BASIC;
    if (chosen && EqualsIgnoringCase(chosen->scheme, "NTLM")) return CURLAUTH_NTLM;
    if (chosen && EqualsIgnoringCase(chosen->scheme, "Negotiate")) return CURLAUTH_NEGOTIATE;
    return CURLAUTH_ANY;
}

}  // namespace

struct HttpTransport::Impl {
    std::string address;
    std::string curlUrl;  // the address without user and password, as libcurl gets it
    std::string scheme, host, path;
    std::string rawTarget, rawAbsoluteTarget;  // as written, when libcurl would escape them
    int port = 0;
    std::string soapAction;
    TransportHooks hooks;
    std::string responseContentType;

    // The error buffer is declared before the handle so that it outlives it.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::unique_ptr<CURL, CurlDeleter> easy;

    // Per-response state, filled by the callbacks.
    struct Response {
        long status = 0;
        std::string reason;
        std::string contentType;
        std::vector<OfferedChallenge> challenges;  // of all WWW-/Proxy-Authenticate values
        bool headersDone = false;
        std::int64_t received = 0;
        std::string body;
    } response;
    std::int64_t limit = 0;
    bool tooLarge = false;
    bool cancelled = false;
    std::exception_ptr callbackError;
    BodyObserver bodyObserver;
    InterruptiblePerform performer;
    // Inactivity is measured here, from the last byte either way: libcurl's low-speed
    // window averages over its whole period and ends a stall seconds late.
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastByte;
    std::int64_t lastUploaded = 0;
    long idleSeconds = 0;
    bool idleExpired = false;

    void close() {
        easy.reset();
        performer.Reset();
    }
    void SawBytes() { lastByte = Clock::now(); }

    // Asked between rounds of the transfer.
    bool StopNow() {
        if (CancelRequested()) {
            cancelled = true;
            return true;
        }
        if (Clock::now() - lastByte >= std::chrono::seconds(idleSeconds)) {
            idleExpired = true;
            return true;
        }
        return false;
    }

    template <class T>
    void SetOpt(CURL* c, CURLoption option, T value) {
        const CURLcode rc = curl_easy_setopt(c, option, value);
        if (rc != CURLE_OK)
            throw Failure(FormatMessage(kSystemFailure,
                                        {FormatMessage(kBadOption, {std::to_string(static_cast<int>(option)),
                                                                    curl_easy_strerror(rc)}),
                                         address, soapAction}));
    }

    static bool FailingStatus(long status) { return status >= 300 && status != 500; }
    static bool AuthStatus(long status) { return status == 401 || status == 407; }

    static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
        auto* t = static_cast<Impl*>(self);
        t->SawBytes();
        std::string_view line(data, size * count);
        Response& r = t->response;
        if (std::optional<StatusLine> status = ParseStatusLine(line)) {
            // A new response (after a 100, a 401 retried by libcurl, a proxy's CONNECT answer).
            r = Response{};
            r.status = status->status;
            r.reason = std::move(status->reason);
            return line.size();
        }
        if (IsEndOfHead(line)) {
            r.headersDone = true;
            return line.size();
        }
        // Trailers of a chunked body come after the head: they never change what the head
        // said (a trailing Content-Type must not replace the one that was checked).
        if (r.headersDone) return line.size();
        const std::optional<HeaderField> field = ParseHeaderField(line);
        if (!field) return line.size();
        const std::string_view name = field->name, value = field->value;
        if (EqualsIgnoringCase(name, "Content-Type")) {
            r.contentType = std::string(value);
        } else if (EqualsIgnoringCase(name, "Content-Length")) {
            // Reserve once so a large reply is appended without regrowing.
            long long n = std::strtoll(std::string(value).c_str(), nullptr, 10);
            if (n > 0 && !FailingStatus(r.status)) {
                try {
                    r.body.reserve(RoomForHugePages(static_cast<size_t>(std::min<long long>(n, t->limit))));
                    AdviseHugePages(r.body.data(), r.body.capacity());
                } catch (const std::bad_alloc&) {
                    // Only a head start: the body then grows as it comes.
                }
            }
        } else if (EqualsIgnoringCase(name, "WWW-Authenticate") ||
                   EqualsIgnoringCase(name, "Proxy-Authenticate")) {
            for (OfferedChallenge& c : ParseChallenges(value)) r.challenges.push_back(std::move(c));
        }
        return line.size();
    }

    static size_t OnBody(char* data, size_t size, size_t count, void* self) {
        auto* t = static_cast<Impl*>(self);
        size_t n = size * count;
        t->SawBytes();
        Response& r = t->response;
        r.received += static_cast<std::int64_t>(n);
        if (r.received > t->limit) {
            t->tooLarge = true;
            return 0;
        }
        if (FailingStatus(r.status)) {
            // The body of a failed status is not read; a challenge's body is skipped so that
            // libcurl can answer it on the same connection.
            return AuthStatus(r.status) ? n : 0;
        }
        if (t->bodyObserver) {
            // The observer sees the reply as it arrives and may refuse it early; nothing
            // it raises may unwind through libcurl.
            try {
                t->bodyObserver(std::string_view(data, n), r.body.empty());
            } catch (...) {
                t->callbackError = std::current_exception();
                return 0;
            }
        }
        // Memory may run out here; no exception may unwind through libcurl.
        try {
            if (r.body.size() + n > r.body.capacity()) {
                // A reply of unknown length (chunked, no Content-Length) past its first
                // pieces gets room up to the limit at once: untouched room costs address space,
                // not memory, and the body is never copied into a doubled buffer (which would
                // cost the limit and half again, and the copy).
                const std::size_t need = r.body.size() + n;
                const std::size_t limit = static_cast<std::size_t>(t->limit);
                constexpr std::size_t kSmall = 64 * 1024, kMostAtOnce = std::size_t{1} << 30;
                std::size_t room = need <= kSmall ? std::bit_ceil(need) : std::min(limit, kMostAtOnce);
                if (room < need) room = std::min(limit, std::bit_ceil(need));
                try {
                    r.body.reserve(std::max(room, need));
                    AdviseHugePages(r.body.data(), r.body.capacity());
                } catch (const std::bad_alloc&) {
                    // No room at once: grow as the pieces come.
                }
            }
            r.body.append(data, n);
        } catch (...) {
            t->callbackError = std::current_exception();
            return 0;
        }
        return n;
    }

    static int OnProgress(void* self, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                          curl_off_t ulnow) {
        auto* t = static_cast<Impl*>(self);
        if (ulnow != t->lastUploaded) {
            t->lastUploaded = ulnow;
            t->SawBytes();
        }
        if (CancelRequested()) {
            t->cancelled = true;
            return 1;
        }
        if (!t->hooks.progress) return 0;
        try {
            TransferProgress p{ulnow, ultotal, dlnow, dltotal};
            if (!t->hooks.progress(p)) {
                t->cancelled = true;
                return 1;
            }
        } catch (...) {
            // No exception may unwind through libcurl.
            t->callbackError = std::current_exception();
            return 1;
        }
        return 0;
    }

    [[noreturn]] void SystemFailure(CURLcode rc) {
        SystemFailure(errorBuffer[0] ? std::string(errorBuffer) : curl_easy_strerror(rc));
    }
    [[noreturn]] void SystemFailure(std::string text) {
        while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
        std::replace_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
        throw Failure(FormatMessage(kSystemFailure, {text, address, soapAction}));
    }

    std::string Execute(const std::string& request);
    // One call: the handle prepared, the request set up, performed (with authentication
    // rounds) and the reply checked.
    std::string Exchange(const std::string& request);
    CURL* PrepareHandle();
    std::unique_ptr<curl_slist, SlistDeleter> SetUpRequest(CURL* c, const std::string& request);
    void PerformWithAuthentication(CURL* c, Credentials& creds);
    void AnswerChallenge(CURL* c, int prompt, Credentials& creds);
    std::string CheckedBody();
};

std::string HttpTransport::Impl::Execute(const std::string& request) {
    // Whatever goes wrong, the connection is not kept: a later call starts afresh.
    try {
        std::string body = Exchange(request);
        return body;
    } catch (...) {
        close();
        response = Response{};
        throw;
    }
}

std::string HttpTransport::Impl::Exchange(const std::string& request) {
    CURL* c = PrepareHandle();
    const std::unique_ptr<curl_slist, SlistDeleter> headers = SetUpRequest(c, request);
    // Credentials live only for this call; they are wiped and dropped from the handle at
    // the end, whatever the outcome.
    Credentials creds;
    struct ForgetCredentials {
        CURL* c;
        Credentials& creds;
        // A destructor cannot raise; clearing options that were set before cannot fail.
        ~ForgetCredentials() {
            curl_easy_setopt(c, CURLOPT_USERNAME, nullptr);
            curl_easy_setopt(c, CURLOPT_PASSWORD, nullptr);
            curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, nullptr);
            curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, nullptr);
            curl_easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<unsigned long>(CURLAUTH_BASIC));
            curl_easy_setopt(c, CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_BASIC));
            curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, nullptr);
            Wipe(creds.user);
            Wipe(creds.password);
        }
    } forget{c, creds};

    PerformWithAuthentication(c, creds);
    return CheckedBody();
}

CURL* HttpTransport::Impl::PrepareHandle() {
    if (curlUrl.empty()) throw Failure(FormatMessage(kInvalidUrl, {address}));
    if (soapAction.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        throw Failure(kBadAction);

    GlobalInitOnce();
    if (!easy) {
        easy.reset(curl_easy_init());
        if (!easy) throw Failure(FormatMessage(kSystemFailure, {"Out of memory", address, soapAction}));
    }
    CURL* c = easy.get();
    errorBuffer[0] = '\0';
    limit = settings::MaxReplyBytes();
    tooLarge = cancelled = idleExpired = false;
    idleSeconds = settings::IdleTimeoutSeconds();
    callbackError = nullptr;
    responseContentType.clear();
    return c;
}

std::unique_ptr<curl_slist, SlistDeleter> HttpTransport::Impl::SetUpRequest(CURL* c, const std::string& request) {
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    auto add = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (!next) throw Failure(FormatMessage(kSystemFailure, {"Out of memory", address, soapAction}));
        (void)headers.release();
        headers.reset(next);
    };
    add("SOAPAction: \"" + soapAction + "\"");
    add("Content-Type: text/xml");
    add("Accept:");  // no accepted media types are offered
    add("Expect:");  // the body goes with the head, no 100-continue round trip

    const std::string caFile = settings::CaFile();
    SetOpt(c, CURLOPT_ERRORBUFFER, errorBuffer);
    SetOpt(c, CURLOPT_NOSIGNAL, 1L);
    SetOpt(c, CURLOPT_URL, curlUrl.c_str());
    SetOpt(c, CURLOPT_PATH_AS_IS, 1L);
    // Through a proxy the request line needs the absolute form; a server must accept that
    // form too, so it is the one used whenever a proxy may apply.
    const std::string& target = ProxyVariableSet(scheme) ? rawAbsoluteTarget : rawTarget;
    if (!target.empty()) SetOpt(c, CURLOPT_REQUEST_TARGET, target.c_str());
    SetOpt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    SetOpt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    SetOpt(c, CURLOPT_FOLLOWLOCATION, 0L);
    SetOpt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    SetOpt(c, CURLOPT_USERAGENT, kUserAgent);
    SetOpt(c, CURLOPT_HTTPHEADER, headers.get());
    SetOpt(c, CURLOPT_POST, 1L);
    SetOpt(c, CURLOPT_POSTFIELDS, request.data());
    SetOpt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.size()));
    SetOpt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    SetOpt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.empty()) SetOpt(c, CURLOPT_CAINFO, caFile.c_str());
    SetOpt(c, CURLOPT_CONNECTTIMEOUT, settings::ConnectTimeoutSeconds());
    SetOpt(c, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
    SetOpt(c, CURLOPT_HEADERDATA, this);
    SetOpt(c, CURLOPT_WRITEFUNCTION, &Impl::OnBody);
    SetOpt(c, CURLOPT_WRITEDATA, this);
    // Always on: the cancel flag and the inactivity limit are watched from it too.
    SetOpt(c, CURLOPT_XFERINFOFUNCTION, &Impl::OnProgress);
    SetOpt(c, CURLOPT_XFERINFODATA, this);
    SetOpt(c, CURLOPT_NOPROGRESS, 0L);
    return headers;
}

// Performs the request, asking for credentials on 401/407 while the prompt hook answers
// and the retries last; returns once a reply that is no failing status has come.
void HttpTransport::Impl::PerformWithAuthentication(CURL* c, Credentials& creds) {
    for (int prompts = 0;;) {
        response = Response{};
        lastUploaded = 0;
        SawBytes();
        CURLcode rc = performer.Run(c, [this] { return StopNow(); });
        if (callbackError) std::rethrow_exception(callbackError);
        if (cancelled) throw SilentAbort();
        if (idleExpired) SystemFailure(FormatMessage(kIdle, {std::to_string(idleSeconds)}));
        if (tooLarge)
            throw Failure(FormatMessage(kTooLarge, {std::to_string(limit), address, soapAction}));

        const Response& r = response;
        bool statusKnown = r.headersDone || rc == CURLE_OK;
        if (statusKnown && FailingStatus(r.status)) {
            if (AuthStatus(r.status) && hooks.prompt && prompts == kMaxPrompts)
                throw Failure(FormatMessage(kPromptsExhausted, {r.reason, std::to_string(r.status), address,
                                                                std::to_string(kMaxPrompts)}));
            if (AuthStatus(r.status) && hooks.prompt) {
                AnswerChallenge(c, ++prompts, creds);
                continue;
            }
            throw Failure(FormatMessage(kStatusFailure, {r.reason, std::to_string(r.status), address}));
        }
        if (rc != CURLE_OK) SystemFailure(rc);
        return;
    }
}

// Hands the challenge of the current 401/407 reply to the prompt hook and sets the answer
// on the handle for the next round; the answer replaces (and wipes) the last one.
void HttpTransport::Impl::AnswerChallenge(CURL* c, int prompt, Credentials& creds) {
    const Response& r = response;
    const OfferedChallenge* chosen = ChooseChallenge(r.challenges);
    AuthChallenge challenge;
    challenge.proxy = r.status == 407;
    challenge.attempt = prompt;
    challenge.maxAttempts = kMaxPrompts;
    const unsigned long method = AuthMethodFor(chosen);
    if (chosen) {
        challenge.realm = chosen->realm;
        challenge.scheme = chosen->scheme;
    }
    if (challenge.proxy) {
        char* ip = nullptr;
        curl_easy_getinfo(c, CURLINFO_PRIMARY_IP, &ip);
        challenge.host = ip ? ip : "";
        // The way to a proxy is plain HTTP whatever the target.
        challenge.unencrypted = true;
    } else {
        challenge.host = host;
        challenge.unencrypted = scheme != "https";
    }
    std::optional<Credentials> answer = hooks.prompt(challenge);
    if (!answer) throw SilentAbort();
    Wipe(creds.user);
    Wipe(creds.password);
    creds = std::move(*answer);
    Wipe(answer->user);  // a short string's move leaves its bytes behind
    Wipe(answer->password);
    // One scheme, the one asked for: libcurl then answers at once with what
    // the challenge gave, instead of probing again without credentials. The
    // user was told when it travels unencrypted.
    if (challenge.proxy) {
        SetOpt(c, CURLOPT_PROXYUSERNAME, creds.user.c_str());
        SetOpt(c, CURLOPT_PROXYPASSWORD, creds.password.c_str());
        SetOpt(c, CURLOPT_PROXYAUTH, method);
    } else {
        SetOpt(c, CURLOPT_USERNAME, creds.user.c_str());
        SetOpt(c, CURLOPT_PASSWORD, creds.password.c_str());
        SetOpt(c, CURLOPT_HTTPAUTH, method);
    }
}

// What the reply's Content-Type allows: the body, or the failure naming the type.
std::string HttpTransport::Impl::CheckedBody() {
    responseContentType = response.contentType;
    const std::string& type = responseContentType;
    if (EqualsIgnoringCase(type, "text/plain") || EqualsIgnoringCase(type, "text/html"))
        throw Failure(FormatMessage(kContentTypeFailure, {type}));
    if (StartsWithIgnoringCase(type, "multipart/related"))
        throw Failure(FormatMessage(kMultipartFailure, {type}));
    return std::move(response.body);
}

HttpTransport::HttpTransport() : impl_(std::make_unique<Impl>()) {}

HttpTransport::~HttpTransport() = default;

void HttpTransport::SetAddress(const std::string& address) {
    Impl& t = *impl_;
    t.close();
    t.address = address;
    t.curlUrl.clear();
    auto invalid = [&] { return Failure(FormatMessage(kInvalidUrl, {address})); };
    if (address.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) throw invalid();
    GlobalInitOnce();

    std::unique_ptr<CURLU, CurlUrlDeleter> u(curl_url());
    // The path goes out as written: no dot segments removed, nothing escaped or unescaped.
    if (!u || curl_url_set(u.get(), CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) !=
                  CURLUE_OK)
        throw invalid();
    CurlString scheme = UrlPart(u.get(), CURLUPART_SCHEME);
    CurlString host = UrlPart(u.get(), CURLUPART_HOST);
    if (!scheme || !host || !*host.get()) throw invalid();
    const std::string s = LowerAscii(scheme.get());
    if (s != "http" && s != "https") throw invalid();
    CurlString port = UrlPart(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    CurlString path = UrlPart(u.get(), CURLUPART_PATH);

    // A user name or password written in the address is not used.
    curl_url_set(u.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(u.get(), CURLUPART_PASSWORD, nullptr, 0);
    curl_url_set(u.get(), CURLUPART_FRAGMENT, nullptr, 0);
    CurlString whole = UrlPart(u.get(), CURLUPART_URL);
    if (!whole) throw invalid();

    t.scheme = s;
    t.host = host.get();
    t.port = port ? std::atoi(port.get()) : (s == "https" ? 443 : 80);
    t.path = path ? path.get() : "/";
    RawTargets raw = RawTargetsNeedingHelp(address, s);
    t.rawTarget = raw.origin;
    t.rawAbsoluteTarget = raw.absolute;
    t.curlUrl = whole.get();
}

const std::string& HttpTransport::address() const { return impl_->address; }
void HttpTransport::SetSoapAction(const std::string& action) { impl_->soapAction = action; }
const std::string& HttpTransport::soapAction() const { return impl_->soapAction; }
void HttpTransport::SetHooks(TransportHooks hooks) { impl_->hooks = std::move(hooks); }
void HttpTransport::SetBodyObserver(BodyObserver observer) { impl_->bodyObserver = std::move(observer); }
std::string HttpTransport::Execute(const std::string& request) { return impl_->Execute(request); }
const std::string& HttpTransport::responseContentType() const { return impl_->responseContentType; }
bool HttpTransport::connected() const { return impl_->easy != nullptr; }

}  // namespace cheyuan
