#include "shared/service_manager.hpp"

#include <unistd.h>

#include <deque>
#include <mutex>

#include "platform/core/task.hpp"
#include "platform/core/text.hpp"
#include "shared/halvane_transport.hpp"
#include "shared/log_categories.hpp"
#include "shared/service_errors.hpp"

namespace quillo {

namespace launch = platform::launch;

namespace {

// Start-up and a client's repair may register at once; they take turns,
// in arrival order, and a turn lasts through its waits (unlike an actor,
// which others may enter while its operation sleeps).
class Turns {
public:
    template <class F>
    auto run(F&& work) {
        acquire();
        struct Release {
            Turns& turns;
            ~Release() { turns.release(); }
        } release{*this};
        return work();
    }

private:
    void acquire() {
        platform::Continuation<> turn;
        {
            std::lock_guard lock(mutex_);
            if (!busy_) {
                busy_ = true;
                return;
            }
            waiting_.push_back(turn);
        }
        turn.wait();  // handed over by release(), still busy
    }
    void release() {
        std::lock_guard lock(mutex_);
        if (waiting_.empty()) {
            busy_ = false;
            return;
        }
        waiting_.front().resume();
        waiting_.pop_front();
    }

    std::mutex mutex_;
    bool busy_ = false;
    std::deque<platform::Continuation<>> waiting_;
};

Turns& registrations() {
    static auto* turns = new Turns();
    return *turns;
}

struct ProgramSetting {
    std::mutex mutex;
    std::optional<std::filesystem::path> program;
};

ProgramSetting& programSetting() {
    static auto* setting = new ProgramSetting();
    return *setting;
}

}  // namespace

ServiceManager::ServiceError::ServiceError(Case value)
    : platform::Error(kDomain, static_cast<int64_t>(value), "invalidPath") {}

bool ServiceManager::usesAppService() { return launch::userServiceManagerRuns(); }

std::filesystem::path ServiceManager::serviceProgram() {
    auto& s = programSetting();
    std::lock_guard lock(s.mutex);
    if (s.program) return *s.program;
    std::error_code e;
    auto self = std::filesystem::read_symlink("/proc/self/exe", e);
    return self.parent_path() / "halvane";
}

void ServiceManager::setServiceProgram(std::filesystem::path program) {
    auto& s = programSetting();
    std::lock_guard lock(s.mutex);
    s.program = std::move(program);
}

launch::AgentDefinition ServiceManager::definition() {
    return launch::AgentDefinition{kAgentLabel, "Halvane completion service", serviceProgram(), {},
                                   halvaneSocketPath(), QUILLO_VERSION};
}

std::filesystem::path ServiceManager::legacyLaunchAgentPath() {
    return launch::configHome() / AppDomain / "LaunchAgents" / (std::string(kLegacyAgentName) + ".json");
}

launch::CommandResult ServiceManager::launchctl(bool load, const std::filesystem::path& path) {
    log::services().info("Service launchctl load=%{bool,public}d", load);
    auto result = load ? launch::legacy::load(path) : launch::legacy::unload(path);
    std::string args;
    for (const auto& a : result.arguments) args += (args.empty() ? "" : ",") + a;
    if (result.output.empty() || !platform::text::isValidUtf8(result.output)) {
        log::services().error("Service launchctl terminationStatus=%d output=n0ne args=[%{public}s]", result.status,
                              args);
    } else {
        log::services().error("Service launchctl terminationStatus=%d output=%{public}s args=[%{public}s]",
                              result.status, result.output, args);
    }
    return result;
}

void ServiceManager::unregisterLegacyLaunchAgent() {
    const auto path = legacyLaunchAgentPath();
    std::error_code e;
    if (!std::filesystem::exists(path, e)) return;
    launchctl(false, path);
    if (!std::filesystem::remove(path, e) && e) {
        log::services().error("Service unregisterLegacyLaunchAgent error=%@", e.message());
    }
}

bool ServiceManager::registerWithSMAppService() {
    return registrations().run([] {
        unregisterLegacyLaunchAgent();
        try {
            launch::AppService service(definition());
            if (service.removeStaleEnablement()) log::services().info("Service removed a stale enablement link.");
            // A current service goes on running: its language server, and
            // whatever a client is doing, stay.
            if (service.isPackaged()) {
                service.enablePackaged();
                log::services().info("Service register successful.");
                return true;
            }
            if (service.isCurrent()) {
                service.enable();
                log::services().info("Service register successful.");
                return true;
            }
            try {
                service.unregisterService();
                platform::sleepFor(platform::seconds(1));
            } catch (const std::exception& e) {
                log::services().error("Service unregister error=%{public}s.", e.what());
            }
            service.registerService();
            log::services().info("Service register successful.");
            return true;
        } catch (const std::exception& e) {
            log::services().error("Service SMAppService error=%{public}@", e.what());
            return false;
        }
    });
}

bool ServiceManager::registerWithLegacy() {
    return registrations().run([] {
        const auto path = legacyLaunchAgentPath();
        try {
            std::error_code e;
            if (!std::filesystem::exists(path, e)) std::filesystem::create_directories(path.parent_path());
            auto agent = definition();
            if (access(agent.program.c_str(), X_OK) != 0) throw ServiceError(ServiceError::Case::invalidPath);
            log::services().info("Service registerWithLegacy bundlePlistPath=%{public}s", agent.program.string());
            // A current instance goes on running; another one stops before
            // its definition goes.
            if (!launch::legacy::isCurrent(agent, path)) {
                if (std::filesystem::exists(path)) {
                    launchctl(false, path);
                    std::filesystem::remove(path);
                }
                launch::legacy::writeDefinition(agent, path);
            }
            if (launchctl(true, path).status != 0) return false;
            log::services().info("Service successfully registered legacy launch agent");
            return true;
        } catch (const std::exception& e) {
            log::services().error("Service registerWithLegacy error=%@", e.what());
            return false;
        }
    });
}

void ServiceManager::startServiceIfNeeded() {
    if (usesAppService()) return;
    launch::legacy::startIfNeeded(legacyLaunchAgentPath());
}

}  // namespace quillo
