#pragma once
// The CLI's answer to an authentication challenge: the user named by --user, with the
// password from CHEYUAN_PASSWORD or read from the terminal without echo.
#include <optional>
#include <string>

#include "service/http_transport.h"

namespace cheyuan {

// Raises Failure when the password from CHEYUAN_PASSWORD was refused, or when there is no
// terminal to ask on; nullopt when the user ends the input (the call is cancelled).
std::optional<Credentials> AnswerChallenge(const std::string& user, const AuthChallenge& challenge);

}  // namespace cheyuan
