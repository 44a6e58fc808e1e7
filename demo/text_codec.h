#pragma once
// Byte-level helpers for replies: the service speaks code page 936 inside Base64.
#include <string>
#include <string_view>

namespace cheyuan::demo {

// UTF-8 text to code page 936 bytes. A character the code page lacks, or a broken UTF-8
// sequence, becomes '?'; never fails.
std::string Utf8ToCp936(std::string_view utf8);

// RFC 4648 Base64 with padding, one line.
std::string Base64Encode(std::string_view bytes);

// Text escaped for XML character data and attribute values; control characters that XML
// 1.0 forbids are dropped.
std::string XmlEscape(std::string_view text);

// The text with every invalid UTF-8 sequence (each maximal ill-formed part), and the
// characters U+FFFE and U+FFFF that XML forbids, replaced by U+FFFD: safe to put in a reply.
std::string ValidUtf8(std::string_view text);

// At most max_chars characters of UTF-8 text, never cutting a character.
std::string Utf8Prefix(std::string_view utf8, std::size_t max_chars);

}  // namespace cheyuan::demo
