#pragma once
// The one object through which the service drives the language server:
// installs it on demand, starts one process at a time (every caller during a
// start waits for that start), learns its port, keeps it alive with
// heartbeats, and stops or restarts it.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/clock.hpp"
#include "platform/core/error.hpp"
#include "platform/core/task.hpp"
#include "platform/core/timer.hpp"
#include "service/codeium_auth.hpp"
#include "service/codeium_installer.hpp"
#include "service/codeium_server.hpp"

namespace quillo {

class CodeiumError : public platform::Error {
public:
    static constexpr const char* kDomain = "Codeium.CodeiumError";
    enum class Case { serverNotStarted = 0, getPortTimeout = 1, missingPort = 2, keychainFailure = 3 };
    explicit CodeiumError(Case value);
    Case value() const { return value_; }

private:
    Case value_;
};

class Codeium : public std::enable_shared_from_this<Codeium> {
public:
    struct Settings {
        std::string apiUrl;
        std::filesystem::path managerRoot;
        std::filesystem::path workingDirectory;
        platform::Duration heartbeatInterval = platform::seconds(5);
        // A start that has not heard the port by then ends with getPortTimeout.
        platform::Duration startTimeLimit = platform::seconds(60);
        // A restart asked for this soon after a server came up, while it
        // still serves, joins that start instead of starting again.
        platform::Duration restartWindow = platform::seconds(5);
    };

    static std::shared_ptr<Codeium> create(std::shared_ptr<CodeiumAuthProvider> auth,
                                           std::shared_ptr<CodeiumInstaller> installer, Settings settings);

    // Called once per started server with its port.
    void setOnServerDidStart(std::function<void(const std::string& port)> handler);

    // Nothing when a server process runs; otherwise a task that installs if
    // needed and starts one.
    std::optional<platform::Task<>> startServerIfNeeded();
    std::string getServerPort();
    void stopServer();
    // Stops the server and starts a new one, unless a start is in flight or
    // the serving server came up within the restart window: then the
    // restart joins that start (false). `beforeRestart` runs only when the
    // restart goes ahead, before the old server is stopped.
    bool restartServer(const std::function<void()>& beforeRestart = {});
    // At exit: SIGTERM to every server of ours, SIGKILL to any still running
    // after the grace period.
    void shutdown(platform::Duration grace);

    // The current server's process id, 0 when none.
    pid_t currentServerPid() const;
    // Whether a heartbeat loop is still running (a cancelled one may be
    // finishing its last request).
    bool isHeartbeating() const;

private:
    Codeium(std::shared_ptr<CodeiumAuthProvider> auth, std::shared_ptr<CodeiumInstaller> installer, Settings settings);
    bool isServing() const;
    void startServer();
    void startBody(const std::filesystem::path& executable, uint64_t generation);
    bool startInFlight();
    void serverDidStart(const std::shared_ptr<CodeiumServer>& server, const std::string& port);
    void serverTerminated(const CodeiumServer* server);
    // Heartbeats: one goes out when the timer comes due, the next is due an
    // interval after its answer, while the server that started them is the
    // current one.
    void beat();
    void beatAnswered(uint64_t generation);
    void stopHeartbeatsLocked();

    const std::shared_ptr<CodeiumAuthProvider> auth_;
    const std::shared_ptr<CodeiumInstaller> installer_;
    const Settings settings_;

    mutable std::mutex mutex_;
    std::shared_ptr<CodeiumServer> server_;
    // Servers told to stop that have not ended yet; kept so none outlives us.
    std::vector<std::shared_ptr<CodeiumServer>> retired_;
    std::optional<std::string> heartbeatPort_;  // the server kept alive, if any
    uint64_t heartbeatGeneration_ = 0;
    int beatsInFlight_ = 0;
    platform::Timer heartbeatTimer_{[this] {
        if (auto self = weak_from_this().lock()) self->beat();
    }};
    std::function<void(const std::string&)> onServerDidStart_;
    std::optional<platform::TimePoint> lastStart_;  // when a server last came up

    // Restarts decide one at a time; the start the last one began.
    std::mutex restartMutex_;
    platform::Task<> restartStart_;

    // The start in flight; looking at it and storing a new one is one step.
    std::mutex startMutex_;
    platform::Task<> startTask_;
    uint64_t startGeneration_ = 0;
};

}  // namespace quillo
