// Replies shaped, sized and timed as a hostile server would send them: each one ends
// with its own clear failure, refused while it arrives rather than after the flood.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "service/IQuorWebService1.h"
#include "service/call_cancel.h"
#include "failure/failure.h"
#include "service/reply_shape.h"
#include "service/soap_reader.h"
#include "tests/support/failure_of.h"
#include "tests/support/loopback_server.h"
#include "tests/support/test_env.h"

namespace cheyuan {
namespace {

using testing::Connection;
using testing::FailureOf;
using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::ScopedEnv;

// The SOAP 1.1 envelope namespace, bound to the prefix e in every envelope these tests build.
const char kEnvNs[] = "http://schemas.xmlsoap.org/soap/envelope/";
// Leaves the reply open inside the response element r, so a row's text lands among r's children;
// the XML declaration, Envelope, Body and r are four of the nodes the node limit counts.
const std::string kEnvelopeOpen = std::string("<?xml version=\"1.0\"?>\n<e:Envelope xmlns:e=\"") + kEnvNs +
                                  "\"><e:Body><r>";
// Closes r, Body and Envelope in that order, so a row whose text is balanced yields a well-formed
// reply.
const std::string kEnvelopeClose = "</r></e:Body></e:Envelope>";

// Every ReadReply call in this file reads against the operation info of ws_quor_GetList, looked up
// anew on each call.
const OperationInfo& List() { return *FindOperation("ws_quor_GetList"); }

// Concatenates unit(0) through unit(n-1); n of zero or less gives an empty string. Repeat(3, ...)
// with the unit "<a/>" gives "<a/><a/><a/>".
std::string Repeat(int n, const std::function<std::string(int)>& unit) {
    std::string out;
    for (int i = 0; i < n; ++i) out += unit(i);
    return out;
}

// Each attribute gets its own name a0, a1, ..., so no row fails for a duplicate name before the
// count limit can act; Attrs(2) is ` a0="1" a1="1"`.
std::string Attrs(int n) {
    return Repeat(n, [](int i) { return " a" + std::to_string(i) + "=\"1\""; });
}
// Distinct prefixes p0, p1, ... each bound to its own URN, so every declaration is counted and
// none is a redeclaration.
std::string NsDecls(int n) {
    return Repeat(n, [](int i) { return " xmlns:p" + std::to_string(i) + "=\"urn:x" + std::to_string(i) + "\""; });
}

// These texts are compared whole with EXPECT_EQ, so each must match the reader's message byte for
// byte, limit numbers included.
const std::string kTooManyAttributes =
    "Invalid SOAP response: the number of attributes in one element exceeds the limit of 64";
const std::string kTooManyNamespaces =
    "Invalid SOAP response: the number of namespace declarations in one element exceeds the limit of 32";
const std::string kTagTooLong = "Invalid SOAP response: the length of a start tag in bytes exceeds the limit of 65536";
const std::string kNameTooLong = "Invalid SOAP response: the length of a name in bytes exceeds the limit of 1024";
const std::string kTooManyNodes =
    "Invalid SOAP response: the number of elements and other nodes exceeds the limit of 10000";

// Each limit, just inside (read as usual) and just outside (refused with its text).
TEST(ReplyShape, EachLimitAtItsBoundary) {
    // Expected holds either the exact failure message or "(no failure)" for a reply that is read
    // without one.
    struct Row {
        const char* name;
        std::string inside;  // within the body element
        std::string expected;
    };
    // okName sits exactly on the 1024-byte name limit and longName is one byte past it.
    const std::string okName(1024, 'n'), longName(1025, 'n');
    // The start-tag rows count bytes from '<' to '>': `<return v="` is 11 bytes and `">` is 2, so
    // 65536 - 13 value bytes make a tag of exactly 65536, and 65536 - 12 make 65537. The default
    // xmlns plus 32 prefixed declarations make 33; xmlnsx is an ordinary attribute, leaving 32.
    const std::vector<Row> rows = {
        {"64 attributes", "<return" + Attrs(64) + ">v</return>", "(no failure)"},
        {"65 attributes", "<return" + Attrs(65) + ">v</return>", kTooManyAttributes},
        {"32 namespace declarations", "<return" + NsDecls(32) + ">v</return>", "(no failure)"},
        {"33 namespace declarations", "<return" + NsDecls(33) + ">v</return>", kTooManyNamespaces},
        {"default namespace counts", "<return xmlns=\"urn:d\"" + NsDecls(32) + ">v</return>", kTooManyNamespaces},
        {"xmlnsx is an attribute", "<return xmlnsx=\"1\"" + NsDecls(32) + ">v</return>", "(no failure)"},
        {"a 64 KiB start tag", "<return v=\"" + std::string(65536 - 13, 'A') + "\">v</return>", "(no failure)"},
        {"a start tag one byte over", "<return v=\"" + std::string(65536 - 12, 'A') + "\">v</return>", kTagTooLong},
        {"'>' inside a value does not end the tag",
         "<return v=\"" + std::string(40000, '>') + "\" w=\"" + std::string(30000, '>') + "\">v</return>",
         kTagTooLong},
        {"1024-byte element name", "<" + okName + ">v</" + okName + ">", "(no failure)"},
        {"1025-byte element name", "<" + longName + ">v</" + longName + ">", kNameTooLong},
        {"1025-byte attribute name", "<return " + longName + "=\"1\">v</return>", kNameTooLong},
        // The XML declaration, Envelope, Body, r and return are the first five.
        {"10000 nodes in all", "<return>v</return>" + Repeat(9995, [](int) { return "<a/>"; }), "(no failure)"},
        {"one more element", "<return>v</return>" + Repeat(9996, [](int) { return "<a/>"; }), kTooManyNodes},
        {"comments count as nodes", "<return>v</return>" + Repeat(9996, [](int) { return "<!---->"; }),
         kTooManyNodes},
        {"markup in comments and CDATA is not counted",
         "<return><![CDATA[" + Repeat(20000, [](int) { return "<a b='1'>"; }) + "]]></return><!--" +
             Repeat(20000, [](int) { return "<a/>"; }) + "-->",
         "(no failure)"},
        {"an attribute-bomb fault", "<e:Fault" + Attrs(160000) + "><faultstring>x</faultstring></e:Fault>",
         kTooManyAttributes},
    };
    // Each row is checked twice: once through the whole-buffer reader and once through the
    // incremental guard, and both must give the same verdict.
    for (const Row& row : rows) {
        // <r> is the response element.
        const std::string whole = kEnvelopeOpen + row.inside + kEnvelopeClose;
        EXPECT_EQ(FailureOf([&] { ReadReply(List(), whole); }), row.expected) << "row: " << row.name;
        // Fed in pieces as the transport hands them on, the verdict is the same.
        std::string pieces = "(no failure)";
        // Feeding 7 bytes at a time splits names, quoted values and markup across calls, so the
        // guard must carry its counts and scan state from one Feed to the next; substr gives the
        // last piece whatever bytes are left.
        try {
            // A fresh guard per row keeps one row's counts from spilling into the next.
            ReplyShapeGuard guard;
            for (std::size_t at = 0; at < whole.size(); at += 7) guard.Feed(std::string_view(whole).substr(at, 7));
        } catch (const Failure& f) {
            pieces = f.message();
        }
        EXPECT_EQ(pieces, row.expected) << "row (in pieces): " << row.name;
    }
}

// A reply nested past libxml2's own depth limit keeps libxml2's failure: the scan steps
// aside there rather than counting the rest.
TEST(ReplyShape, DepthIsLeftToTheParser) {
    // One hundred thousand opening tags and no closing ones: the reply is cut off as well as too
    // deep.
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    // The depth failure must be reported even though the reply also ends early, so it has to come
    // before any end-of-input complaint.
    const std::string got = FailureOf([&] { ReadReply(List(), kEnvelopeOpen + "<return>" + deep); });
    // rfind with position 0 only matches at the start, so this checks that got begins with
    // libxml2's depth text.
    EXPECT_EQ(got.rfind("Excessive depth in document", 0), 0u) << got.substr(0, 200);
}

// A proxy hands its body over to be read in place; that path must read every reply as
// the whole-buffer one does: results (a 20 MB text in one line or in CR LF lines, past
// libxml2's 10 MB limits for one text and one input lookup), parse failures with their
// line and excerpt, and refused shapes.
TEST(ReplyShape, ConsumedBodiesReadAsWholeBuffersDo) {
    // 20u << 20 is 20,971,520 bytes. In lines, every 77th character is '\n', giving 76 'B's per
    // line, and the loop stops once the text reaches 20 MiB.
    std::string oneLine(20u << 20, 'A'), lines;
    for (std::size_t i = 0; lines.size() < (20u << 20); ++i) lines += (i % 77 == 76) ? '\n' : 'B';
    std::string crlf;
    for (char c : lines) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    struct Row {
        const char* name;
        std::string reply;
    };
    // Each row is read through both reader paths below; failures are compared as text, so a parse
    // error's line number and excerpt must agree too.
    const std::vector<Row> rows = {
        {"20 MB in one line", kEnvelopeOpen + "<return>" + oneLine + "</return>" + kEnvelopeClose},
        {"20 MB in CR LF lines", kEnvelopeOpen + "<return>" + crlf + "</return>" + kEnvelopeClose},
        {"a small result", kEnvelopeOpen + "<return>x&amp;y</return>" + kEnvelopeClose},
        {"broken on line 3", kEnvelopeOpen + "\n\n<return>x</retur>" + kEnvelopeClose},
        {"broken after a long text", kEnvelopeOpen + "<return>" + oneLine + "</return><" + kEnvelopeClose},
        {"empty", ""},
        {"refused shape", kEnvelopeOpen + "<return" + Attrs(65) + ">v</return>" + kEnvelopeClose},
        // A long text that stops being the reply's own bytes part way, or is split.
        {"a reference after 100 KB", kEnvelopeOpen + "<return>" + std::string(100000, 'C') + "&amp;&#65;" +
                                         std::string(100000, 'D') + "</return>" + kEnvelopeClose},
        {"CR LF after 100 KB", kEnvelopeOpen + "<return>" + std::string(100000, 'C') + "\r\n" +
                                   std::string(100000, 'D') + "</return>" + kEnvelopeClose},
        {"a reference first", kEnvelopeOpen + "<return>&lt;" + std::string(200000, 'E') + "</return>" +
                                  kEnvelopeClose},
        {"halves around a comment (mixed content)",
         kEnvelopeOpen + "<return>" + std::string(100000, 'F') + "<!--c-->" + std::string(100000, 'G') +
             "</return>" + kEnvelopeClose},
        {"two long texts, the result by href",
         kEnvelopeOpen + "<return href=\"#t\"/><x>" + std::string(100000, 'H') + "</x><y id=\"t\">" +
             std::string(100000, 'I') + "</y>" + kEnvelopeClose},
        {"a long fault string",
         std::string("<?xml version=\"1.0\"?><e:Envelope xmlns:e=\"") + kEnvNs + "\"><e:Body><e:Fault>" +
             "<faultcode>e:Server</faultcode><faultstring>" + std::string(200000, 'J') +
             "</faultstring></e:Fault></e:Body></e:Envelope>"},
    };
    for (const Row& row : rows) {
        std::string whole, consumed;
        try {
            // The string_view overload is the whole-buffer path; the result is taken as the string
            // alternative of the returned variant.
            whole = std::get<std::string>(ReadReply(List(), std::string_view(row.reply)));
        } catch (const Failure& f) {
            whole = "FAILURE: " + f.message();
        }
        try {
            consumed = std::get<std::string>(ReadReply(List(), std::string(row.reply), false));
        } catch (const Failure& f) {
            consumed = "FAILURE: " + f.message();
        }
        // EXPECT_TRUE rather than EXPECT_EQ, so a mismatch prints only the first 200 bytes of each
        // side instead of both 20 MB strings.
        EXPECT_TRUE(whole == consumed) << "row: " << row.name << "\n whole:    " << whole.substr(0, 200)
                                       << "\n consumed: " << consumed.substr(0, 200);
        // Since both results are already known to be equal, checking the whole-buffer one is
        // enough to keep an internal error out of both paths.
        EXPECT_EQ(whole.rfind("FAILURE: internal error", 0), std::string::npos) << "row: " << row.name;
    }
    // The 20 MB single-line text comes back whole, past libxml2's 10 MB limits.
    EXPECT_EQ(std::get<std::string>(ReadReply(List(), std::string(rows[0].reply), false)), oneLine);
    // The CR LF reply reads back with plain LF line ends, equal to lines.
    EXPECT_TRUE(std::get<std::string>(ReadReply(List(), std::string(rows[1].reply), false)) == lines);
}

// ---- over the wire ----------------------------------------------------------------

const bool kDirect = testing::KeepLoopbackDirect();

// The service is registered before each proxy is requested; the proxy points at the /soap path of
// the given loopback server.
std::shared_ptr<IQuorWebService> ProxyFor(const LoopbackServer& server) {
    RegisterIQuorWebService();
    return GetServiceProxy(false, server.url("/soap"), nullptr);
}

// SilentAbort is caught before Failure, which keeps it reported as its own outcome whatever the
// relation between the two types; a call that throws neither gives "(no failure)".
std::string Outcome(const std::function<void()>& call) {
    try {
        call();
    } catch (const SilentAbort&) {
        return "SILENT ABORT";
    } catch (const Failure& f) {
        return f.message();
    }
    return "(no failure)";
}

// The server streams head + unit(0) + unit(1) + ... (chunked) until `units` are out, the
// client goes away, or kFloodCap bytes were written.
constexpr std::size_t kFloodCap = 256u << 20;

TEST(BoundedReplies, HostileShapesEndWithTheirFailureWhileArriving) {
    // 64 << 20 is 67,108,864, the figure the endless-reply row expects in its message.
    ScopedEnv limit("CHEYUAN_MAX_REPLY_BYTES", std::to_string(64 << 20));
    // When prefixOnly is set, expected only has to begin the message: the depth text comes from
    // libxml2, and the size failure has the URL and action appended.
    struct Row {
        const char* name;
        std::string head;
        std::function<std::string(int)> unit;
        int units;  // -1: endless
        std::string expected;
        bool prefixOnly;
    };
    // Rows with a finite count end on their own after that many units; the ones with -1 end only
    // when the client goes away or the flood cap is reached.
    const std::vector<Row> rows = {
        {"160,000 attributes", kEnvelopeOpen + "<return",
         [](int i) { return " a" + std::to_string(i) + "=\"1\""; }, 160000, kTooManyAttributes, false},
        {"many namespace declarations", kEnvelopeOpen + "<return",
         [](int i) { return " xmlns:p" + std::to_string(i) + "=\"urn:x\""; }, -1, kTooManyNamespaces, false},
        {"a huge start tag", kEnvelopeOpen + "<return v=\"", [](int) { return std::string(4096, 'A'); }, -1,
         kTagTooLong, false},
        {"a very long name", kEnvelopeOpen + "<", [](int) { return std::string(4096, 'n'); }, -1, kNameTooLong,
         false},
        {"a million sibling elements", kEnvelopeOpen + "<return>v</return>", [](int) { return "<a/>"; }, 1000000,
         kTooManyNodes, false},
        {"deep nesting", kEnvelopeOpen + "<return>", [](int) { return "<a>"; }, 1000000,
         "Excessive depth in document", true},
        {"an attribute-bomb fault", kEnvelopeOpen + "<e:Fault",
         [](int i) { return " a" + std::to_string(i) + "=\"1\""; }, -1, kTooManyAttributes, false},
        {"an endless chunked reply", kEnvelopeOpen + "<return>", [](int) { return std::string(65536, 'Q'); }, -1,
         "The reply is larger than the limit of 67108864 bytes", true},
    };
    for (const Row& row : rows) {
        // The server thread adds to written and the test thread reads it, so it is atomic.
        std::atomic<std::size_t> written{0};
        LoopbackServer server([&](const RecordedRequest&, Connection& c) {
            // With a chunked body the client gets no length up front, so it can refuse a reply
            // only by scanning the bytes as they come in.
            c.sendHead(200, "OK", {{"Content-Type", "text/xml"}, {"Transfer-Encoding", "chunked"}});
            std::string piece = row.head;
            for (int i = 0; row.units < 0 || i < row.units; ++i) {
                piece += row.unit(i);
                // Units are gathered into pieces of at least 64 KiB, so a row sends a few large
                // chunks rather than one tiny chunk per unit.
                if (piece.size() < 65536) continue;
                // writeChunk fails once the client has dropped the connection, and that ends the
                // flood.
                if (!c.writeChunk(piece)) return;
                written += piece.size();
                piece.clear();
                // The cap is checked after each piece, so the server stops once it has written
                // just over 256 MiB.
                if (written > kFloodCap) return;
            }
            // Sends the last partial piece, then the zero-length chunk that ends a chunked body.
            if (!piece.empty() && !c.writeChunk(piece)) return;
            c.writeChunk("");
        });
        auto proxy = ProxyFor(server);
        const std::string got = Outcome([&] { proxy->ws_quor_GetList(1, 1, 2); });
        // For prefixOnly rows the check is that got starts with expected.
        if (row.prefixOnly)
            EXPECT_EQ(got.rfind(row.expected, 0), 0u) << "row: " << row.name << "\n got: " << got.substr(0, 300);
        else
            EXPECT_EQ(got, row.expected) << "row: " << row.name;
        // Refused as it came: the server never got far into its flood (the size limit
        // is 64 MiB, the flood would go on to 256 MiB).
        EXPECT_LT(written.load(), std::size_t{80} << 20) << "row: " << row.name;
    }
}

// ---- inactivity and cancelling -----------------------------------------------------

// "Seconds without any byte": a setting of 2 ends a stall after about 2 s (libcurl's
// low-speed window would take over 8 s), and bytes that keep coming keep the call alive.
TEST(BoundedReplies, InactivityLimitCountsSecondsWithoutAnyByte) {
    // A two-second idle limit for every call in this test.
    ScopedEnv idle("CHEYUAN_IDLE_TIMEOUT", "2");
    // head decides whether the server sends a status line and the start of the envelope before it
    // stalls, testing the limit before and after the first byte.
    struct Row {
        const char* name;
        bool head;
    } rows[] = {{"no answer at all", false}, {"stops mid-body", true}};
    for (const Row& row : rows) {
        LoopbackServer server([&](const RecordedRequest&, Connection& c) {
            if (row.head) {
                // Content-Length promises 100,000 bytes but far fewer are sent, so the client is
                // left waiting mid-body.
                c.sendHead(200, "OK", {{"Content-Type", "text/xml"}, {"Content-Length", "100000"}});
                c.write(kEnvelopeOpen);
            }
            // Holds the connection open without writing until the server is stopped.
            c.stallUntilStopped();
        });
        auto proxy = ProxyFor(server);
        const auto start = std::chrono::steady_clock::now();
        const std::string got = Outcome([&] { proxy->ws_quor_GetList(1, 1, 2); });
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(got.rfind("Operation timed out: no data for 2 seconds - URL:", 0), 0u)
            << "row: " << row.name << "\n got: " << got;
        // The 1.9 s floor allows for timer slack below the 2 s setting; the 4 s ceiling sits well
        // under the 8 s or more of libcurl's own window.
        EXPECT_GE(seconds, 1.9) << "row: " << row.name;
        EXPECT_LT(seconds, 4.0) << "row: " << row.name;
    }

    // A byte every 0.5 s for 3 s is never idle for 2 s.
    LoopbackServer trickle([&](const RecordedRequest&, Connection& c) {
        const std::string reply = testing::SoapReturnEnvelope("ws_quor_GetList", "slow but steady");
        c.sendHead(200, "OK", {{"Content-Type", "text/xml"}, {"Content-Length", std::to_string(reply.size())}});
        // Adding 1 makes sure six steps cover the whole reply: a 600-byte reply gives a step of
        // 101 and writes at 0, 101, ..., 505, six writes with 500 ms gaps, about 3 s in all.
        const std::size_t step = reply.size() / 6 + 1;
        for (std::size_t at = 0; at < reply.size(); at += step) {
            // A failed write means the client has gone, so the server stops.
            if (!c.write(std::string_view(reply).substr(at, step))) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    });
    auto proxy = ProxyFor(trickle);
    // The inner check tests the value that is returned; the outer one makes sure the slow reply is
    // not taken for an idle one.
    EXPECT_EQ(Outcome([&] { EXPECT_EQ(proxy->ws_quor_GetList(1, 1, 2), "slow but steady"); }), "(no failure)");
}

// The thread's cancel flag ends a call in each phase it can be caught in.
TEST(BoundedReplies, CancelFlagEndsTheCallInEveryPhase) {
    // With a 60 s idle limit, only the cancel flag can end these calls within the test's time.
    ScopedEnv idle("CHEYUAN_IDLE_TIMEOUT", "60");
    // Shared with the worker thread through ScopedCancelFlag; the test thread raises it.
    std::atomic<bool> cancel{false};
    std::atomic<bool> started{false};
    struct Row {
        const char* name;
        std::function<void(Connection&)> serve;
    };
    const std::vector<Row> rows = {
        {"waiting for the head", [](Connection& c) { c.stallUntilStopped(); }},
        {"mid-body",
         [](Connection& c) {
             c.sendHead(200, "OK", {{"Content-Type", "text/xml"}, {"Content-Length", "100000"}});
             c.write(kEnvelopeOpen);
             c.stallUntilStopped();
         }},
    };
    for (const Row& row : rows) {
        // Both flags are reset for every row, since one row's raised flag would otherwise end the
        // next call at once.
        cancel = false;
        started = false;
        LoopbackServer server([&](const RecordedRequest&, Connection& c) {
            started = true;
            row.serve(c);
        });
        auto proxy = ProxyFor(server);
        std::string got;
        // The flag is bound inside the worker, the thread the call runs on, because it is a
        // per-thread flag.
        std::thread worker([&] {
            ScopedCancelFlag flag(&cancel);
            got = Outcome([&] { proxy->ws_quor_GetList(1, 1, 2); });
        });
        // Waiting for the recorded request makes sure the call has reached the phase the row sets
        // up before the flag is raised.
        ASSERT_TRUE(server.waitForRequests(1));
        cancel = true;
        worker.join();  // without the flag this would wait out the 60 s limit
        // A cancelled call ends as a SilentAbort, not as a Failure with a message.
        EXPECT_EQ(got, "SILENT ABORT") << "row: " << row.name;
    }

    // Parsing: a raised flag stops the reader in the middle of a large text.
    cancel = true;
    // Now the flag is bound on the test thread, which does the parsing itself.
    ScopedCancelFlag flag(&cancel);
    // An 8 MiB text gives the reader a long stretch in which to notice the flag.
    const std::string big = kEnvelopeOpen + "<return>" + std::string(8u << 20, 'A') + "</return>" + kEnvelopeClose;
    EXPECT_EQ(Outcome([&] { ReadReply(List(), big); }), "SILENT ABORT");
    cancel = false;
    // With the flag lowered, the same input reads without error, so the abort came from the flag
    // and not from the reply.
    EXPECT_EQ(Outcome([&] { ReadReply(List(), big); }), "(no failure)");
}

}  // namespace
}  // namespace cheyuan
