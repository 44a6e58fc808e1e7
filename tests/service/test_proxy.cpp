// The proxy factory and a whole call: request out, reply in, over a loopback server.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "service/IQuorWebService1.h"
#include "failure/failure.h"
#include "tests/support/failure_of.h"
#include "tests/support/loopback_server.h"
#include "tests/support/test_env.h"

using namespace cheyuan;
using cheyuan::testing::Connection;
using cheyuan::testing::FailureOf;
using cheyuan::testing::LoopbackServer;
using cheyuan::testing::RecordedRequest;
using cheyuan::testing::ScopedEnv;
using cheyuan::testing::ServeSoapReturn;
using cheyuan::testing::ServeSoapReturns;

// Each test runs in a process of its own (gtest_discover_tests), so this one sees a
// contract table that nothing has entered yet.
TEST(Proxy, WithoutTheContractEntryTheFactoryFails) {
    // This proxy is handed to a factory call that fails, so that the use count can be checked
    // afterwards.
    auto existing = std::make_shared<ServiceProxy>();
    // Both calls fail the same way whether or not a proxy is passed in, because nothing has
    // registered the interface in this process.
    EXPECT_EQ(FailureOf([&] { GetServiceProxy(false, "", nullptr); }), "Interface not supported");
    EXPECT_EQ(FailureOf([&] { GetServiceProxy(false, "", existing); }), "Interface not supported");
    // A proxy handed in stays alive with its owner.
    EXPECT_EQ(existing.use_count(), 1);
}

TEST(Proxy, DefaultAddressesFollowTheServiceHostSetting) {
    // Registration has to come before any factory call in a test; without it, calls fail as in the
    // test above.
    RegisterIQuorWebService();
    RegisterIQuorWebService();  // entering twice changes nothing
    // ScopedEnv sets the host only for this test, and both default addresses are built from it:
    // they share the host and path and differ only in the soap or wsdl segment.
    ScopedEnv host("CHEYUAN_SERVICE_HOST", "kb.invalid:8081");
    EXPECT_EQ(DefaultSoapAddress(), "http://kb.invalid:8081/webserviceQUOR2/QUOR2.dll/soap/IQuorWebService");
    EXPECT_EQ(DefaultDescriptionAddress(), "http://kb.invalid:8081/webserviceQUOR2/QUOR2.dll/wsdl/IQuorWebService");
    auto proxy = std::make_shared<ServiceProxy>();
    // With an empty address and a proxy passed in, the factory points that same proxy at the
    // default SOAP address.
    GetServiceProxy(false, "", proxy);
    EXPECT_EQ(proxy->endpointAddress(), DefaultSoapAddress());
    // A non-empty address replaces the endpoint on the same proxy object.
    GetServiceProxy(false, "https://other.invalid/x", proxy);
    EXPECT_EQ(proxy->endpointAddress(), "https://other.invalid/x");
}

TEST(Proxy, SoapActionNamesTheOperation) {
    RegisterIQuorWebService();
    // Each listed operation's action is a fixed namespace prefix followed by the operation's name.
    for (const auto& op : QuorOperations())
        EXPECT_EQ(SoapActionFor(op.name), std::string("urn:QuorWebServiceIntf-IQuorWebService#") + op.name);
}

TEST(Proxy, RefusesDescriptionModeAndNonHttpAddresses) {
    RegisterIQuorWebService();
    auto existing = std::make_shared<ServiceProxy>();
    // An ftp scheme is rejected, and the message quotes the whole address.
    EXPECT_EQ(FailureOf([&] { GetServiceProxy(false, "ftp://kb.invalid/soap", existing); }),
              "Invalid url 'ftp://kb.invalid/soap' - only supports 'http' and 'https' schemes");
    // After the failure the caller's pointer is the only owner left, so the failed call kept no
    // reference to the proxy.
    EXPECT_EQ(existing.use_count(), 1);
    // Description mode (true) must fail, but only the fact of failure is checked, not the wording.
    EXPECT_NE(FailureOf([&] { GetServiceProxy(true, "", nullptr); }), "(no failure)");
}

