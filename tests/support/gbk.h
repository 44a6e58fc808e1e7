#pragma once
// Test fixtures in code page 936, made by glibc iconv directly rather than by the code
// under test, so that a fault symmetric in both directions cannot pass unseen.
#include <string>
#include <string_view>

namespace cheyuan::testing {

// The UTF-8 text in code page 936; every character must have a mapping (else it throws,
// and the test fails).
std::string Gbk(std::string_view utf8);
// The code page 936 bytes back to UTF-8 (a fixture's expected text).
std::string Utf8FromGbk(std::string_view gbk);
// The bytes in Base64, as a reply payload carries them.
std::string Base64(std::string_view bytes);
// A reply payload as the service sends it: the UTF-8 text in code page 936, in Base64.
inline std::string GbkPayload(std::string_view utf8) { return Base64(Gbk(utf8)); }

}  // namespace cheyuan::testing
