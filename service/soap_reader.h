#pragma once
// Reads a SOAP 1.1 reply envelope into the operation's result, a RemoteFault or a
// Failure with the reader's exact message texts.
#include <string>
#include <string_view>

#include "service/operation.h"

namespace cheyuan {

// body: the response body bytes as received. Returns an int32 for an Int32 result
// and a UTF-8 string otherwise. Raises Failure / RemoteFault.
// The reply's shape is checked first (reply_shape.h).
ReplyValue ReadReply(const OperationInfo& op, std::string_view body);

// The same, for a body the reader may consume: it is read in place and released as soon
// as it is parsed. shapeChecked: a ReplyShapeGuard has already seen all of it.
ReplyValue ReadReply(const OperationInfo& op, std::string&& body, bool shapeChecked);

}  // namespace cheyuan
