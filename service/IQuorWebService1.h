#pragma once
// The service contract IQuorWebService, its contract entry, and GetServiceProxy.
#include <cstdint>
#include <memory>
#include <string>

#include "service/http_transport.h"
#include "service/operation.h"

namespace cheyuan {

// {55CEED75-2DF0-8A4B-C592-070B00E2EC0C}
inline constexpr const char* kIQuorWebServiceGuid = "{55CEED75-2DF0-8A4B-C592-070B00E2EC0C}";
inline constexpr const char* kDefaultSoapAction =
    "urn:QuorWebServiceIntf-IQuorWebService#%operationName%";
inline constexpr const char* kSoapPath = "/webserviceQUOR2/QUOR2.dll/soap/IQuorWebService";
inline constexpr const char* kWsdlPath = "/webserviceQUOR2/QUOR2.dll/wsdl/IQuorWebService";

// Unicode strings travel as UTF-8; 8-bit strings as local code page bytes.
class IQuorWebService {
public:
    virtual ~IQuorWebService() = default;
    virtual std::int32_t ws_quor_GetCount(std::int32_t iKindBH) = 0;
    virtual std::string ws_quor_GetList(std::int32_t iKindBH, std::int32_t iBegin, std::int32_t iEnd) = 0;
    virtual std::string ws_quor_GetDrugList(std::int32_t iBegin, std::int32_t iEnd) = 0;
    virtual std::string ws_quor_GetDetail(std::int32_t iKindBH, const std::string& strKBBM) = 0;
    virtual std::string ws_quor_GetGroup(std::int32_t iGroupBH, const std::string& strKBBM) = 0;
    virtual std::string ws_quor_GetTreatDiseases(const std::string& strKBBMAnsi) = 0;
    virtual std::string ws_quor_GetDrugPicture(const std::string& strKBBMAnsi) = 0;
};

// Enters the contract in the contract table (idempotent). Done once at program start.
void RegisterIQuorWebService();

// The SOAP address and the description address on the configured service host.
std::string DefaultSoapAddress();
std::string DefaultDescriptionAddress();

// The SOAP action of an operation: the default action with the first
// "%operationName%" replaced by the operation's name.
std::string SoapActionFor(const std::string& operationName);

class ServiceProxy;

// Returns a proxy's contract reference. With an empty Address the default address of
// the mode is used. Raises Failure("Interface not supported") when the contract was not
// entered, the invalid-address failure for a non-http(s) address, and a Failure for
// UseDescription (description mode is not supported).
std::shared_ptr<IQuorWebService> GetServiceProxy(bool UseDescription, const std::string& Address,
                                                 std::shared_ptr<ServiceProxy> ExistingProxy);

// The proxy: one request writer, reply reader and HTTP transport.
class ServiceProxy : public IQuorWebService, public std::enable_shared_from_this<ServiceProxy> {
public:
    ServiceProxy();
    ~ServiceProxy() override;

    // Hands out the contract for its GUID; nullptr for another GUID or when the
    // contract was not entered.
    std::shared_ptr<IQuorWebService> QueryInterface(const std::string& guid);
    void SetEndpointAddress(const std::string& address);
    const std::string& endpointAddress() const { return address_; }
    HttpTransport& transport() { return transport_; }

    // One operation call by position-independent description.
    ReplyValue Invoke(const OperationInfo& op, const std::vector<ArgValue>& args);

    std::int32_t ws_quor_GetCount(std::int32_t iKindBH) override;
    std::string ws_quor_GetList(std::int32_t iKindBH, std::int32_t iBegin, std::int32_t iEnd) override;
    std::string ws_quor_GetDrugList(std::int32_t iBegin, std::int32_t iEnd) override;
    std::string ws_quor_GetDetail(std::int32_t iKindBH, const std::string& strKBBM) override;
    std::string ws_quor_GetGroup(std::int32_t iGroupBH, const std::string& strKBBM) override;
    std::string ws_quor_GetTreatDiseases(const std::string& strKBBMAnsi) override;
    std::string ws_quor_GetDrugPicture(const std::string& strKBBMAnsi) override;

private:
    std::string address_;
    HttpTransport transport_;
};

}  // namespace cheyuan
