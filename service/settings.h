#pragma once
// Settings read from the environment. No file is read. Each getter reads its variable
// when called, so tests may set the environment before use.
#include <cstdint>
#include <string>

namespace cheyuan::settings {

// CHEYUAN_SERVICE_HOST: host with optional ":port" of the SOAP and description
// addresses. Default "127.0.0.1:8080" (the demo service's usual place).
std::string ServiceHost();
// CHEYUAN_CODEPAGE: iconv name of the local code page. Default "CP936".
std::string CodePageName();
// CHEYUAN_CONNECT_TIMEOUT: seconds to establish a connection. Default 15.
long ConnectTimeoutSeconds();
// CHEYUAN_IDLE_TIMEOUT: seconds without any byte before a call is given up. Default 60.
long IdleTimeoutSeconds();
// CHEYUAN_MAX_REPLY_BYTES: the largest reply body accepted. Default 128 MiB.
std::int64_t MaxReplyBytes();
// CHEYUAN_CA_FILE: a PEM file of certificate authorities to trust instead of the
// system's (a private CA, or the tests' own). Default "" (the system's store).
std::string CaFile();

}  // namespace cheyuan::settings
