#pragma once
// What the command-line client's two halves share: the usage text, the command line as
// options and arguments, and how a run ends (its message and exit status). No Qt: the
// service operations run on this and the service layer alone.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "service/http_transport.h"

namespace cheyuan::cli {

extern const char kUsage[];

struct UsageError {
    std::string text;
};

struct Options {
    std::string address;
    std::string outFile;
    bool rawReply = false;
    std::optional<std::string> user;
    TransportHooks hooks;  // every call's: with --user, the answer to a credentials request
};

struct CommandLine {
    Options options;
    std::vector<std::string> args;  // the command and its arguments
    std::optional<int> done;        // --help or --version was answered: the exit status
};

// Options anywhere, as GNU tools take them; "--" ends them. Answers --help and
// --version itself; raises UsageError.
CommandLine ParseCommandLine(int argc, char** argv);

// Raises UsageError unless the command has exactly n arguments.
void Need(const std::vector<std::string>& args, std::size_t n);

// A text argument reaches the request as it is: one that is not valid UTF-8, or that
// holds a character XML cannot carry, is refused rather than changed on the way.
const std::string& TextArg(const std::string& text, std::size_t position);
std::int32_t IntArg(const std::string& text);

// Prints one line of UTF-8 text.
void PrintLine(const std::string& utf8);

// Runs body and turns its end into the exit status: 0, 1 after a failure's message on
// standard error, 2 when cancelled, 64 after a usage error (with the usage text).
int Guarded(const std::function<int()>& body);

}  // namespace cheyuan::cli
