#pragma once
// The built demo service as a child process on a free loopback port, serving a data
// folder the benchmark prepared; stopped, and the folder removed, when it goes.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace cheyuan::bench {

class DemoServiceProcess {
public:
    DemoServiceProcess(const std::string& program, std::filesystem::path data) : data_(std::move(data)) {
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            execl(program.c_str(), program.c_str(), "--listen", "127.0.0.1:0", "--data", data_.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        // The first line names the address; read() blocks until the service has written it.
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        const std::string prefix = "listening on http://";
        if (line.rfind(prefix, 0) == 0) host_ = line.substr(prefix.size());
        while (!host_.empty() && (host_.back() == '/' || host_.back() == '\r')) host_.pop_back();
    }
    ~DemoServiceProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(data_, ignored);
    }
    DemoServiceProcess(const DemoServiceProcess&) = delete;
    DemoServiceProcess& operator=(const DemoServiceProcess&) = delete;

    // "127.0.0.1:PORT", empty when the service did not start.
    const std::string& host() const { return host_; }
    int port() const {
        const auto colon = host_.rfind(':');
        return colon == std::string::npos ? 0 : std::stoi(host_.substr(colon + 1));
    }
    pid_t pid() const { return pid_; }

private:
    std::filesystem::path data_;
    pid_t pid_ = -1;
    std::string host_;
};

}  // namespace cheyuan::bench
