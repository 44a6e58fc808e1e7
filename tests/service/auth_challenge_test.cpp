// Which schemes a WWW-Authenticate value offers, and the one answered.
#include "service/auth_challenge.h"

#include <gtest/gtest.h>

#include <string>

namespace cheyuan {
namespace {

// "scheme:realm" per challenge, joined by " ".
std::string Describe(const std::vector<OfferedChallenge>& offered) {
    // Puts a space before every challenge but the first; a challenge without a realm still shows
    // its scheme and a colon, as the token68 row expects.
    std::string out;
    for (const OfferedChallenge& c : offered)
        out += (out.empty() ? "" : " ") + c.scheme + ":" + c.realm;
    return out;
}

// Each row is parsed, then the list goes to ChooseChallenge, and a null choice compares as an
// empty scheme. Schemes keep the case they were sent in; realms come out unquoted and unescaped.
TEST(AuthChallenge, ParsesEveryChallengeOfAValue) {
    const struct {
        const char* name;
        std::string value;
        std::string offered;
        std::string chosen;  // "" when none
    } rows[] = {
        {"Basic", "Basic realm=\"kb\"", "Basic:kb", "Basic"},
        {"Digest with quoted commas",
         "Digest realm=\"a, b\", qop=\"auth,auth-int\", nonce=\"n\", algorithm=MD5", "Digest:a, b", "Digest"},
        {"two challenges, Digest chosen", "Basic realm=\"x\", Digest realm=\"y\", nonce=\"n\"", "Basic:x Digest:y",
         "Digest"},
        {"stale nonce", "Digest realm=\"kb\", nonce=\"n\", stale=TRUE", "Digest:kb", "Digest"},
        {"token realm, case of names", "basic REALM=kb", "basic:kb", "basic"},
        {"escaped quote", "Basic realm=\"say \\\"hi\\\"\"", "Basic:say \"hi\"", "Basic"},
        {"token68 then Basic", "Negotiate abc==, Basic realm=\"kb\"", "Negotiate: Basic:kb", "Basic"},
        {"unknown scheme alone", "Bearer realm=\"api\"", "Bearer:api", "Bearer"},
        {"empty", "", "", ""},
        {"junk", ",,, =x", "", ""},
    };
    for (const auto& row : rows) {
        const auto offered = ParseChallenges(row.value);
        EXPECT_EQ(Describe(offered), row.offered) << row.name;
        // The two-challenge row shows Digest preferred over Basic, and the Bearer row shows a lone
        // unknown scheme is still chosen.
        const OfferedChallenge* chosen = ChooseChallenge(offered);
        EXPECT_EQ(chosen ? chosen->scheme : "", row.chosen) << row.name;
    }
}

}  // namespace
}  // namespace cheyuan
