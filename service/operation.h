#pragma once
// The run-time description of the contract's operations: what the request writer and
// the reply reader need to know of each call.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace cheyuan {

enum class ParamKind {
    Int32,          // xsd:int
    UnicodeString,  // xsd:string; value held as UTF-8
    AnsiString,     // xsd:string; value held as bytes in the local code page
};
enum class ResultKind { Int32, UnicodeString };

struct ParamInfo {
    const char* name;
    ParamKind kind;
};

struct OperationInfo {
    const char* name;
    std::vector<ParamInfo> params;
    ResultKind result;
};

// One argument value: an integer, or a string (UTF-8 for UnicodeString, local code
// page bytes for AnsiString; the writer converts the latter).
using ArgValue = std::variant<std::int32_t, std::string>;

// The result of one call: an integer, or a Unicode string held as UTF-8.
using ReplyValue = std::variant<std::int32_t, std::string>;

// The contract namespace, also the namespace of every operation element.
inline constexpr const char* kContractNamespace = "urn:QuorWebServiceIntf-IQuorWebService";

// The seven operations in contract order.
const std::vector<OperationInfo>& QuorOperations();
// The operation by name, or nullptr.
const OperationInfo* FindOperation(const std::string& name);

}  // namespace cheyuan
