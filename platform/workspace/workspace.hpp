#pragma once
// platform/workspace: the running applications and which one is in front.
//
// The workspace: the applications running on this desktop session, which one
// is frontmost, notifications when one launches, terminates, activates or
// deactivates, and opening a URL with the desktop's handler.
//
// Applications join the workspace by launching through it (an application
// that publishes its user interface in-process, such as a simulated editor in
// tests); the workspace then owns their running state.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/reactive.hpp"

namespace platform::workspace {

// The file name of a process's program ("gedit"), empty when unknown.
std::string programOf(pid_t pid);

// One running application. Its state changes only through the Workspace.
class RunningApplication {
public:
    RunningApplication(std::optional<std::string> bundleIdentifier, pid_t processIdentifier);

    const std::optional<std::string>& bundleIdentifier() const { return bundleIdentifier_; }
    pid_t processIdentifier() const { return processIdentifier_; }
    bool isActive() const;
    bool isTerminated() const;

private:
    friend class Workspace;
    const std::optional<std::string> bundleIdentifier_;
    const pid_t processIdentifier_;
    mutable std::mutex mutex_;
    bool active_ = false;
    bool terminated_ = false;
};

using RunningApplicationRef = std::shared_ptr<RunningApplication>;

// The names of the workspace's notifications.
inline constexpr std::string_view didLaunchApplication = "WorkspaceDidLaunchApplication";
inline constexpr std::string_view didTerminateApplication = "WorkspaceDidTerminateApplication";
inline constexpr std::string_view didActivateApplication = "WorkspaceDidActivateApplication";
inline constexpr std::string_view didDeactivateApplication = "WorkspaceDidDeactivateApplication";

struct Notification {
    std::string name;
    // The application the notification is about; may be empty.
    RunningApplicationRef application;
};

class Workspace {
public:
    using Handler = std::function<void(const Notification&)>;
    using URLOpener = std::function<bool(const std::string& url)>;

    static Workspace& shared();

    std::vector<RunningApplicationRef> runningApplications() const;
    std::vector<RunningApplicationRef> runningApplications(std::string_view bundleIdentifier) const;
    RunningApplicationRef frontmostApplication() const;
    // How many times the frontmost application has changed, from any
    // thread: two readings that differ mean the focus moved in between.
    uint64_t frontmostChanges() const { return frontmostChanges_.load(); }

    // Observes one notification name; the handler runs on the main queue,
    // one notification at a time, in the order they were posted. The
    // observation ends when the returned cancellable goes.
    AnyCancellable addObserver(std::string_view name, Handler handler);

    // Opens a URL with the desktop's handler ("xdg-open", without a shell).
    // Returns false for a URL without a scheme or when no handler started.
    bool open(const std::string& url);
    // Replaces the handler (tests); an empty opener restores the default.
    void setURLOpener(URLOpener opener);

    // The application side. launch() adds a running application (with a new
    // process identifier of this session when none is given) and posts
    // did-launch; activate() makes it frontmost, deactivating the previous
    // one first; terminate() removes it.
    RunningApplicationRef launch(std::optional<std::string> bundleIdentifier,
                                 std::optional<pid_t> processIdentifier = std::nullopt);
    void activate(const RunningApplicationRef& application);
    void deactivate(const RunningApplicationRef& application);
    void terminate(const RunningApplicationRef& application);

private:
    struct Observation {
        std::string name;
        Handler handler;
        bool active = true;
    };

    void post(std::string_view name, const RunningApplicationRef& application);
    // Sets the active flag under the workspace lock; true when it changed.
    static bool setActive(RunningApplication& application, bool active);

    mutable std::mutex mutex_;
    std::atomic<uint64_t> frontmostChanges_{0};
    std::vector<RunningApplicationRef> running_;
    std::vector<std::shared_ptr<Observation>> observations_;
    URLOpener opener_;
    pid_t nextProcessIdentifier_ = 70000;
};

}  // namespace platform::workspace
