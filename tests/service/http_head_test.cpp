// The head of an HTTP reply, line by line as libcurl hands it over.
#include "service/http_head.h"

#include <gtest/gtest.h>

#include <string>

namespace cheyuan {
namespace {

// "status|reason", or "none" for a line that starts no response.
std::string DescribeStatus(std::string_view line) {
    // A missing parse result prints as none; otherwise the numeric status, a bar and the reason.
    const auto s = ParseStatusLine(line);
    return s ? std::to_string(s->status) + "|" + s->reason : "none";
}

// "name|value", "end" for the end of the head, or "none" for a line without a colon.
std::string DescribeField(std::string_view line) {
    // The end-of-head check comes first, since a blank line has no colon and would otherwise read
    // as none.
    if (IsEndOfHead(line)) return "end";
    const auto f = ParseHeaderField(line);
    return f ? std::string(f->name) + "|" + std::string(f->value) : "none";
}

// The rows set the rules. The protocol must start the line, in either case. Runs of spaces are
// skipped and the reason trimmed; a non-numeric code gives 0; a reason is cut to 4095 bytes, so
// 5000 'r' come back as 4095.
TEST(HttpHead, StatusLines) {
    const std::string longReason(5000, 'r');
    const struct {
        const char* name;
        std::string line;
        std::string expected;
    } rows[] = {
        {"plain", "HTTP/1.1 200 OK\r\n", "200|OK"},
        {"reason with spaces", "HTTP/1.1 500 Internal Server Error\r\n", "500|Internal Server Error"},
        {"no reason", "HTTP/1.1 204\r\n", "204|"},
        {"extra spaces", "HTTP/1.0   401    Unauthorized  \r\n", "401|Unauthorized"},
        {"lower-case protocol", "http/1.1 404 Not Found\r\n", "404|Not Found"},
        {"bare LF", "HTTP/1.1 407 Proxy Authentication Required\n", "407|Proxy Authentication Required"},
        {"UTF-8 reason kept as bytes", "HTTP/1.1 503 \xe6\x9c\x8d\xe5\x8a\xa1\r\n", "503|\xe6\x9c\x8d\xe5\x8a\xa1"},
        {"code not a number", "HTTP/1.1 abc Bad\r\n", "0|Bad"},
        {"protocol only", "HTTP/1.1\r\n", "0|"},
        {"reason cut at 4095 bytes", "HTTP/1.1 500 " + longReason + "\r\n", "500|" + longReason.substr(0, 4095)},
        {"a header is no status line", "Content-Type: text/xml\r\n", "none"},
        {"protocol not at the start", " HTTP/1.1 200 OK\r\n", "none"},
    };
    // Each line keeps its CR LF or bare LF, which the parser must strip.
    for (const auto& row : rows)
        EXPECT_EQ(DescribeStatus(row.line), row.expected) << row.name;
}

// Names and values are trimmed of spaces and tabs on both sides of the colon, and the value keeps
// any later colons. A blank line, even one holding only spaces, ends the head.
TEST(HttpHead, HeaderLines) {
    const struct {
        const char* name;
        std::string line;
        std::string expected;
    } rows[] = {
        {"plain", "Content-Type: text/xml\r\n", "Content-Type|text/xml"},
        {"no space, tabs", "Content-Length:\t42\t\r\n", "Content-Length|42"},
        {"colon in the value", "Location: http://127.0.0.1:8080/x\r\n", "Location|http://127.0.0.1:8080/x"},
        {"empty value", "X-Empty:\r\n", "X-Empty|"},
        {"space before the colon", "Content-Type : text/plain\r\n", "Content-Type|text/plain"},
        {"no colon", "garbage line\r\n", "none"},
        {"end of head", "\r\n", "end"},
        {"end of head, bare LF", "\n", "end"},
        {"blank with spaces ends the head", "  \r\n", "end"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(DescribeField(row.line), row.expected) << row.name;
}

// Case is folded only for ASCII, so the two UTF-8 forms of an accented letter stay unequal; a text
// shorter than the prefix never starts with it.
TEST(HttpHead, CaseOfNamesAndTypes) {
    EXPECT_TRUE(EqualsIgnoringCase("content-TYPE", "Content-Type"));
    EXPECT_FALSE(EqualsIgnoringCase("Content-Type", "Content-Typ"));
    EXPECT_FALSE(EqualsIgnoringCase("\xc3\xa9", "\xc3\x89"));  // ASCII only
    EXPECT_TRUE(StartsWithIgnoringCase("Multipart/Related; type=x", "multipart/related"));
    EXPECT_FALSE(StartsWithIgnoringCase("multi", "multipart/related"));
}

}  // namespace
}  // namespace cheyuan
