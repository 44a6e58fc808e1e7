/*
 * Parses the head of an HTTP reply line by line: a status line yields its code and reason, a blank
 * line ends the head, and other lines split into name and value. Case folding touches only ASCII
 * letters. Returned views point into the caller's line, so that line must outlive them.
 */
#include "service/http_head.h"

#include <algorithm>
#include <cstdlib>

namespace cheyuan {
namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

bool StartsWithIgnoringCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && EqualsIgnoringCase(s.substr(0, prefix.size()), prefix);
}

std::string LowerAscii(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), Lower);
    return out;
}

// Only spaces and tabs are dropped at the front, while CR and LF are also dropped at the end.
std::string_view TrimHeadText(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

std::optional<StatusLine> ParseStatusLine(std::string_view line) {
    if (!StartsWithIgnoringCase(line, "HTTP/")) return std::nullopt;
    StatusLine out;
    // With no space, find gives npos and min clamps it, so rest is empty and status stays 0.
    // "HTTP/1.1 404 Not Found\r\n" gives rest "404 Not Found", so status is 404 and reason is "Not
    // Found".
    std::string_view rest = TrimHeadText(line.substr(std::min(line.size(), line.find(' '))));
    const std::size_t sp = rest.find(' ');
    out.status = std::strtol(std::string(rest.substr(0, sp)).c_str(), nullptr, 10);
    if (sp != std::string_view::npos) out.reason = std::string(TrimHeadText(rest.substr(sp + 1)));
    // The reason is read into a 4096-byte buffer; a longer one is cut there.
    if (out.reason.size() > kMaxReasonBytes) out.reason.resize(kMaxReasonBytes);
    return out;
}

bool IsEndOfHead(std::string_view line) { return TrimHeadText(line).empty(); }

std::optional<HeaderField> ParseHeaderField(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    // The split is at the first colon, so "Host: a:8080" keeps "a:8080" as its value.
    return HeaderField{TrimHeadText(line.substr(0, colon)), TrimHeadText(line.substr(colon + 1))};
}

}  // namespace cheyuan
