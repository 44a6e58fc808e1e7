#pragma once
// The pinyin initials of the ideographs of code page 936, generated at build time from a
// pinyin dictionary (scripts/make-pinyin-table). Use PinyinInitials() rather than the
// arrays.
#include <cstddef>
#include <cstdint>

namespace cheyuan {

namespace pinyin_table {
constexpr char16_t kFirstUnified = 0x4E00;
constexpr char16_t kLastUnified = 0x9FA5;
struct Extra {
    char16_t codePoint;
    std::uint16_t paletteIndex;
};
extern const std::uint32_t kPalette[];
extern const std::uint16_t kUnified[];
extern const Extra kExtras[];  // sorted by codePoint
extern const std::size_t kExtraCount;
extern const std::size_t kPaletteSize;
}  // namespace pinyin_table

// The initials of every reading of ideograph c as a mask, bit 0 for 'a' to bit 25 for 'z'.
// 0 when c is no ideograph of code page 936 or the dictionary has no reading for it.
std::uint32_t PinyinInitials(char16_t c);

// True when c is an ideograph of code page 936 (whether or not a reading is known).
bool IsCodePageIdeograph(char16_t c);

}  // namespace cheyuan
