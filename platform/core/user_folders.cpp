#include "platform/core/user_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "platform/core/logger.hpp"

namespace platform {

namespace {

bool isAbsolute(const char* path) { return path && path[0] == '/'; }

std::optional<std::filesystem::path> underHome(const char* variable, const char* inHome) {
    if (const char* set = std::getenv(variable); isAbsolute(set)) return std::filesystem::path(set);
    auto home = homeFolder();
    if (!home) return std::nullopt;
    return *home / inHome;
}

}  // namespace

std::optional<std::filesystem::path> homeFolder() {
    if (const char* home = std::getenv("HOME"); isAbsolute(home)) return std::filesystem::path(home);
    if (const passwd* entry = getpwuid(getuid()); entry && isAbsolute(entry->pw_dir)) {
        return std::filesystem::path(entry->pw_dir);
    }
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) {
        static const Logger logger("com.tollwick.vrex.platform", "folders");
        logger.error("No home folder: HOME is unset and the password database names none, so nothing is written "
                     "to the user's folders");
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> configHome() { return underHome("XDG_CONFIG_HOME", ".config"); }
std::optional<std::filesystem::path> dataHome() { return underHome("XDG_DATA_HOME", ".local/share"); }
std::optional<std::filesystem::path> cacheHome() { return underHome("XDG_CACHE_HOME", ".cache"); }

}  // namespace platform
