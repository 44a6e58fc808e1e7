#pragma once
// The failures of the whole system. Commands never return codes: they raise one of
// these, and the one guard around every window handler shows it (or, for a silent
// abort, shows nothing).
#include <exception>
#include <string>

namespace cheyuan {

// A failure with one message text (UTF-8), shown to the user after the period rule.
class Failure : public std::exception {
public:
    explicit Failure(std::string message) : message_(std::move(message)) {}
    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// A SOAP fault returned by the service. The message is the fault string; code (a
// QName as text), actor and detail (the detail element's XML) are carried, not shown.
class RemoteFault : public Failure {
public:
    RemoteFault(std::string message, std::string code, std::string actor, std::string detail)
        : Failure(std::move(message)), code_(std::move(code)), actor_(std::move(actor)),
          detail_(std::move(detail)) {}
    const std::string& faultCode() const noexcept { return code_; }
    const std::string& faultActor() const noexcept { return actor_; }
    const std::string& faultDetail() const noexcept { return detail_; }

private:
    std::string code_, actor_, detail_;
};

// Ends a command without any message (the user cancelled).
class SilentAbort : public std::exception {
public:
    const char* what() const noexcept override { return "silent abort"; }
};

// printf-style formatting of a message template whose only conversions are %s
// (UTF-8 texts) and %d, as the message templates of the system use them.
std::string FormatMessage(const char* pattern, std::initializer_list<std::string> args);

// The failure display's period rule on a UTF-8 message: a non-empty message whose last
// character's code is above that of '.' (U+002E) gets "." appended.
std::string ApplyPeriodRule(std::string message);

}  // namespace cheyuan
