/*
 * Answers an authentication challenge for the user given with --user. The password comes from
 * CHEYUAN_PASSWORD when it is set, and only on the first attempt; a later attempt raises Failure.
 * Otherwise it is read from the controlling terminal with echo off, after a prompt that names the
 * attempt and warns of an unencrypted connection. An end of input before any character yields
 * nullopt.
 */
#include "cli/terminal_password.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "failure/failure.h"

namespace cheyuan {
namespace {

// Loops because write may take only part of the text or be interrupted; a failed or empty write
// drops the rest of the prompt silently.
void WriteAll(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// Shows the prompt and reads one line from the terminal with echo off; nullopt at end
// of input. Echo goes off before the prompt shows, so nothing typed after it is echoed.
std::optional<std::string> ReadHidden(int fd, const std::string& prompt) {
    termios saved{};
    const bool isTerminal = ::tcgetattr(fd, &saved) == 0;
    if (isTerminal) {
        termios quiet = saved;
        // ECHO off hides the typed characters, while ECHONL still echoes the newline so the cursor
        // leaves the prompt line; TCSAFLUSH also drops input typed before.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    WriteAll(fd, prompt);
    std::string line;
    bool ended = false;
    for (;;) {
        char c;
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        // End of input or a read error gives nullopt only when nothing was typed; a partial line
        // is returned as typed.
        if (n <= 0) {
            ended = line.empty();
            break;
        }
        if (c == '\n') break;
        line += c;
    }
    if (isTerminal) ::tcsetattr(fd, TCSAFLUSH, &saved);
    // A trailing carriage return, as a CRLF line sends, is dropped.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (ended) return std::nullopt;
    return line;
}

}  // namespace

std::optional<Credentials> AnswerChallenge(const std::string& user, const AuthChallenge& challenge) {
    const std::string where = (challenge.proxy ? "proxy " : "") + challenge.host +
                              (challenge.realm.empty() ? "" : " (realm \"" + challenge.realm + "\")");
    if (const char* fromEnv = std::getenv("CHEYUAN_PASSWORD")) {
        // The same password again could only be refused again.
        if (challenge.attempt > 1)
            throw Failure(where + " refused the user name or the password from CHEYUAN_PASSWORD");
        return Credentials{user, fromEnv};
    }
    // /dev/tty reaches the controlling terminal even when standard input and output are
    // redirected; O_NOCTTY keeps it from becoming the controlling terminal.
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw Failure(where + " demands a password, and there is no terminal to ask it on; set CHEYUAN_PASSWORD");
    std::string ask;
    if (challenge.attempt > 1)
        ask += "The user name or password was refused (attempt " + std::to_string(challenge.attempt) + " of " +
               std::to_string(challenge.maxAttempts) + ").\n";
    if (challenge.unencrypted)
        ask += "Warning: the connection does not use https; the password travels unencrypted" +
               std::string(strcasecmp(challenge.scheme.c_str(), "Basic") == 0 ? " as plain text" : "") + ".\n";
    ask += "Password for " + user + " at " + where + ": ";
    std::optional<std::string> password = ReadHidden(fd, ask);
    ::close(fd);
    if (!password) return std::nullopt;
    Credentials answer{user, std::move(*password)};
    return answer;
}

}  // namespace cheyuan
