#include "failure/failure.h"

namespace cheyuan {

std::string FormatMessage(const char* pattern, std::initializer_list<std::string> args) {
    std::string out;
    auto next = args.begin();
    for (const char* p = pattern; *p; ++p) {
        if (p[0] == '%' && (p[1] == 's' || p[1] == 'd') && next != args.end()) {
            out += *next++;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

std::string ApplyPeriodRule(std::string message) {
    // A last byte of 0x80 and above belongs to a character beyond ASCII, whose code is
    // above '.' too.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') message += '.';
    return message;
}

}  // namespace cheyuan
