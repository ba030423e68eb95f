#pragma once
// Where the service keeps its files and how long it waits, with defaults and
// overrides from the environment (tests use short intervals):
//   HALVANE_RELEASE_HOST          the language server's download host (https)
//   HALVANE_API_SERVER_URL        the --api_server_url given to the language server
//   HALVANE_HEARTBEAT_INTERVAL    seconds between language-server heartbeats (5)
//   HALVANE_WATCHDOG_INTERVAL     seconds without a client heartbeat before stopping the server (600)
//   HALVANE_IDLE_EXIT             seconds with no client and no request before the service ends (600)
//   HALVANE_START_TIME_LIMIT      seconds a start waits for the port (60)
//   HALVANE_KILL_GRACE            seconds between SIGTERM and SIGKILL at exit (2)
//   HALVANE_RESTART_WINDOW        seconds after a start in which a restart joins it (5)
//   HALVANE_INSTALL_TIME_LIMIT    seconds the whole install of the language server may take (300)
//   HALVANE_CALLS_PER_CONNECTION  calls in flight per client connection (8)
//   HALVANE_CALLS_IN_PROCESS      calls in flight in the whole service (64)
//   HALVANE_FIRST_FRAME_TIME_LIMIT  seconds a new connection may stay silent (10)
//   HALVANE_FRAME_TIME_LIMIT      seconds a frame that has begun may take (10)
#include <filesystem>
#include <optional>
#include <string>

#include "platform/core/clock.hpp"
#include "platform/xpc/connection.hpp"

namespace quillo {

inline constexpr const char* kHalvaneBundleIdentifier = "com.tollwick.vrex.Halvane";

struct ServiceSettings {
    std::string releaseHost = "https://github.com";
    std::string apiServerUrl = "https://server.codeium.com";
    platform::Duration heartbeatInterval = platform::seconds(5);
    platform::Duration watchdogInterval = platform::seconds(600);
    platform::Duration idleExit = platform::seconds(600);
    platform::Duration startTimeLimit = platform::seconds(60);
    platform::Duration killGrace = platform::seconds(2);
    platform::Duration restartWindow = platform::seconds(5);
    platform::Duration installTimeLimit = platform::seconds(300);
    // $XDG_DATA_HOME: the language server's working directory.
    std::filesystem::path applicationSupport;
    // applicationSupport/<bundle id>/Codeium: the executable and its version.
    std::filesystem::path supportDirectory;
    // <private runtime dir>/<bundle id>/language-server: one folder per run.
    std::filesystem::path managerRoot;
    // The digest of the download pinned by the build for this processor.
    std::optional<std::string> pinnedSha256;
    platform::xpc::Limits connectionLimits;

    // Throws platform::Error when the runtime folder cannot be used.
    static ServiceSettings fromEnvironment();
};

}  // namespace quillo
