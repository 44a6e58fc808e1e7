/*
 * TempDir makes a unique folder with mkdtemp and removes it recursively when destroyed; ScopedEnv
 * saves a variable's previous value so its destructor can restore or unset it.
 */
#include "tests/support/test_env.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace cheyuan::testing {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cheyuan-test-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so pattern then holds the created path.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("TempDir: mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Using error_code stops a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) ::setenv(name_.c_str(), value->c_str(), 1);
    else ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
}

bool KeepLoopbackDirect() {
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    return true;
}

}  // namespace cheyuan::testing
