#pragma once
// Reads a SOAP 1.1 reply envelope into the operation's result, a RemoteFault or a
// Failure with the reader's exact message texts.
#include <string_view>

#include "service/operation.h"

namespace cheyuan {

// body: the response body bytes as received. Returns an int32 for an Int32 result
// and a UTF-8 string otherwise. Raises Failure / RemoteFault.
ReplyValue ReadReply(const OperationInfo& op, std::string_view body);

}  // namespace cheyuan