TEST(Proxy, EachOperationTravelsWithItsActionAndComesBackAsItsResult) {
    RegisterIQuorWebService();
    // The six calls below return these values in order, so the seventh value is never requested.
    LoopbackServer server(ServeSoapReturns({"QUJD", "", "eA==", "eQ==", "eg==", "MQ==", "Mg=="}));
    auto api = GetServiceProxy(false, server.url("/soap"), nullptr);
    EXPECT_EQ(api->ws_quor_GetList(11, 1, 100), "QUJD");
    // An empty reply comes back as an empty string, and the negative argument is checked on the
    // wire further down.
    EXPECT_EQ(api->ws_quor_GetDrugList(-1, 0), "");
    EXPECT_EQ(api->ws_quor_GetDetail(71, "000002"), "eA==");
    EXPECT_EQ(api->ws_quor_GetGroup(2, "110001"), "eQ==");
    EXPECT_EQ(api->ws_quor_GetTreatDiseases("110001"), "eg==");
    EXPECT_EQ(api->ws_quor_GetDrugPicture("110001"), "MQ==");

    // Requests are recorded in the order they arrived, so reqs[i] lines up with ops[i].
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 6u);
    const char* ops[] = {"ws_quor_GetList", "ws_quor_GetDrugList", "ws_quor_GetDetail",
                         "ws_quor_GetGroup", "ws_quor_GetTreatDiseases", "ws_quor_GetDrugPicture"};
    for (size_t i = 0; i < reqs.size(); ++i) {
        // On the wire the action is wrapped in double quotes.
        EXPECT_EQ(reqs[i].header("SOAPAction").value_or(""),
                  std::string("\"urn:QuorWebServiceIntf-IQuorWebService#") + ops[i] + "\"");
        // On failure the whole body is printed to help diagnosis.
        EXPECT_NE(reqs[i].body.find(std::string("<NS1:") + ops[i]), std::string::npos) << reqs[i].body;
    }
    // reqs[1] is the GetDrugList call; its -1 must go out as a signed xsd:int.
    EXPECT_NE(reqs[1].body.find("<iBegin xsi:type=\"xsd:int\">-1</iBegin>"), std::string::npos);
}

TEST(Proxy, TwoProxiesAreIndependent) {
    RegisterIQuorWebService();
    // The server closes every connection without replying, so every call through either proxy
    // fails.
    LoopbackServer server([](const RecordedRequest&, Connection& c) { c.close(); });
    auto first = GetServiceProxy(false, server.url("/soap"), nullptr);
    auto second = GetServiceProxy(false, server.url("/soap"), nullptr);
    // Each factory call given nullptr creates a new proxy.
    EXPECT_NE(first.get(), second.get());
    std::string text = FailureOf([&] { first->ws_quor_GetCount(11); });
    // The failure text names the URL and the unquoted action, so it shows which endpoint and
    // operation failed.
    EXPECT_NE(text.find(" - URL:" + server.url("/soap") +
                        " - SOAPAction:urn:QuorWebServiceIntf-IQuorWebService#ws_quor_GetCount"),
              std::string::npos)
        << text;
}

TEST(Proxy, TextThatXmlCannotCarryIsRefusedBeforeAnythingIsSent) {
    RegisterIQuorWebService();
    using namespace std::string_literals;
    // Byte positions in the expected messages count from 1: in "11\x01" the bad character is
    // reported at byte 3.
    struct Row {
        const char* name;
        std::string code;
        bool ansi;  // sent as an 8-bit string in the local code page
        std::string failure;
    } rows[] = {
        {"NUL", "11\0" "0001"s, false, "Cannot send the text of strKBBM: character U+0000 at byte 3 has no form in XML"},
        {"control character", "11\x01", false, "Cannot send the text of strKBBM: character U+0001 at byte 3 has no form in XML"},
        {"escape", "\x1B[0m", false, "Cannot send the text of strKBBM: character U+001B at byte 1 has no form in XML"},
        {"U+FFFF", "a\xEF\xBF\xBF", false, "Cannot send the text of strKBBM: character U+FFFF at byte 2 has no form in XML"},
        {"stray continuation byte", "11\x80", false, "Cannot send the text of strKBBM: byte 3 (0x80) is not valid UTF-8"},
        {"cut sequence", "\xE4\xB8", false, "Cannot send the text of strKBBM: byte 1 (0xE4) is not valid UTF-8"},
        {"overlong NUL", "a\xC0\x80", false, "Cannot send the text of strKBBM: byte 2 (0xC0) is not valid UTF-8"},
        {"surrogate", "\xED\xA0\x80", false, "Cannot send the text of strKBBM: byte 1 (0xED) is not valid UTF-8"},
        {"8-bit NUL", "11\0" "0001"s, true, "Cannot send the text of strKBBM: character U+0000 at byte 3 has no form in XML"},
        {"8-bit control character", "\x7F\x02", true, "Cannot send the text of strKBBM: character U+0002 at byte 2 has no form in XML"},
    };
    // A single server is shared by all rows, and every row builds a fresh proxy against it.
    LoopbackServer server(ServeSoapReturn("eA=="));
    for (const Row& row : rows) {
        auto api = GetServiceProxy(false, server.url("/soap"), nullptr);
        EXPECT_EQ(FailureOf([&] {
                      // Rows in the local code page go through GetDrugPicture and the rest through
                      // GetDetail; both report the parameter as strKBBM.
                      if (row.ansi) api->ws_quor_GetDrugPicture(row.code);
                      else api->ws_quor_GetDetail(11, row.code);
                  }),
                  row.failure)
            << row.name;
    }
    // The server recorded nothing, so each refusal happened before any bytes were sent.
    EXPECT_TRUE(server.requests().empty()) << "a refused text went out";
    // Tab, CR, LF and characters beyond the BMP pass.
    auto api = GetServiceProxy(false, server.url("/soap"), nullptr);
    EXPECT_EQ(api->ws_quor_GetDetail(11, "a\tb\r\nc\xF0\x9F\x98\x80"), "eA==");
    // Only the accepted call reached the server.
    ASSERT_EQ(server.requests().size(), 1u);
}
