#pragma once
// Small fixtures for tests: a temporary folder and a scoped environment variable.
#include <filesystem>
#include <optional>
#include <string>

namespace cheyuan::testing {

// A fresh folder under the system temp folder, removed with its contents at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) an environment variable and restores it at the end.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A proxy configured on the machine must not take the tests' loopback calls elsewhere:
// sets no_proxy and NO_PROXY for the whole test program. Returns true, so that a test file
// can call it from a namespace-scope initialiser.
bool KeepLoopbackDirect();

}  // namespace cheyuan::testing
