// The HTTP transport against real loopback servers: what goes on the wire, and what the
// transport makes of each kind of reply.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "failure/failure.h"
#include "service/http_transport.h"
#include "service/memory_tuning.h"
#include "service/soap_reader.h"
#include "tests/support/http_auth.h"
#include "tests/support/loopback_server.h"
#include "tests/support/test_env.h"
#include "tests/support/tls_certificates.h"

namespace cheyuan {
namespace {

using testing::Connection;
using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::ScopedEnv;

// The service path every request target and failure message here is built from.
const std::string kPath = "/webserviceQUOR2/QUOR2.dll/soap/IQuorWebService";
// Sent in double quotes as the SOAPAction header, and appended to the system failure frame.
const std::string kAction = "urn:QuorWebServiceIntf-IQuorWebService#ws_quor_GetCount";
// UTF-8, a CR LF and a NUL byte: the body must arrive byte for byte.
const char kRequestBytes[] = "<?xml version=\"1.0\"?>\r\n<x>\xE8\xA5\xBF\xE8\x8D\xAF</x>\0end";
// Built with an explicit length so the embedded NUL and the "end" after it stay in the body;
// sizeof - 1 drops only the terminator the literal adds.
const std::string kRequest(kRequestBytes, sizeof kRequestBytes - 1);

const bool kDirect = testing::KeepLoopbackDirect();

// Runs one call; returns the body, or "FAILURE: <message>" / "SILENT ABORT".
std::string Call(HttpTransport& t, const std::string& request = kRequest) {
    // Failures become "FAILURE: " plus their message and a silent abort becomes its own marker, so
    // tables can compare one string per call.
    try {
        return t.Execute(request);
    } catch (const Failure& f) {
        return "FAILURE: " + f.message();
    } catch (const SilentAbort&) {
        return "SILENT ABORT";
    }
}

// Each call gets a new transport, so no connection carries over between these calls; the hooks are
// moved into it before the address and action are set.
std::string Call(const std::string& url, TransportHooks hooks = {}, const std::string& action = kAction) {
    HttpTransport t;
    t.SetHooks(std::move(hooks));
    t.SetAddress(url);
    t.SetSoapAction(action);
    std::string out = Call(t);
    // After any failure the connection is gone; after success it is kept.
    bool failed = out.rfind("FAILURE: ", 0) == 0 || out == "SILENT ABORT";
    EXPECT_EQ(t.connected(), !failed) << "after: " << out;
    return out;
}

// The search resumes after the inserted text, so a replacement that contains from is not replaced
// again: Replace("%u-%u", "%u", "x") gives "x-x".
std::string Replace(std::string s, const std::string& from, const std::string& to) {
    for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// The system failure frame around libcurl's one-line text.
void ExpectSystemFailure(const std::string& got, const std::string& url) {
    // The frame is "FAILURE: " + text + " - URL:" + url + " - SOAPAction:" + kAction.
    const std::string head = "FAILURE: ", tail = " - URL:" + url + " - SOAPAction:" + kAction;
    // The strict greater-than requires a non-empty text between head and tail.
    bool framed = got.size() > head.size() + tail.size() && got.rfind(head, 0) == 0 &&
                  got.compare(got.size() - tail.size(), tail.size(), tail) == 0;
    std::string text = framed ? got.substr(head.size(), got.size() - head.size() - tail.size()) : "";
    // Fails when the frame is missing or libcurl's text holds a CR or LF.
    EXPECT_TRUE(framed && text.find_first_of("\r\n") == std::string::npos) << "got: " << got;
}

TEST(HttpTransport, SendsOnePostWithTheContractHeadersAndTheBodyUnchanged) {
    LoopbackServer server([](const RecordedRequest&, Connection& c) {
        c.reply(200, "OK", {{"Content-Type", "text/xml; charset=utf-8"}}, "<reply/>");
    });
    HttpTransport t;
    t.SetAddress(server.url(kPath));
    t.SetSoapAction(kAction);
    // No connection exists before the first Execute, which opens one on demand.
    EXPECT_FALSE(t.connected());
    EXPECT_EQ(t.Execute(kRequest), "<reply/>");
    // The reply's Content-Type is kept as it was received, parameters included.
    EXPECT_EQ(t.responseContentType(), "text/xml; charset=utf-8");
    EXPECT_TRUE(t.connected());

    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    const RecordedRequest& r = reqs[0];
    EXPECT_EQ(r.requestLine, "POST " + kPath + " HTTP/1.1");
    EXPECT_EQ(r.header("SOAPAction"), "\"" + kAction + "\"");
    EXPECT_EQ(r.header("Content-Type"), "text/xml");
    // The transport must replace any default Content-Type instead of adding a second one.
    EXPECT_EQ(r.headerCount("Content-Type"), 1);
    EXPECT_EQ(r.header("User-Agent"), "QuorKB SOAP 1.2");
    EXPECT_EQ(r.header("Host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(r.header("Content-Length"), std::to_string(kRequest.size()));
    // No Accept header, no Expect (so no wait for 100-continue), and no credentials unless a
    // prompt supplies them.
    EXPECT_EQ(r.header("Accept"), std::nullopt);
    EXPECT_EQ(r.header("Expect"), std::nullopt);
    EXPECT_EQ(r.header("Authorization"), std::nullopt);
    EXPECT_EQ(r.body, kRequest);
    // The two headers the transport adds keep their order.
    auto at = [&](const char* prefix) {
        for (std::size_t i = 0; i < r.headerLines.size(); ++i)
            if (r.headerLines[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
        return -1;
    };
    EXPECT_LT(at("SOAPAction: \""), at("Content-Type: text/xml"));
}

TEST(HttpTransport, RequestTargetComesFromTheAddress) {
    LoopbackServer server([](const RecordedRequest&, Connection& c) { c.reply(200, "OK", {}, "x"); });
    // The host and port of the one server every row talks to.
    const std::string base = "127.0.0.1:" + std::to_string(server.port());
    struct Row {
        const char* name;
        std::string address;
        std::string target;
    } rows[] = {
        {"path", "http://" + base + "/a/b", "/a/b"},
        {"query kept", "http://" + base + "/a?wsdl=1&x=2", "/a?wsdl=1&x=2"},
        {"fragment dropped", "http://" + base + "/a#frag", "/a"},
        {"no path", "http://" + base, "/"},
        {"user and password unused", "http://user:secret@" + base + "/p", "/p"},
        {"upper-case scheme", "HTTP://" + base + "/u", "/u"},
    };
    // All rows share one server, so waiting for ++seen requests makes sure this row's request has
    // arrived, and back() is that request.
    std::size_t seen = 0;
    for (const Row& row : rows) {
        EXPECT_EQ(Call(row.address), "x") << row.name;
        ASSERT_TRUE(server.waitForRequests(++seen));
        RecordedRequest r = server.requests().back();
        EXPECT_EQ(r.target(), row.target) << row.name << ": " << row.address;
        // User and password in the address are not turned into an Authorization header.
        EXPECT_EQ(r.header("Authorization"), std::nullopt) << row.name;
    }
}

TEST(HttpTransport, StatusAndContentTypeOfTheReply) {
    // As the rows show, 200 to 299 pass and 300 and above fail with the reason phrase, except a
    // 500 sent as text/xml, which passes so a SOAP fault can be read. The content-type check
    // refuses bare text/html in either letter case and text/plain, but lets through text/html with
    // a charset, other types and no type at all.
    struct Row {
        const char* name;
        int status;
        const char* reason;
        testing::HeaderList headers;
        std::string body;
        std::string expected;  // "%u" stands for the address
    } rows[] = {
        {"404 fails with the reason", 404, "Not Found", {{"Content-Type", "text/html"}}, "<h1>gone</h1>",
         "FAILURE: Not Found (404) - '%u'"},
        {"302 is not followed", 302, "Found", {{"Location", "/elsewhere"}}, "",
         "FAILURE: Found (302) - '%u'"},
        {"300 is the lower bound", 300, "Multiple Choices", {}, "", "FAILURE: Multiple Choices (300) - '%u'"},
        {"empty reason", 503, "", {}, "", "FAILURE:  (503) - '%u'"},
        {"500 text/xml passes", 500, "Internal Server Error", {{"Content-Type", "text/xml"}}, "<fault/>", "<fault/>"},
        {"500 text/html", 500, "Internal Server Error", {{"Content-Type", "text/html"}}, "<html/>",
         "FAILURE: Received content of invalid Content-Type setting: text/html - SOAP expects \"text/xml\""},
        {"TEXT/HTML kept as received", 200, "OK", {{"Content-Type", "TEXT/HTML"}}, "x",
         "FAILURE: Received content of invalid Content-Type setting: TEXT/HTML - SOAP expects \"text/xml\""},
        {"text/plain", 200, "OK", {{"Content-Type", "text/plain"}}, "x",
         "FAILURE: Received content of invalid Content-Type setting: text/plain - SOAP expects \"text/xml\""},
        {"text/html with charset passes", 200, "OK", {{"Content-Type", "text/html; charset=utf-8"}}, "<p/>", "<p/>"},
        {"no Content-Type passes", 200, "OK", {}, "<r/>", "<r/>"},
        {"other type passes", 200, "OK", {{"Content-Type", "application/octet-stream"}}, "b", "b"},
        {"empty body", 200, "OK", {{"Content-Type", "text/xml"}}, "", ""},
        {"attachments refused", 200, "OK", {{"Content-Type", "Multipart/Related; boundary=xx"}}, "--xx--",
         "FAILURE: Received content of unsupported Content-Type setting: Multipart/Related; boundary=xx"
         " - SOAP attachments are not supported"},
        {"299 passes", 299, "Odd", {{"Content-Type", "text/xml"}}, "<ok/>", "<ok/>"},
    };
    for (const Row& row : rows) {
        // A new server per row, so a single recorded request shows that no call was retried or
        // redirected.
        LoopbackServer server([&](const RecordedRequest&, Connection& c) {
            c.reply(row.status, row.reason, row.headers, row.body);
        });
        std::string url = server.url(kPath);
        // The expected text holds %u wherever the server's address appears, since the port is
        // known only now.
        std::string expected = Replace(row.expected, "%u", url);
        EXPECT_EQ(Call(url), expected) << row.name;
        EXPECT_EQ(server.requests().size(), 1u) << row.name;
    }
}

TEST(HttpTransport, HostileHeadsCannotChangeWhatWasChecked) {
    // A trailer after a chunked body does not replace the Content-Type of the head.
    LoopbackServer trailer([](const RecordedRequest&, Connection& c) {
        // The head announces a Content-Type trailer that is to follow the body.
        c.sendHead(200, "OK", {{"Content-Type", "text/xml"}, {"Transfer-Encoding", "chunked"}, {"Trailer", "Content-Type"}});
        c.writeChunk("<r/>");
        // Written raw: the last chunk "0", a trailer field and the blank line; if the trailer
        // replaced the head's text/xml, the reply would be refused as text/html.
        c.write("0\r\nContent-Type: text/html\r\n\r\n");
    });
    EXPECT_EQ(Call(trailer.url(kPath)), "<r/>");

    // A reason phrase is read into a 4096-byte buffer: the message holds its first 4095 bytes.
    const std::string reason(5000, 'r');
    LoopbackServer longReason([&](const RecordedRequest&, Connection& c) { c.reply(404, reason, {}, ""); });
    EXPECT_EQ(Call(longReason.url(kPath)), "FAILURE: " + reason.substr(0, 4095) + " (404) - '" + longReason.url(kPath) + "'");
}

TEST(HttpTransport, BodyArrivingInPiecesIsHandedOverWholeInOrder) {
    // The numbers 0 to 2999, each followed by a comma: 20 + 270 + 3600 + 10000 = 13,890 bytes.
    std::string body;
    for (int i = 0; i < 3000; ++i) body += std::to_string(i) + ",";
    struct Row {
        const char* name;
        bool chunked;
    } rows[] = {{"small pieces with Content-Length", false}, {"chunked", true}};
    for (const Row& row : rows) {
        LoopbackServer server([&](const RecordedRequest&, Connection& c) {
            if (row.chunked) {
                c.sendHead(200, "OK", {{"Content-Type", "text/xml"}, {"Transfer-Encoding", "chunked"}});
                // Chunks of 7 bytes, 1,985 of them, so the client reassembles many tiny chunks.
                for (std::size_t i = 0; i < body.size(); i += 7) c.writeChunk(std::string_view(body).substr(i, 7));
                c.writeChunk("");
            } else {
                c.sendHead(200, "OK", {{"Content-Type", "text/xml"}, {"Content-Length", std::to_string(body.size())}});
                // Writes of 5 bytes under one Content-Length, so the body comes in many small
                // reads.
                for (std::size_t i = 0; i < body.size(); i += 5) c.write(std::string_view(body).substr(i, 5));
            }
        });
        EXPECT_EQ(Call(server.url(kPath)), body) << row.name;
    }
}

// Large bodies go into a buffer advised for huge pages as they come: reserved from the
// Content-Length, or grown when the length is not known; either way byte for byte.
TEST(HttpTransport, LargeBodiesArriveWhole) {
    // 9 MiB holding every byte value, NUL included; the i / 4093 term shifts the 256-byte cycle
    // every 4093 bytes, so a block that is dropped or repeated shows up as a mismatch.
    std::string body(9u << 20, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 131 + i / 4093) & 0xFF);
    for (bool chunked : {false, true}) {
        LoopbackServer server([&](const RecordedRequest&, Connection& c) {
            constexpr std::size_t kPiece = 65521;
            if (chunked) {
                c.sendHead(200, "OK", {{"Content-Type", "text/xml"}, {"Transfer-Encoding", "chunked"}});
                for (std::size_t i = 0; i < body.size(); i += kPiece)
                    if (!c.writeChunk(std::string_view(body).substr(i, kPiece))) return;
                c.writeChunk("");
            } else {
                c.sendHead(200, "OK", {{"Content-Type", "text/xml"}, {"Content-Length", std::to_string(body.size())}});
                for (std::size_t i = 0; i < body.size(); i += kPiece)
                    if (!c.write(std::string_view(body).substr(i, kPiece))) return;
            }
        });
        const std::string got = Call(server.url(kPath));
        // The size is checked first for a short message; contents are compared with EXPECT_TRUE so
        // a mismatch does not print 9 MiB.
        EXPECT_EQ(got.size(), body.size()) << (chunked ? "chunked" : "Content-Length");
        EXPECT_TRUE(got == body) << (chunked ? "chunked" : "Content-Length");
    }
}

// The advice covers only whole 2 MiB pages inside the range, never a byte outside it, and
// leaves every byte as it was; a range the kernel refuses is no failure.
TEST(MemoryTuning, HugePageAdviceStaysInsideTheRangeAndKeepsItsBytes) {
    constexpr std::size_t kMiB = std::size_t{1} << 20, kMapped = 24 * kMiB;
    // A 24 MiB private anonymous mapping, page-aligned but not necessarily on a 2 MiB boundary.
    void* mapped = mmap(nullptr, kMapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* base = static_cast<char*>(mapped);
    // A 2 MiB boundary with room on both sides.
    char* aligned = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(base) + 4 * kMiB) & ~(2 * kMiB - 1));
    // A known pattern in every byte, so any change made by the advice can be found below.
    for (std::size_t i = 0; i < kMapped; ++i) base[i] = static_cast<char>(i * 7 + i / 4096);
    struct Row {
        const char* name;
        std::ptrdiff_t offset;  // from the boundary
        std::size_t bytes;
        // The byte count AdviseHugePages is expected to report for the row.
        std::size_t advised;
    };
    // Only whole 2 MiB pages inside [at, at + bytes) count, and below 4 MiB nothing is advised
    // even when one page fits. For odd start and odd size, at is aligned + 4095 and the end is
    // aligned + 6 MiB + 4098, so the pages from aligned + 2 MiB to aligned + 6 MiB give 4 MiB.
    const Row rows[] = {
        {"nothing", 0, 0, 0},
        {"too small to be worth it", 0, 4 * kMiB - 1, 0},
        {"two whole pages", 0, 4 * kMiB, 4 * kMiB},
        {"one byte in: one whole page left", 1, 4 * kMiB, 2 * kMiB},
        {"odd start and odd size", 4095, 6 * kMiB + 3, 4 * kMiB},
        {"starts one byte before a boundary", -1, 4 * kMiB + 1, 4 * kMiB},
        {"starts mid-page, ends mid-page", static_cast<std::ptrdiff_t>(kMiB), 5 * kMiB, 4 * kMiB},
        {"ends one byte short of a boundary", 0, 6 * kMiB - 1, 4 * kMiB},
    };
    for (const Row& row : rows) {
        char* at = aligned + row.offset;
        EXPECT_EQ(AdviseHugePages(at, row.bytes), row.advised) << row.name;
    }
    // Stops at the first changed byte, so a broken run reports once rather than millions of times.
    for (std::size_t i = 0; i < kMapped; ++i)
        if (base[i] != static_cast<char>(i * 7 + i / 4096)) {
            ADD_FAILURE() << "byte " << i << " changed";
            break;
        }
    // Written again after the advice, the memory holds what it is given.
    std::memset(base, 0x5A, kMapped);
    // A full write over the advised memory reads back unchanged.
    EXPECT_EQ(std::count(base, base + kMapped, 0x5A), static_cast<std::ptrdiff_t>(kMapped));

    // Reserved with its room, a large buffer is advised from its first boundary to past its
    // end, wherever it starts.
    for (std::size_t bytes : {4 * kMiB, 9 * kMiB + 3}) {
        // Every offset lies inside the first page, so aligned + 2 MiB is the first boundary at or
        // after at; the advised run that starts there must reach at least at + bytes.
        for (std::size_t offset : {std::size_t{1}, std::size_t{4095}, kMiB, 2 * kMiB - 1}) {
            char* at = aligned + offset;
            const std::size_t advised = AdviseHugePages(at, RoomForHugePages(bytes));
            EXPECT_GE(aligned + 2 * kMiB + advised, at + bytes) << bytes << " bytes at +" << offset;
        }
    }
    // Below the size worth advising, the room asked for is the size itself.
    EXPECT_EQ(RoomForHugePages(kMiB), kMiB);

    // A null start advises nothing.
    EXPECT_EQ(AdviseHugePages(nullptr, 8 * kMiB), 0u);
    // A range past the end of the address space is not advised at all.
    EXPECT_EQ(AdviseHugePages(reinterpret_cast<void*>(UINTPTR_MAX - kMiB), 8 * kMiB), 0u);
    // Memory no longer mapped: the kernel refuses, and that is all.
    ASSERT_EQ(munmap(mapped, kMapped), 0);
    // After munmap, the count is still the whole pages in the range: the kernel's refusal neither
    // throws nor lowers the result.
    EXPECT_EQ(AdviseHugePages(aligned, 4 * kMiB), 4 * kMiB);
}

TEST(HttpTransport, UnreachableServiceFailsWithTheSystemFailureFrame) {
    std::string url;
    {
        // A port that was just free on 127.0.0.1: nothing listens there any more.
        LoopbackServer gone([](const RecordedRequest&, Connection&) {});
        // The server is destroyed at the end of the block, so its port is closed when the call is
        // made.
        url = gone.url(kPath);
    }
    ExpectSystemFailure(Call(url), url);
}

TEST(HttpTransport, AnEarlyCloseIsASystemFailure) {
    // Promises 100 bytes, sends 9 and closes, so the body ends short.
    LoopbackServer server([](const RecordedRequest&, Connection& c) {
        c.sendHead(200, "OK", {{"Content-Type", "text/xml"}, {"Content-Length", "100"}});
        c.write("only part");
        c.close();
    });
    ExpectSystemFailure(Call(server.url(kPath)), server.url(kPath));
}

TEST(HttpTransport, InvalidAddressesAreRefusedWhenSet) {
    LoopbackServer server([](const RecordedRequest&, Connection& c) { c.reply(200, "OK", {}, ""); });
    // %p stands for the server's port; the last row tries to slip a header in through CR LF inside
    // the address.
    const char* rows[] = {
        "ftp://127.0.0.1:%p/x", "file:///etc/passwd", "garbage", "", "http://", "mailto:a@127.0.0.1",
        "gopher://127.0.0.1:%p/", "http://127.0.0.1:%p/a\r\nX-Injected: 1",
    };
    for (const char* pattern : rows) {
        std::string address = Replace(pattern, "%p", std::to_string(server.port()));
        HttpTransport t;
        try {
            t.SetAddress(address);
            // Reached only if SetAddress accepted the address.
            ADD_FAILURE() << "accepted: " << address;
        } catch (const Failure& f) {
            EXPECT_EQ(f.message(), "Invalid url '" + address + "' - only supports 'http' and 'https' schemes")
                << address;
        }
        t.SetSoapAction(kAction);
        // The refused address is not kept: Execute on the same transport fails with the same
        // message and does not connect.
        EXPECT_EQ(Call(t), "FAILURE: Invalid url '" + address + "' - only supports 'http' and 'https' schemes")
            << "a refused address is not used later either: " << address;
    }
    // Not one row reached the server.
    EXPECT_EQ(server.connectionsAccepted(), 0);
}

TEST(HttpTransport, LineBreaksInTheSoapActionAreRefusedBeforeSending) {
    LoopbackServer server([](const RecordedRequest&, Connection& c) { c.reply(200, "OK", {}, ""); });
    // The NUL row is built with an explicit length of 3 so the byte survives.
    const std::string rows[] = {"a\r\nX-Injected: 1", "a\nb", "a\rb", std::string("a\0b", 3)};
    for (const std::string& action : rows) {
        // This overload also checks that the transport ends up disconnected after the refusal.
        EXPECT_EQ(Call(server.url(kPath), {}, action),
                  "FAILURE: Invalid SOAPAction - it contains a line break or a NUL character");
    }
    EXPECT_EQ(server.connectionsAccepted(), 0);
}

TEST(HttpTransport, ConnectionIsKeptAfterSuccessAndDroppedAfterFailure) {
    // Counted on the server thread, so it is atomic.
    std::atomic<int> calls{0};
    LoopbackServer server([&](const RecordedRequest&, Connection& c) {
        // Only the third request gets a 404, placing one failure between successes.
        if (++calls == 3) c.reply(404, "Not Found", {}, "");
        else c.reply(200, "OK", {}, "ok");
    });
    HttpTransport t;
    t.SetAddress(server.url(kPath));
    t.SetSoapAction(kAction);
    EXPECT_EQ(Call(t), "ok");
    EXPECT_EQ(Call(t), "ok");
    EXPECT_EQ(server.connectionsAccepted(), 1) << "the second call reuses the connection";
    EXPECT_EQ(Call(t), "FAILURE: Not Found (404) - '" + server.url(kPath) + "'");
    EXPECT_FALSE(t.connected());
    // The call after the failure succeeds on a new connection.
    EXPECT_EQ(Call(t), "ok");
    EXPECT_EQ(server.connectionsAccepted(), 2) << "after a failure the next call connects afresh";
    // Setting the address again, even to the same value, closes the open connection.
    t.SetAddress(server.url(kPath));
    EXPECT_FALSE(t.connected()) << "setting the address closes the connection";
}

TEST(HttpTransport, PathIsSentAsWritten) {
    LoopbackServer server([](const RecordedRequest&, Connection& c) { c.reply(200, "OK", {}, "<ok/>"); });
    // The server's base address with an empty path, so each row's path is appended as written.
    const std::string base = server.url("");
    struct Row {
        const char* name;
        std::string path;  // after the authority; also the request target expected
    } rows[] = {
        {"dot segments kept", "/a/../b/./c"},
        {"escapes kept", "/a%2Fb%41%20"},
        {"UTF-8 bytes unescaped", "/\xE8\xA5\xBF\xE8\x8D\xAF/soap"},
        {"query kept", "/soap?x=1&y=%7e"},
        {"double slash", "//soap//x"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Call(base + row.path), "<ok/>") << row.name;
        ASSERT_FALSE(server.requests().empty());
        // The request line carries the path byte for byte: dot segments are not resolved, escapes
        // are not decoded and raw UTF-8 is not escaped.
        EXPECT_EQ(server.requests().back().requestLine, "POST " + row.path + " HTTP/1.1") << row.name;
    }
}

TEST(HttpTransport, PathIsSentAsWrittenThroughAProxy) {
    LoopbackServer proxy([](const RecordedRequest&, Connection& c) { c.reply(200, "OK", {}, "<via-proxy/>"); });
    // libcurl takes http_proxy from the environment; clearing both spellings of no_proxy makes
    // every row go through the loopback proxy.
    ScopedEnv via("http_proxy", proxy.url(""));
    ScopedEnv direct1("no_proxy", std::nullopt), direct2("NO_PROXY", std::nullopt);
    // kb.test is only ever named to the proxy and never resolved by the client.
    const std::string rows[] = {"http://kb.test/a/../b", "http://kb.test:8080/./x/%41",
                                "http://kb.test:8080/\xE8\xA5\xBF?q=\xE8\x8D\xAF"};
    for (const std::string& address : rows) {
        EXPECT_EQ(Call(address), "<via-proxy/>") << address;
        ASSERT_FALSE(proxy.requests().empty());
        // Through a proxy the request target is the absolute form, the address exactly as given.
        EXPECT_EQ(proxy.requests().back().requestLine, "POST " + address + " HTTP/1.1");
    }
    // A host the proxy is bypassed for gets the same absolute form, which a server must
    // accept, rather than an escaped path.
    ScopedEnv bypass("no_proxy", "127.0.0.1");
    LoopbackServer direct([](const RecordedRequest&, Connection& c) { c.reply(200, "OK", {}, "<direct/>"); });
    const std::string address = direct.url("/\xE8\xA5\xBF");
    // The proxy's count before the direct call, to show the bypassed call did not go through it.
    const size_t viaProxy = proxy.requests().size();
    EXPECT_EQ(Call(address), "<direct/>");
    ASSERT_EQ(direct.requests().size(), 1u);
    // The bypassed call also uses the absolute form, with the UTF-8 path bytes unchanged.
    EXPECT_EQ(direct.requests()[0].requestLine, "POST " + address + " HTTP/1.1");
    EXPECT_EQ(proxy.requests().size(), viaProxy);
}

TEST(HttpTransport, AddressesThatCannotBeSentAreInvalid) {
    const std::string rows[] = {"http://127.0.0.1:1/a b", "http://127.0.0.1:1/a\tb", "http://127.0.0.1:1/a\x7F"};
    for (const std::string& address : rows) {
        HttpTransport t;
        try {
            t.SetAddress(address);
            ADD_FAILURE() << "accepted: " << address;
        } catch (const Failure& f) {
            EXPECT_EQ(f.message(), "Invalid url '" + address + "' - only supports 'http' and 'https' schemes");
        }
    }
}

// ---- authentication ------------------------------------------------------------------

struct PromptLog {
    // Every challenge passed to the prompt, in order.
    std::vector<AuthChallenge> seen;
};

// The hook keeps a reference to log, so log must outlive the transport that holds it; every prompt
// is recorded and given the same answer.
TransportHooks Prompting(PromptLog& log, std::optional<Credentials> answer) {
    TransportHooks hooks;
    hooks.prompt = [&log, answer](const AuthChallenge& c) {
        log.seen.push_back(c);
        return answer;
    };
    return hooks;
}

// A server that wants Digest (it also offers Basic, which must never be taken over http).
testing::Handler DigestProtected(std::string password) {
    // The server accepts only Digest with user doctor, realm kb and nonce n0nce; anything else
    // gets a 401 that offers Digest and Basic.
    return [password](const RecordedRequest& req, Connection& c) {
        if (testing::CheckDigest(req, "doctor", password, "kb", "n0nce")) {
            c.reply(200, "OK", {{"Content-Type", "text/xml"}}, "<granted/>");
        } else {
            // Two separate WWW-Authenticate headers, one per scheme.
            c.reply(401, "Unauthorized",
                    {{"WWW-Authenticate", testing::DigestChallenge("kb", "n0nce")},
                     {"WWW-Authenticate", "Basic realm=\"kb\""}},
                    "denied");
        }
    };
}

TEST(HttpTransport, CancelledPromptIsASilentAbort) {
    LoopbackServer server(DigestProtected("pw"));
    PromptLog log;
    // Answering nullopt cancels the prompt; the call then ends as a silent abort and leaves no
    // connection open.
    EXPECT_EQ(Call(server.url(kPath), Prompting(log, std::nullopt)), "SILENT ABORT");
    ASSERT_EQ(log.seen.size(), 1u);
    EXPECT_FALSE(log.seen[0].proxy);
    EXPECT_EQ(log.seen[0].host, "127.0.0.1");
    EXPECT_EQ(log.seen[0].realm, "kb");
    // Attempts are counted from 1.
    EXPECT_EQ(log.seen[0].attempt, 1);
}

TEST(HttpTransport, AnsweredPromptSendsTheSameRequestOnceWithTheCredentials) {
    // Each server wants one scheme; the answer goes out on the first resend.
    struct Row {
        const char* name;
        std::vector<std::string> offered;  // WWW-Authenticate values
        std::string scheme;                // the scheme the answer must use
    } rows[] = {
        {"Basic", {"Basic realm=\"kb\""}, "Basic"},
        {"Digest", {testing::DigestChallenge("kb", "n0nce")}, "Digest"},
        {"Digest preferred to Basic", {"Basic realm=\"kb\"", testing::DigestChallenge("kb", "n0nce")}, "Digest"},
        {"both in one header", {"Basic realm=\"kb\", " + testing::DigestChallenge("kb", "n0nce")}, "Digest"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string basic = testing::BasicAuthorization("doctor", "s3cret");
        LoopbackServer server([&](const RecordedRequest& req, Connection& c) {
            // For Basic the header must match exactly; for Digest the answer is checked against
            // the fixed nonce.
            bool granted = row.scheme == "Basic" ? req.header("Authorization") == basic
                                                 : testing::CheckDigest(req, "doctor", "s3cret", "kb", "n0nce");
            if (granted) {
                c.reply(200, "OK", {{"Content-Type", "text/xml"}}, "<granted/>");
                return;
            }
            testing::HeaderList headers;
            // Each offered value goes in its own header, except in the last row, which packs both
            // schemes into one.
            for (const std::string& v : row.offered) headers.emplace_back("WWW-Authenticate", v);
            c.reply(401, "Unauthorized", headers, "denied");
        });
        PromptLog log;
        EXPECT_EQ(Call(server.url(kPath), Prompting(log, Credentials{"doctor", "s3cret"})), "<granted/>");
        ASSERT_EQ(log.seen.size(), 1u);
        EXPECT_EQ(log.seen[0].scheme, row.scheme);
        EXPECT_EQ(log.seen[0].realm, "kb");
        EXPECT_TRUE(log.seen[0].unencrypted) << "plain http";
        // The bound of three answers is passed to the prompt with every challenge.
        EXPECT_EQ(log.seen[0].maxAttempts, 3);
        auto reqs = server.requests();
        // One request without credentials, then one resend with them.
        ASSERT_EQ(reqs.size(), 2u) << "one request, one resend";
        EXPECT_EQ(reqs[0].header("Authorization"), std::nullopt);
        const std::string auth = reqs[1].header("Authorization").value_or("");
        // The header starts with the expected scheme and a space.
        EXPECT_EQ(auth.substr(0, row.scheme.size() + 1), row.scheme + " ") << auth;
        EXPECT_EQ(reqs[1].body, kRequest);
        // The resend repeats the first request's line, action and body.
        EXPECT_EQ(reqs[1].requestLine, reqs[0].requestLine);
        EXPECT_EQ(reqs[1].header("SOAPAction"), "\"" + kAction + "\"");
    }
}

TEST(HttpTransport, StaleNonceIsRenewedWithoutAskingAgain) {
    // The answer to the first nonce is met with a fresh one marked stale: the password
    // was right, so it is sent again with the new nonce and the user is not asked.
    LoopbackServer server([](const RecordedRequest& req, Connection& c) {
        // Only the nonce "fresh" is accepted.
        if (testing::CheckDigest(req, "doctor", "pw", "kb", "fresh")) {
            c.reply(200, "OK", {{"Content-Type", "text/xml"}}, "<granted/>");
        } else if (testing::CheckDigest(req, "doctor", "pw", "kb", "old")) {
            c.reply(401, "Unauthorized", {{"WWW-Authenticate", testing::DigestChallenge("kb", "fresh") + ", stale=true"}},
                    "");
        } else {
            // Anything else, the first request included, is challenged with the old nonce.
            c.reply(401, "Unauthorized", {{"WWW-Authenticate", testing::DigestChallenge("kb", "old")}}, "");
        }
    });
    PromptLog log;
    EXPECT_EQ(Call(server.url(kPath), Prompting(log, Credentials{"doctor", "pw"})), "<granted/>");
    // A stale renewal is answered without prompting again.
    EXPECT_EQ(log.seen.size(), 1u);
    EXPECT_TRUE(testing::CheckDigest(server.requests().back(), "doctor", "pw", "kb", "fresh"));
}

TEST(HttpTransport, EachAnswerIsCheckedAgainstTheLatestNonce) {
    // A server that gives a fresh nonce with every challenge: the second answer, right this
    // time, must be made with the nonce of the challenge that asked for it.
    std::atomic<int> issued{0};
    LoopbackServer server([&](const RecordedRequest& req, Connection& c) {
        // Only the most recently issued nonce is accepted.
        const std::string current = "n" + std::to_string(issued.load());
        if (testing::CheckDigest(req, "doctor", "right", "kb", current)) {
            c.reply(200, "OK", {{"Content-Type", "text/xml"}}, "<granted/>");
            return;
        }
        // Each refusal issues the next nonce, n1, n2 and so on.
        const std::string next = "n" + std::to_string(++issued);
        c.reply(401, "Unauthorized", {{"WWW-Authenticate", testing::DigestChallenge("kb", next)}}, "");
    });
    std::vector<std::string> answers = {"wrong", "right"};
    TransportHooks hooks;
    int asked = 0;
    // asked counts the prompts, and min(asked++, 1) makes the first answer wrong and every later
    // one right.
    hooks.prompt = [&](const AuthChallenge&) -> std::optional<Credentials> {
        return Credentials{"doctor", answers[static_cast<size_t>(std::min(asked++, 1))]};
    };
    EXPECT_EQ(Call(server.url(kPath), hooks), "<granted/>");
    // One wrong answer and one right one make exactly two prompts.
    EXPECT_EQ(asked, 2);
    // The granted request was made with the newest nonce.
    EXPECT_TRUE(testing::CheckDigest(server.requests().back(), "doctor", "right", "kb",
                                     "n" + std::to_string(issued.load())));
}

TEST(HttpTransport, PromptBoundEndsTheCallAndSaysSo) {
    struct Row {
        const char* name;
        std::string challenge;
        // Basic gives 1 unanswered request plus 3 answered ones, 4 in all; Digest gives 1 plus 3 ×
        // 2, which is 7.
        size_t requests;
    } rows[] = {
        {"Basic", "Basic realm=\"kb\"", 4},
        // libcurl repeats a refused Digest answer once with the next nonce count before
        // it gives up: two requests per answer.
        {"Digest", testing::DigestChallenge("kb", "n0nce"), 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LoopbackServer server([&](const RecordedRequest&, Connection& c) {
            // Every request is refused, so the call can end only at the prompt bound.
            c.reply(401, "Unauthorized", {{"WWW-Authenticate", row.challenge}}, "denied");
        });
        PromptLog log;
        // After the third refused answer, the call fails with the 401 status text and a note that
        // no more prompts follow.
        EXPECT_EQ(Call(server.url(kPath), Prompting(log, Credentials{"doctor", "wrong"})),
                  "FAILURE: Unauthorized (401) - '" + server.url(kPath) +
                      "' - the credentials were refused 3 times; not asked again");
        ASSERT_EQ(log.seen.size(), 3u);
        // The attempt number rises 1, 2, 3 across the prompts.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(log.seen[static_cast<size_t>(i)].attempt, i + 1);
        auto reqs = server.requests();
        ASSERT_EQ(reqs.size(), row.requests);
        // Every request after the first carries an Authorization header.
        for (size_t i = 1; i < reqs.size(); ++i) EXPECT_TRUE(reqs[i].header("Authorization")) << i;
    }
}

TEST(HttpTransport, Status401WithoutAPromptIsTheStatusFailure) {
    // With no prompt hook, a 401 is reported like any other failing status.
    LoopbackServer server(DigestProtected("pw"));
    EXPECT_EQ(Call(server.url(kPath)), "FAILURE: Unauthorized (401) - '" + server.url(kPath) + "'");
}

TEST(HttpTransport, ProxyChallengeIsAnsweredWithProxyCredentials) {
    // The configured proxy is honoured; here it is a loopback server, and the service
    // host is reached only through it (never resolved by the client).
    LoopbackServer proxy([](const RecordedRequest& req, Connection& c) {
        // The proxy checks Proxy-Authorization, not Authorization, against its own realm and
        // nonce.
        if (testing::CheckDigest(req, "gate", "pw", "proxy", "p0", "Proxy-Authorization"))
            c.reply(200, "OK", {{"Content-Type", "text/xml"}}, "<via-proxy/>");
        else
            c.reply(407, "Proxy Authentication Required",
                    {{"Proxy-Authenticate", testing::DigestChallenge("proxy", "p0")}}, "");
    });
    ScopedEnv via("http_proxy", proxy.url(""));
    ScopedEnv direct1("no_proxy", std::nullopt), direct2("NO_PROXY", std::nullopt);
    // kb.test is reached only through the proxy set above.
    const std::string address = "http://kb.test" + kPath;
    PromptLog log;
    EXPECT_EQ(Call(address, Prompting(log, Credentials{"gate", "pw"})), "<via-proxy/>");
    ASSERT_EQ(log.seen.size(), 1u);
    EXPECT_TRUE(log.seen[0].proxy);
    EXPECT_EQ(log.seen[0].realm, "proxy");
    EXPECT_EQ(log.seen[0].scheme, "Digest");
    EXPECT_TRUE(log.seen[0].unencrypted);
    // The host in the prompt is the proxy's, not the service's.
    EXPECT_EQ(log.seen[0].host, "127.0.0.1");
    RecordedRequest last = proxy.requests().back();
    // The request forwarded to the proxy keeps the absolute form and the unchanged body.
    EXPECT_EQ(last.requestLine, "POST " + address + " HTTP/1.1");
    EXPECT_EQ(last.body, kRequest);

    log.seen.clear();
    // Cancelling the proxy prompt also ends as a silent abort after one prompt.
    EXPECT_EQ(Call(address, Prompting(log, std::nullopt)), "SILENT ABORT");
    EXPECT_EQ(log.seen.size(), 1u);
}

TEST(HttpTransport, ScriptedSoapRepliesReadBackThroughTheReader) {
    struct Row {
        const char* name;
        std::string text;
    } rows[] = {
        {"empty", ""},
        {"markup characters", "<a href=\"x\">&amp;</a> 'q'"},
        {"Chinese", "\xE8\xA5\xBF\xE8\x8D\xAF,\xE4\xB8\xAD\xE8\x8D\xAF"},
        {"line breaks", "a\r\nb\rc\n"},
        {"Base64", "MDAwMDAxLLCiy77GpcHW"},
    };
    // The loop expects the server to answer the calls with these texts in row order.
    std::vector<std::string> texts;
    for (const Row& row : rows) texts.push_back(row.text);
    LoopbackServer server(testing::ServeSoapReturns(texts));
    const OperationInfo* op = FindOperation("ws_quor_GetList");
    ASSERT_NE(op, nullptr);
    for (const Row& row : rows) {
        // Sent with the GetList action so the reply matches the operation the reader expects.
        std::string body = Call(server.url(kPath), {}, "urn:QuorWebServiceIntf-IQuorWebService#ws_quor_GetList");
        EXPECT_EQ(std::get<std::string>(ReadReply(*op, body)), row.text) << row.name << "\nbody: " << body;
    }
}

// ---- TLS -----------------------------------------------------------------------------

class HttpTransportTls : public ::testing::Test {
protected:
    // Created once for the suite and shared by its tests; TearDownTestSuite deletes it.
    static void SetUpTestSuite() { certs_ = new testing::TestCertificates(); }
    static void TearDownTestSuite() {
        delete certs_;
        certs_ = nullptr;
    }
    static testing::TestCertificates* certs_;
};
testing::TestCertificates* HttpTransportTls::certs_ = nullptr;

TEST_F(HttpTransportTls, CertificateIsVerifiedInFull) {
    struct Row {
        const char* name;
        bool selfSigned;
        bool trustCa;
        bool passes;
    } rows[] = {
        {"self-signed refused", true, true, false},
        {"unknown CA refused", false, false, false},
        {"trusted CA accepted", false, true, true},
    };
    for (const Row& row : rows) {
        // The test's CA file is named only for rows that trust it; otherwise the variable is
        // unset.
        ScopedEnv ca("CHEYUAN_CA_FILE", row.trustCa ? std::optional(certs_->caFile()) : std::nullopt);
        // Clearing CURL_CA_BUNDLE keeps any trust from outside the test from deciding the result.
        ScopedEnv bundle("CURL_CA_BUNDLE", std::nullopt);
        LoopbackServer server([](const RecordedRequest&, Connection& c) { c.reply(200, "OK", {}, "<tls/>"); },
                              row.selfSigned ? certs_->selfSigned() : certs_->signedByCa());
        std::string got = Call(server.url(kPath));
        if (row.passes) {
            EXPECT_EQ(got, "<tls/>") << row.name;
        } else {
            SCOPED_TRACE(row.name);
            ExpectSystemFailure(got, server.url(kPath));
            // A refused certificate ends the handshake before any HTTP request reaches the server.
            EXPECT_TRUE(server.requests().empty()) << row.name;
        }
    }
}

TEST_F(HttpTransportTls, BasicCredentialsAreSentOverTls) {
    ScopedEnv ca("CHEYUAN_CA_FILE", certs_->caFile());
    const std::string expected = testing::BasicAuthorization("doctor", "pw");
    LoopbackServer server(
        [&](const RecordedRequest& req, Connection& c) {
            // Only the exact Basic header for doctor and pw is granted; anything else gets a 401
            // for realm "secure kb".
            if (req.header("Authorization") == expected) c.reply(200, "OK", {}, "<in/>");
            else c.reply(401, "Unauthorized", {{"WWW-Authenticate", "Basic realm=\"secure kb\""}}, "");
        },
        certs_->signedByCa());
    PromptLog log;
    EXPECT_EQ(Call(server.url(kPath), Prompting(log, Credentials{"doctor", "pw"})), "<in/>");
    ASSERT_EQ(log.seen.size(), 1u);
    EXPECT_EQ(log.seen[0].realm, "secure kb");
    // Over TLS the prompt is told the credentials do not go in clear.
    EXPECT_FALSE(log.seen[0].unencrypted) << "over TLS";
    // One unauthorised request, then the resend with credentials.
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests().back().body, kRequest);
}

// ---- limits and cancelling -----------------------------------------------------------

// The inactivity limit (no answer at all, a stall mid-body, a trickle that stays alive) is
// tested with its message and timing in test_bounded_replies.cpp.

TEST(HttpTransport, ReplyLargerThanTheLimitIsRefused) {
    // A limit of 1000 bytes for every row.
    ScopedEnv limit("CHEYUAN_MAX_REPLY_BYTES", "1000");
    struct Row {
        const char* name;
        std::size_t size;
        bool chunked;
        bool passes;
    } rows[] = {
        {"exactly the limit", 1000, false, true},
        {"one byte over", 1001, false, false},
        {"chunked exactly the limit", 1000, true, true},
        {"chunked far over", 100000, true, false},
    };
    for (const Row& row : rows) {
        std::string body(row.size, 'A');
        LoopbackServer server([&](const RecordedRequest&, Connection& c) {
            if (row.chunked) {
                // No Content-Type is sent, which the transport lets through, so only the size
                // decides these rows.
                c.sendHead(200, "OK", {{"Transfer-Encoding", "chunked"}});
                for (std::size_t i = 0; i < body.size(); i += 200)
                    if (!c.writeChunk(std::string_view(body).substr(i, 200))) return;
                c.writeChunk("");
            } else {
                c.reply(200, "OK", {}, body);
            }
        });
        std::string url = server.url(kPath);
        // The limit counts body bytes: 1000 passes, 1001 fails, and the failure carries the URL
        // and action frame.
        std::string expected =
            row.passes ? body
                       : "FAILURE: The reply is larger than the limit of 1000 bytes - URL:" + url +
                             " - SOAPAction:" + kAction;
        EXPECT_EQ(Call(url), expected) << row.name;
    }
}

TEST(HttpTransport, ProgressReportsAndCancels) {
    const std::string body(200000, 'B');
    LoopbackServer server([&](const RecordedRequest&, Connection& c) { c.reply(200, "OK", {}, body); });

    std::int64_t lastReceived = 0, total = 0;
    TransportHooks watching;
    // Records the latest report; returning true lets the transfer go on.
    watching.progress = [&](const TransferProgress& p) {
        lastReceived = p.received;
        total = p.receiveTotal;
        return true;
    };
    EXPECT_EQ(Call(server.url(kPath), watching).size(), body.size());
    // The last report counts every body byte, and the expected total equals the body size.
    EXPECT_EQ(lastReceived, static_cast<std::int64_t>(body.size()));
    EXPECT_EQ(total, static_cast<std::int64_t>(body.size()));

    TransportHooks cancelling;
    // Returning false from the progress hook stops the call as a silent abort.
    cancelling.progress = [](const TransferProgress&) { return false; };
    EXPECT_EQ(Call(server.url(kPath), cancelling), "SILENT ABORT");
}

// Hooks are lent to one transport: another transport, made later, has none of them,
// and a transport whose hooks are taken back runs without them.
TEST(HttpTransport, HooksBelongToTheirTransport) {
    LoopbackServer server([](const RecordedRequest&, Connection& c) { c.reply(200, "OK", {}, "x"); });
    TransportHooks cancelling;
    cancelling.progress = [](const TransferProgress&) { return false; };
    HttpTransport withHooks;
    withHooks.SetHooks(cancelling);
    withHooks.SetAddress(server.url(kPath));
    withHooks.SetSoapAction(kAction);
    EXPECT_EQ(Call(withHooks), "SILENT ABORT");

    // A transport made later starts with no hooks, so its call runs to the end.
    HttpTransport later;
    later.SetAddress(server.url(kPath));
    later.SetSoapAction(kAction);
    EXPECT_EQ(Call(later), "x");

    // Setting empty hooks takes the cancelling ones back, and the same transport then succeeds.
    withHooks.SetHooks({});
    EXPECT_EQ(Call(withHooks), "x");
}

}  // namespace
}  // namespace cheyuan
