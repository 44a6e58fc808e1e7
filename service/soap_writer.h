#pragma once
// Writes one SOAP 1.1 RPC/encoded request document for an operation call.
#include <string>
#include <vector>

#include "service/operation.h"

namespace cheyuan {

// The UTF-8 request bytes (no byte-order mark) for op with args in contract order.
// AnsiString arguments are converted from the local code page. Raises Failure for a
// string that XML cannot carry (CheckOutgoingText), before anything is sent; raises
// std::invalid_argument when args do not match op's parameters in number or kind (a
// programming error).
std::string WriteRequest(const OperationInfo& op, const std::vector<ArgValue>& args);

}  // namespace cheyuan
