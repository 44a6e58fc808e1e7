#pragma once
// Reading the head of an HTTP reply one line at a time, as libcurl hands the lines over
// (each with its CR LF). Pure text work: the transport feeds it, and tests call it directly.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace cheyuan {

// ASCII-only case folding, as header names and media types compare.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);
bool StartsWithIgnoringCase(std::string_view s, std::string_view prefix);
std::string LowerAscii(std::string_view s);
// Without leading and trailing spaces, tabs, CR and LF.
std::string_view TrimHeadText(std::string_view s);

// The longest reason phrase kept; a longer one is cut there.
inline constexpr std::size_t kMaxReasonBytes = 4095;

struct StatusLine {
    long status = 0;     // 0 when the code is missing or not a number
    std::string reason;  // "" when absent; at most kMaxReasonBytes
};
// A line starting "HTTP/" (any case) begins a new response: its status and reason.
// nullopt for any other line.
std::optional<StatusLine> ParseStatusLine(std::string_view line);

// True for the empty line that ends a head.
bool IsEndOfHead(std::string_view line);

struct HeaderField {
    std::string_view name;   // trimmed, as written
    std::string_view value;  // trimmed, as written
};
// A "Name: value" line; nullopt for a line without a colon.
std::optional<HeaderField> ParseHeaderField(std::string_view line);

}  // namespace cheyuan
