#include "service/service_settings.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "service/codeium_installer.hpp"

namespace quillo {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

void readSeconds(const char* name, platform::Duration& into) {
    if (auto v = env(name)) {
        try {
            const double s = std::stod(*v);
            if (s > 0) into = platform::seconds(s);
        } catch (const std::exception&) {
            // An unreadable value keeps the default.
        }
    }
}

fs::path home() { return env("HOME").value_or("/"); }

// $XDG_RUNTIME_DIR, or a folder of ours under the temp folder that must be
// ours and not a link.
fs::path privateRuntimeDirectory() {
    if (auto runtime = env("XDG_RUNTIME_DIR")) return *runtime;
    const fs::path dir = fs::temp_directory_path() / ("quillo-" + std::to_string(::getuid()));
    ::mkdir(dir.c_str(), 0700);
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        throw std::runtime_error("the private runtime folder " + dir.string() + " is not ours");
    }
    ::chmod(dir.c_str(), 0700);
    return dir;
}

}  // namespace

ServiceSettings ServiceSettings::fromEnvironment() {
    ServiceSettings s;
    if (auto v = env("HALVANE_RELEASE_HOST")) s.releaseHost = *v;
    if (auto v = env("HALVANE_API_SERVER_URL")) s.apiServerUrl = *v;
    readSeconds("HALVANE_HEARTBEAT_INTERVAL", s.heartbeatInterval);
    readSeconds("HALVANE_WATCHDOG_INTERVAL", s.watchdogInterval);
    readSeconds("HALVANE_START_TIME_LIMIT", s.startTimeLimit);
    readSeconds("HALVANE_KILL_GRACE", s.killGrace);
    s.applicationSupport = env("XDG_DATA_HOME").value_or((home() / ".local/share").string());
    s.supportDirectory = s.applicationSupport / kHalvaneBundleIdentifier / "Codeium";
    s.managerRoot = privateRuntimeDirectory() / kHalvaneBundleIdentifier / "language-server";
    const std::string pinned = CodeiumInstaller::buildProcessorWord() == "arm" ? HALVANE_LANGUAGE_SERVER_SHA256_ARM
                                                                               : HALVANE_LANGUAGE_SERVER_SHA256_X64;
    if (!pinned.empty()) s.pinnedSha256 = pinned;
    return s;
}

}  // namespace quillo
