#pragma once
// Reply payloads: the Base64 texts that the string operations return.
#include <string>
#include <string_view>

namespace cheyuan {

// Reply decoding: the reply payload (UTF-8 as read from the reply) to the decoded
// payload bytes. Never fails. Non-ASCII characters are first turned into local code
// page bytes; every byte outside the Base64 alphabet and "=" is skipped; groups of four
// decode even after a pad. Malformed tails: see payload.cpp's header comment.
std::string DecodeReply(std::string_view replyUtf8);
// The same bytes as DecodeReply, decoded into the reply's own buffer when it is all ASCII
// (a picture's reply), so that no second buffer of its size is needed.
std::string DecodeReplyInPlace(std::string&& replyUtf8);

// Payload text in UTF-8: the decoded bytes read in the local code page. Never fails; a
// zero byte is an ordinary character.
std::string PayloadUtf8(std::string_view decoded);

// A notice reply: at least two characters (bytes) and the second is '|'.
bool IsNoticeBytes(std::string_view decoded);

}  // namespace cheyuan
