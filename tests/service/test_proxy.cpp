// The proxy factory and a whole call: request out, reply in, over a loopback server.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "service/IQuorWebService1.h"
#include "service/failure.h"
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
    auto existing = std::make_shared<ServiceProxy>();
    EXPECT_EQ(FailureOf([&] { GetServiceProxy(false, "", nullptr); }), "Interface not supported");
    EXPECT_EQ(FailureOf([&] { GetServiceProxy(false, "", existing); }), "Interface not supported");
    // A proxy handed in stays alive with its owner.
    EXPECT_EQ(existing.use_count(), 1);
}

TEST(Proxy, DefaultAddressesFollowTheServiceHostSetting) {
    RegisterIQuorWebService();
    RegisterIQuorWebService();  // entering twice changes nothing
    ScopedEnv host("CHEYUAN_SERVICE_HOST", "kb.invalid:8081");
    EXPECT_EQ(DefaultSoapAddress(), "http://kb.invalid:8081/webserviceQUOR2/QUOR2.dll/soap/IQuorWebService");
    EXPECT_EQ(DefaultDescriptionAddress(), "http://kb.invalid:8081/webserviceQUOR2/QUOR2.dll/wsdl/IQuorWebService");
    auto proxy = std::make_shared<ServiceProxy>();
    GetServiceProxy(false, "", proxy);
    EXPECT_EQ(proxy->endpointAddress(), DefaultSoapAddress());
    GetServiceProxy(false, "https://other.invalid/x", proxy);
    EXPECT_EQ(proxy->endpointAddress(), "https://other.invalid/x");
}

TEST(Proxy, SoapActionNamesTheOperation) {
    RegisterIQuorWebService();
    for (const auto& op : QuorOperations())
        EXPECT_EQ(SoapActionFor(op.name), std::string("urn:QuorWebServiceIntf-IQuorWebService#") + op.name);
}

TEST(Proxy, RefusesDescriptionModeAndNonHttpAddresses) {
    RegisterIQuorWebService();
    auto existing = std::make_shared<ServiceProxy>();
    EXPECT_EQ(FailureOf([&] { GetServiceProxy(false, "ftp://kb.invalid/soap", existing); }),
              "Invalid url 'ftp://kb.invalid/soap' - only supports 'http' and 'https' schemes");
    EXPECT_EQ(existing.use_count(), 1);
    EXPECT_NE(FailureOf([&] { GetServiceProxy(true, "", nullptr); }), "(no failure)");
}

TEST(Proxy, EachOperationTravelsWithItsActionAndComesBackAsItsResult) {
    RegisterIQuorWebService();
    LoopbackServer server(ServeSoapReturns({"QUJD", "", "eA==", "eQ==", "eg==", "MQ==", "Mg=="}));
    auto api = GetServiceProxy(false, server.url("/soap"), nullptr);
    EXPECT_EQ(api->ws_quor_GetList(11, 1, 100), "QUJD");
    EXPECT_EQ(api->ws_quor_GetDrugList(-1, 0), "");
    EXPECT_EQ(api->ws_quor_GetDetail(71, "000002"), "eA==");
    EXPECT_EQ(api->ws_quor_GetGroup(2, "110001"), "eQ==");
    EXPECT_EQ(api->ws_quor_GetTreatDiseases("110001"), "eg==");
    EXPECT_EQ(api->ws_quor_GetDrugPicture("110001"), "MQ==");

    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 6u);
    const char* ops[] = {"ws_quor_GetList", "ws_quor_GetDrugList", "ws_quor_GetDetail",
                         "ws_quor_GetGroup", "ws_quor_GetTreatDiseases", "ws_quor_GetDrugPicture"};
    for (size_t i = 0; i < reqs.size(); ++i) {
        EXPECT_EQ(reqs[i].header("SOAPAction").value_or(""),
                  std::string("\"urn:QuorWebServiceIntf-IQuorWebService#") + ops[i] + "\"");
        EXPECT_NE(reqs[i].body.find(std::string("<NS1:") + ops[i]), std::string::npos) << reqs[i].body;
    }
    EXPECT_NE(reqs[1].body.find("<iBegin xsi:type=\"xsd:int\">-1</iBegin>"), std::string::npos);
}

TEST(Proxy, TwoProxiesAreIndependent) {
    RegisterIQuorWebService();
    LoopbackServer server([](const RecordedRequest&, Connection& c) { c.close(); });
    auto first = GetServiceProxy(false, server.url("/soap"), nullptr);
    auto second = GetServiceProxy(false, server.url("/soap"), nullptr);
    EXPECT_NE(first.get(), second.get());
    std::string text = FailureOf([&] { first->ws_quor_GetCount(11); });
    EXPECT_NE(text.find(" - URL:" + server.url("/soap") +
                        " - SOAPAction:urn:QuorWebServiceIntf-IQuorWebService#ws_quor_GetCount"),
              std::string::npos)
        << text;
}
