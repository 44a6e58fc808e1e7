/*
 * Splits an authentication header value into offered challenges and picks the one to answer.
 * ParseChallenges makes one left-to-right pass with a single cursor: a bare token starts a new
 * challenge, and a token followed by '=' is a parameter of the last challenge, of which only the
 * first realm is kept. ChooseChallenge then looks for Digest, then Basic, comparing schemes
 * without regard to ASCII case.
 */
#include "service/auth_challenge.h"

namespace cheyuan {
namespace {

bool IsTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

void SkipSpace(std::string_view s, std::size_t& at) {
    while (at < s.size() && (s[at] == ' ' || s[at] == '\t')) ++at;
}

}  // namespace

std::vector<OfferedChallenge> ParseChallenges(std::string_view s) {
    std::vector<OfferedChallenge> out;
    std::size_t at = 0;
    while (at < s.size()) {
        SkipSpace(s, at);
        if (at < s.size() && s[at] == ',') {
            ++at;
            continue;
        }
        std::size_t start = at;
        while (at < s.size() && IsTokenChar(s[at])) ++at;
        if (at == start) {  // not a token: skip to the next comma
            while (at < s.size() && s[at] != ',') ++at;
            continue;
        }
        std::string_view token = s.substr(start, at - start);
        std::size_t afterToken = at;
        SkipSpace(s, at);
        if (at < s.size() && s[at] == '=') {
            // A parameter of the current challenge: name=token or name="quoted".
            ++at;
            SkipSpace(s, at);
            std::string value;
            if (at < s.size() && s[at] == '"') {
                for (++at; at < s.size() && s[at] != '"'; ++at) {
                    // A backslash escapes the next character, so \" keeps a quote inside the
                    // value.
                    if (s[at] == '\\' && at + 1 < s.size()) ++at;
                    value += s[at];
                }
                if (at < s.size()) ++at;  // the closing quote
            } else {
                std::size_t v = at;
                while (at < s.size() && s[at] != ',' && s[at] != ' ' && s[at] != '\t') ++at;
                value = std::string(s.substr(v, at - v));
            }
            // token68 padding ("abc==") also lands here; it names no realm.
            if (!out.empty() && SameIgnoringCase(token, "realm") && out.back().realm.empty())
                out.back().realm = value;
            // Parameters seen before any scheme are dropped, and a later realm never overwrites
            // the first one.
            continue;
        }
        // A token with no '=' after it is a new scheme; the cursor returns to just after it. For
        // example, "Basic realm=x" pushes {Basic, ""}, and the next round reads realm=x into it.
        at = afterToken;
        out.push_back({std::string(token), {}});
    }
    return out;
}

// For {"Negotiate", "basic"} this returns the basic entry; the pointer is into offered and stays
// valid only while that vector is unchanged.
const OfferedChallenge* ChooseChallenge(const std::vector<OfferedChallenge>& offered) {
    for (const char* preferred : {"Digest", "Basic"})
        for (const OfferedChallenge& c : offered)
            if (SameIgnoringCase(c.scheme, preferred)) return &c;
    return offered.empty() ? nullptr : &offered.front();
}

}  // namespace cheyuan
