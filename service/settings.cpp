/*
 * Reads each setting from its environment variable at call time and falls back to a fixed default.
 * Env treats an unset or empty variable as absent, and EnvPositive also rejects anything that is
 * not a whole positive decimal.
 */
#include "service/settings.h"

#include <cstdlib>
#include <string_view>

namespace cheyuan::settings {
namespace {

std::string Env(const char* name, std::string_view fallback) {
    const char* v = std::getenv(name);
    return (v && *v) ? std::string(v) : std::string(fallback);
}

// A malformed or non-positive number falls back to the default rather than
// disabling a limit by accident.
std::int64_t EnvPositive(const char* name, std::int64_t fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    long long n = std::strtoll(v, &end, 10);
    // Text with trailing characters, such as "15s", leaves end at 's'. A value such as "0" or "-5"
    // fails the positivity check, so both return the fallback.
    if (*end != '\0' || n <= 0) return fallback;
    return n;
}

}  // namespace

std::string ServiceHost() { return Env("CHEYUAN_SERVICE_HOST", "127.0.0.1:8080"); }
std::string CodePageName() { return Env("CHEYUAN_CODEPAGE", "CP936"); }
long ConnectTimeoutSeconds() { return static_cast<long>(EnvPositive("CHEYUAN_CONNECT_TIMEOUT", 15)); }
long IdleTimeoutSeconds() { return static_cast<long>(EnvPositive("CHEYUAN_IDLE_TIMEOUT", 60)); }
// 128 << 20 is 134217728 bytes.
std::int64_t MaxReplyBytes() { return EnvPositive("CHEYUAN_MAX_REPLY_BYTES", 128LL << 20); }
std::string CaFile() { return Env("CHEYUAN_CA_FILE", ""); }

}  // namespace cheyuan::settings
