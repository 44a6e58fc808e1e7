#pragma once
// Server-side HTTP authentication checks for the loopback servers.
#include <string>
#include <string_view>

#include "tests/support/loopback_server.h"

namespace cheyuan::testing {

// "Basic <base64(user:password)>".
std::string BasicAuthorization(std::string_view user, std::string_view password);

// The WWW-Authenticate value of a Digest (MD5, qop=auth) challenge.
std::string DigestChallenge(std::string_view realm, std::string_view nonce);

// True when the request's Authorization header (or the one named, such as
// Proxy-Authorization) is a Digest answer to the challenge (realm, nonce) that proves the
// password for user, for this request's method and target.
bool CheckDigest(const RecordedRequest& req, std::string_view user, std::string_view password,
                 std::string_view realm, std::string_view nonce,
                 std::string_view header = "Authorization");

}  // namespace cheyuan::testing
