#pragma once
// The codes of Windows code page 936 that glibc's CP936 leaves unmapped: the three
// user-defined areas and the scattered codes the Windows table gives to the private-use
// area (U+E000 to U+E864, in the order GB18030 also uses), and 0xFF as U+F8F5.
#include <cstdint>
#include <optional>

namespace cheyuan::cp936 {

// True for the code page names that mean Windows code page 936.
bool IsCp936Name(const char* name);

// The character of a one-byte code, or nullopt when the table has none for it.
std::optional<char16_t> DecodeSingle(std::uint8_t byte);
// The character of a two-byte code (lead, trail), or nullopt.
std::optional<char16_t> DecodeDouble(std::uint8_t lead, std::uint8_t trail);
// The code of a character: 0 when the table has none, a byte value below 0x100 for a
// one-byte code, else lead << 8 | trail.
std::uint16_t Encode(char32_t character);

}  // namespace cheyuan::cp936
