#pragma once
// The SOAP 1.1 RPC/encoded side of the demo service: the operation table, reading a
// request envelope and writing response and fault envelopes.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace cheyuan::demo {

inline constexpr const char* kContractNamespace = "urn:QuorWebServiceIntf-IQuorWebService";
inline constexpr const char* kEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr const char* kEncodingNamespace = "http://schemas.xmlsoap.org/soap/encoding/";
inline constexpr const char* kSoapPath = "/webserviceQUOR2/QUOR2.dll/soap/IQuorWebService";
inline constexpr const char* kWsdlPath = "/webserviceQUOR2/QUOR2.dll/wsdl/IQuorWebService";
// Requests larger than this are refused before they are parsed.
inline constexpr std::size_t kMaxRequestBytes = 1024 * 1024;

enum class ParamType { Int, String };

struct ParamDef {
    const char* name;
    ParamType type;
};

// Which operation a table row is; the service answers by switching on it.
enum class OperationId { GetCount, GetList, GetDrugList, GetDetail, GetGroup, GetTreatDiseases, GetDrugPicture };

struct OperationDef {
    OperationId id;
    const char* name;
    std::vector<ParamDef> params;
    bool int_result;
};

// The seven operations in contract order.
const std::vector<OperationDef>& Operations();

// A fault to send back: code is "Client", "Server", "VersionMismatch" or "MustUnderstand"
// (sent with the SOAP-ENV prefix), the message is the faultstring.
class SoapFault : public std::runtime_error {
public:
    SoapFault(std::string code, const std::string& message) : std::runtime_error(message), code_(std::move(code)) {}
    const std::string& code() const { return code_; }

private:
    std::string code_;
};

struct SoapRequest {
    const OperationDef* operation = nullptr;
    std::vector<std::int32_t> ints;      // integer arguments, in contract order
    std::vector<std::string> strings;    // string arguments (UTF-8), in contract order
};

// Parses a request body. Refuses (SoapFault "Client") anything that is not a well-formed
// SOAP 1.1 envelope without DTD calling a known operation in the contract namespace with
// exactly its parameters, each a valid value of its type.
SoapRequest ParseRequest(std::string_view body);

// xsd:int lexical form (surrounding XML whitespace allowed) to a value; false when the
// text is not one or lies outside the 32-bit range.
bool ParseXsdInt(std::string_view text, std::int32_t& value);

// The response envelope of an operation whose return value is Base64 text (xsd:string)
// or an integer (xsd:int).
std::string StringResponse(const OperationDef& operation, std::string_view base64);
std::string IntResponse(const OperationDef& operation, std::int32_t value);
std::string FaultResponse(const SoapFault& fault);

}  // namespace cheyuan::demo
