#include "runtime/paths.h"

#include <cstdlib>
#include <system_error>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace quillon::runtime {

std::string process_env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

namespace {

Result<std::filesystem::path> home_dir(const EnvLookup& env) {
    if (std::string home = env("HOME"); !home.empty()) return std::filesystem::path(home);
    // No HOME: fall back to the password database, as the C library does.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == 0 && found && found->pw_dir && *found->pw_dir) return std::filesystem::path(found->pw_dir);
    return make_error("no home directory found for the current user");
}

}  // namespace

Result<std::filesystem::path> app_local_data_dir(const std::string& identifier, const EnvLookup& env) {
#if defined(__APPLE__)
    auto home = home_dir(env);
    if (!home) return home;
    return *home / "Library" / "Application Support" / identifier;
#else
    // The XDG rules ignore a relative value.
    std::filesystem::path xdg = env("XDG_DATA_HOME");
    if (!xdg.empty() && xdg.is_absolute()) return xdg / identifier;
    auto home = home_dir(env);
    if (!home) return home;
    return *home / ".local" / "share" / identifier;
#endif
}

std::filesystem::path executable_dir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::current_path(ec);
    return exe.parent_path();
}

std::filesystem::path resource_dir_for(const std::filesystem::path& executable_dir, const std::string& identifier) {
    return (executable_dir / ".." / "share" / identifier).lexically_normal();
}

}  // namespace quillon::runtime
