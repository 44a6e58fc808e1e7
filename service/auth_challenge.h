#pragma once
// Reading WWW-Authenticate / Proxy-Authenticate values: which schemes a server offers,
// and the one the client answers with.
#include <string>
#include <string_view>
#include <vector>

namespace cheyuan {

struct OfferedChallenge {
    std::string scheme;  // as written ("Digest", "Basic", ...)
    std::string realm;   // "" when the challenge names none
};

// The challenges of one header value, in order (a value may hold several, separated by
// commas; quoted parameters may hold commas too).
std::vector<OfferedChallenge> ParseChallenges(std::string_view value);

// The challenge to answer: Digest before Basic, so that a password goes in clear only
// where nothing better is offered; else the first one offered. nullptr when none.
const OfferedChallenge* ChooseChallenge(const std::vector<OfferedChallenge>& offered);

}  // namespace cheyuan
