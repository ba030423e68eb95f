#include "service/service_settings.hpp"

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "platform/core/user_folders.hpp"
#include "platform/xpc/socket_path.hpp"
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

template <class Rep, class Period>
void readSeconds(const char* name, std::chrono::duration<Rep, Period>& into) {
    platform::Duration d = into;
    readSeconds(name, d);
    into = std::chrono::duration_cast<std::chrono::duration<Rep, Period>>(d);
}

void readCount(const char* name, size_t& into) {
    if (auto v = env(name)) {
        try {
            const long n = std::stol(*v);
            if (n > 0) into = static_cast<size_t>(n);
        } catch (const std::exception&) {
        }
    }
}


}  // namespace

ServiceSettings ServiceSettings::fromEnvironment() {
    ServiceSettings s;
    if (auto v = env("HALVANE_RELEASE_HOST")) s.releaseHost = *v;
    if (auto v = env("HALVANE_API_SERVER_URL")) s.apiServerUrl = *v;
    readSeconds("HALVANE_HEARTBEAT_INTERVAL", s.heartbeatInterval);
    readSeconds("HALVANE_WATCHDOG_INTERVAL", s.watchdogInterval);
    readSeconds("HALVANE_IDLE_EXIT", s.idleExit);
    readSeconds("HALVANE_START_TIME_LIMIT", s.startTimeLimit);
    readSeconds("HALVANE_KILL_GRACE", s.killGrace);
    readSeconds("HALVANE_RESTART_WINDOW", s.restartWindow);
    readSeconds("HALVANE_INSTALL_TIME_LIMIT", s.installTimeLimit);
    readCount("HALVANE_CALLS_PER_CONNECTION", s.connectionLimits.callsPerConnection);
    readCount("HALVANE_CALLS_IN_PROCESS", s.connectionLimits.callsInProcess);
    readSeconds("HALVANE_FIRST_FRAME_TIME_LIMIT", s.connectionLimits.firstFrame);
    readSeconds("HALVANE_FRAME_TIME_LIMIT", s.connectionLimits.frameRead);
    auto data = platform::dataHome();
    if (!data) throw std::runtime_error("No home folder to keep the language server in");
    s.applicationSupport = *data;
    s.supportDirectory = s.applicationSupport / kHalvaneBundleIdentifier / "Codeium";
    s.managerRoot = platform::xpc::runtimeDirectory() / kHalvaneBundleIdentifier / "language-server";
    const std::string pinned = CodeiumInstaller::buildProcessorWord() == "arm" ? HALVANE_LANGUAGE_SERVER_SHA256_ARM
                                                                               : HALVANE_LANGUAGE_SERVER_SHA256_X64;
    if (!pinned.empty()) s.pinnedSha256 = pinned;
    return s;
}

}  // namespace quillo
