#pragma once
// One run of the language server as a child process: a fresh manager
// directory, the four arguments, three pipes, the port learned from standard
// error, and reports when the port is known and when the process has ended.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/process.hpp"

namespace quillo {

class CodeiumServer : public std::enable_shared_from_this<CodeiumServer> {
public:
    struct Options {
        std::filesystem::path executable;
        std::string apiUrl;                    // the --api_server_url argument
        std::filesystem::path managerRoot;     // a new folder per run goes in here
        std::filesystem::path workingDirectory;
    };

    // Creates the manager directory; throws the file system's error.
    static std::shared_ptr<CodeiumServer> create(const Options& options);
    // Asks a running process to end.
    ~CodeiumServer();

    // Called once, with the port, after the port is stored; on the thread
    // that reads standard error.
    void setOnRunning(std::function<void(const std::string& port)> handler);
    // Called once when the process has ended, while this object exists.
    void setOnTerminated(std::function<void()> handler);

    // Launches the process; false (logged) when it cannot be launched, with
    // the reason in launchError().
    bool start();
    // The errno of a launch that failed (ENOEXEC: not a program for this
    // machine), 0 otherwise.
    int launchError() const;
    // SIGTERM to a running process; returns at once.
    void stop();
    // SIGKILL to a running process.
    void kill();

    std::optional<std::string> port() const;
    bool isRunning() const;
    // Running and not yet asked to stop: a server on its way out does not
    // count as the running server.
    bool isServing() const;
    pid_t processIdentifier() const;
    const std::filesystem::path& managerDirectory() const { return managerDirectory_; }

    // The port of an announcement line: 1 to 65535 in ASCII digits.
    static std::optional<std::string> parsePort(const std::string& line);

    // Ends the servers an earlier run of the service left running with a
    // manager directory under `managerRoot` (only ours: same user, our
    // arguments); their pids.
    static std::vector<pid_t> endServersLeftIn(const std::filesystem::path& managerRoot);

private:
    explicit CodeiumServer(const Options& options);
    void handleStandardError(std::string_view chunk);
    void handleStandardOutput(std::string_view chunk);
    void announceLocked(const std::string& port, std::unique_lock<std::mutex> lock);

    const std::filesystem::path managerDirectory_;
    platform::Process process_;
    mutable std::mutex mutex_;
    std::optional<std::string> port_;
    std::string pendingLine_;    // standard error since the last line end
    uint64_t stderrChunks_ = 0;  // so a pause can tell nothing came since
    bool stopRequested_ = false;
    int launchError_ = 0;
    std::function<void(const std::string&)> onRunning_;
    std::function<void()> onTerminated_;
};

}  // namespace quillo
