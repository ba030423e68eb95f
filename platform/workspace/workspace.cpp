#include "platform/workspace/workspace.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <thread>

#include "platform/core/main_queue.hpp"

extern char** environ;

namespace platform::workspace {

namespace {

// A URL must start with a scheme: a letter, then letters, digits, "+", "-"
// or ".", then ":".
bool hasScheme(const std::string& url) {
    auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    if (!std::isalpha(static_cast<unsigned char>(url[0]))) return false;
    return std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

bool openWithDesktopHandler(const std::string& url) {
    std::string program = "xdg-open";
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t child = 0;
    if (posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
    // Reap the handler when it ends, without holding up the caller.
    std::thread([child] {
        int status = 0;
        waitpid(child, &status, 0);
    }).detach();
    return true;
}

}  // namespace

std::string programOf(pid_t pid) {
    std::error_code error;
    auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    return error ? std::string() : target.filename().string();
}

RunningApplication::RunningApplication(std::optional<std::string> bundleIdentifier, pid_t processIdentifier)
    : bundleIdentifier_(std::move(bundleIdentifier)), processIdentifier_(processIdentifier) {}

bool RunningApplication::isActive() const {
    std::lock_guard lock(mutex_);
    return active_;
}

bool RunningApplication::isTerminated() const {
    std::lock_guard lock(mutex_);
    return terminated_;
}

Workspace& Workspace::shared() {
    static Workspace* workspace = new Workspace();  // lives until the process ends
    return *workspace;
}

std::vector<RunningApplicationRef> Workspace::runningApplications() const {
    std::lock_guard lock(mutex_);
    return running_;
}

std::vector<RunningApplicationRef> Workspace::runningApplications(std::string_view bundleIdentifier) const {
    std::vector<RunningApplicationRef> found;
    std::lock_guard lock(mutex_);
    for (const auto& app : running_) {
        if (app->bundleIdentifier() == bundleIdentifier) found.push_back(app);
    }
    return found;
}

RunningApplicationRef Workspace::frontmostApplication() const {
    std::lock_guard lock(mutex_);
    for (const auto& app : running_) {
        if (app->isActive()) return app;
    }
    return nullptr;
}

AnyCancellable Workspace::addObserver(std::string_view name, Handler handler) {
    auto observation = std::make_shared<Observation>();
    observation->name = std::string(name);
    observation->handler = std::move(handler);
    {
        std::lock_guard lock(mutex_);
        observations_.push_back(observation);
    }
    std::weak_ptr<Observation> weak = observation;
    return AnyCancellable([this, weak] {
        std::lock_guard lock(mutex_);
        auto observation = weak.lock();
        if (!observation) return;
        observation->active = false;
        std::erase(observations_, observation);
    });
}

void Workspace::post(std::string_view name, const RunningApplicationRef& application) {
    std::vector<std::shared_ptr<Observation>> receivers;
    {
        std::lock_guard lock(mutex_);
        for (const auto& o : observations_) {
            if (o->name == name) receivers.push_back(o);
        }
    }
    Notification notification{std::string(name), application};
    for (auto& receiver : receivers) {
        MainQueue::async([this, receiver, notification] {
            {
                std::lock_guard lock(mutex_);
                if (!receiver->active) return;
            }
            receiver->handler(notification);
        });
    }
}

bool Workspace::open(const std::string& url) {
    if (!hasScheme(url)) return false;
    URLOpener opener;
    {
        std::lock_guard lock(mutex_);
        opener = opener_;
    }
    return opener ? opener(url) : openWithDesktopHandler(url);
}

void Workspace::setURLOpener(URLOpener opener) {
    std::lock_guard lock(mutex_);
    opener_ = std::move(opener);
}

bool Workspace::setActive(RunningApplication& application, bool active) {
    std::lock_guard lock(application.mutex_);
    if (application.active_ == active) return false;
    application.active_ = active;
    return true;
}

RunningApplicationRef Workspace::launch(std::optional<std::string> bundleIdentifier,
                                        std::optional<pid_t> processIdentifier) {
    RunningApplicationRef app;
    {
        std::lock_guard lock(mutex_);
        pid_t pid = processIdentifier ? *processIdentifier : nextProcessIdentifier_++;
        app = std::make_shared<RunningApplication>(std::move(bundleIdentifier), pid);
        running_.push_back(app);
    }
    post(didLaunchApplication, app);
    return app;
}

void Workspace::activate(const RunningApplicationRef& application) {
    if (!application || application->isTerminated()) return;
    RunningApplicationRef previous = frontmostApplication();
    if (previous == application) return;
    if (previous && setActive(*previous, false)) post(didDeactivateApplication, previous);
    if (setActive(*application, true)) {
        ++frontmostChanges_;
        post(didActivateApplication, application);
    }
}

void Workspace::deactivate(const RunningApplicationRef& application) {
    if (application && setActive(*application, false)) {
        ++frontmostChanges_;
        post(didDeactivateApplication, application);
    }
}

void Workspace::terminate(const RunningApplicationRef& application) {
    if (!application) return;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find(running_.begin(), running_.end(), application);
        if (it == running_.end()) return;
        running_.erase(it);
        std::lock_guard appLock(application->mutex_);
        application->terminated_ = true;
        application->active_ = false;
    }
    post(didTerminateApplication, application);
}

}  // namespace platform::workspace
