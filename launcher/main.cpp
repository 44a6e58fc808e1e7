// cheyuan-demo: starts the demo knowledge-base service on a free loopback port, opens the
// window pointed at it, and stops the service when the window closes. Both programs are
// taken from the folder that holds this one, so it works installed and from a build tree.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cheyuan_version.h"

namespace {

constexpr const char* kName = "cheyuan-demo";
constexpr int kServiceStartSeconds = 20;
constexpr int kStopSeconds = 5;

void Say(const std::string& text) { std::fprintf(stderr, "%s: %s\n", kName, text.c_str()); }

std::string OwnFolder() {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return ".";
    std::string path(buffer, static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

double Now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Waits up to `seconds` for the child to end; true when it has been reaped.
bool Reap(pid_t pid, int seconds, int* status) {
    const double until = Now() + seconds;
    for (;;) {
        const pid_t r = ::waitpid(pid, status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD)) return true;
        if (Now() >= until) return false;
        ::usleep(20000);
    }
}

// Asks the child to end, and makes it end when it does not in time.
void Stop(pid_t child) {
    int status = 0;
    ::kill(child, SIGTERM);
    if (Reap(child, kStopSeconds, &status)) return;
    ::kill(child, SIGKILL);
    Reap(child, kStopSeconds, &status);
}

// A free loopback port, held by a bound socket (SO_REUSEADDR, never listening) until the
// service listens on it: the service may bind it too, while no other program's bind can
// take it meanwhile. Returns 0 when no port could be had.
int ReservePort(int* holder) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return 0;
    }
    *holder = fd;
    return ntohs(address.sin_port);
}

// Starts the service with its standard output on a pipe. The service gets SIGTERM should
// this launcher die first, so it never outlives the window's session.
pid_t StartService(const std::string& path, const std::string& listen, const sigset_t& originalMask,
                   int* readEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(1);  // the launcher is already gone
        ::sigprocmask(SIG_SETMASK, &originalMask, nullptr);
        ::dup2(fds[1], STDOUT_FILENO);
        const char* argv[] = {path.c_str(), "--listen", listen.c_str(), nullptr};
        ::execv(path.c_str(), const_cast<char* const*>(argv));
        std::fprintf(stderr, "%s: cannot start %s: %s\n", kName, path.c_str(), std::strerror(errno));
        ::_exit(127);
    }
    ::close(fds[1]);
    *readEnd = fds[0];
    return pid;
}

// Reads the service's first lines until it names its address ("listening on http://H:P").
// Empty when the service ends, or stays silent for too long, before that.
std::string AwaitAddress(int readEnd) {
    const std::string marker = "listening on http://";
    std::string seen;
    const double until = Now() + kServiceStartSeconds;
    while (seen.size() < 65536) {
        const std::size_t at = seen.find(marker);
        if (at != std::string::npos) {
            const std::size_t end = seen.find_first_of("/ \r\n", at + marker.size());
            if (end != std::string::npos) return seen.substr(at + marker.size(), end - at - marker.size());
        }
        const double left = until - Now();
        if (left <= 0) return {};
        pollfd p{readEnd, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(left * 1000) + 1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return {};
        char buffer[4096];
        const ssize_t n = ::read(readEnd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    return {};
}

pid_t StartWindow(const std::string& path, const sigset_t& originalMask) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::sigprocmask(SIG_SETMASK, &originalMask, nullptr);
        const char* argv[] = {path.c_str(), nullptr};
        ::execv(path.c_str(), const_cast<char* const*>(argv));
        std::fprintf(stderr, "%s: cannot start %s: %s\n", kName, path.c_str(), std::strerror(errno));
        ::_exit(127);
    }
    return pid;
}

int ExitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s %s\n", kName, CHEYUAN_VERSION);
        return 0;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("usage: %s [--version]\n"
                    "Starts the demo knowledge-base service (demonstration data, not medical\n"
                    "advice) on a free loopback port, opens the window pointed at it, and stops\n"
                    "the service when the window closes.\n",
                    kName);
        return 0;
    }
    if (argc > 1) {
        Say(std::string("unknown argument ") + argv[1] + " (try --help)");
        return 64;
    }

    // Signals are taken synchronously below; the children get the original mask back.
    sigset_t handled, original;
    sigemptyset(&handled);
    for (int s : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&handled, s);
    ::sigprocmask(SIG_BLOCK, &handled, &original);

    const std::string folder = OwnFolder();
    int reserved = -1;
    const int port = ReservePort(&reserved);
    if (port <= 0) {
        Say(std::string("cannot find a free loopback port: ") + std::strerror(errno));
        return 1;
    }
    const std::string address = "127.0.0.1:" + std::to_string(port);
    int serviceOut = -1;
    const pid_t service = StartService(folder + "/cheyuan-demo-service", address, original, &serviceOut);
    if (service < 0) {
        Say(std::string("cannot start the demo service: ") + std::strerror(errno));
        return 1;
    }
    // The window starts while the service loads its data: it calls nothing before the
    // user asks, and the two starts together take about as long as the longer one.
    ::setenv("CHEYUAN_SERVICE_HOST", address.c_str(), 1);
    const pid_t window = StartWindow(folder + "/cheyuan", original);
    if (window < 0) {
        Say(std::string("cannot start the window: ") + std::strerror(errno));
        Stop(service);
        return 1;
    }
    const std::string reported = AwaitAddress(serviceOut);
    // Later output of the service is not needed; it ignores a closed pipe.
    ::close(serviceOut);
    ::close(reserved);
    if (reported != address) {
        Say("the demo service did not start");
        Stop(window);
        Stop(service);
        return 1;
    }
    Say("demo service (demonstration data, not medical advice) at http://" + address);

    int windowStatus = 0;
    bool serviceEnded = false;
    for (;;) {
        siginfo_t info{};
        const int signal = ::sigwaitinfo(&handled, &info);
        if (signal < 0) continue;
        if (signal == SIGCHLD) {
            if (::waitpid(window, &windowStatus, WNOHANG) == window) break;
            // The service ending early leaves the window open: its calls report the failure.
            int ignored = 0;
            if (!serviceEnded && ::waitpid(service, &ignored, WNOHANG) == service) serviceEnded = true;
            continue;
        }
        // Asked to stop: close the window, which then ends this loop.
        ::kill(window, SIGTERM);
    }
    if (!serviceEnded) Stop(service);
    return ExitCodeOf(windowStatus);
}
