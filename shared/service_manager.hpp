#pragma once
// Makes sure the service manager knows the background service's launch
// agent. Where a user systemd manager runs (the "app service" path) the agent
// is a socket unit and a service unit, and systemd starts the service when a
// client connects. Elsewhere (the "legacy" path) the agent is a definition
// file, and the client starts the registered program when its socket is
// absent. Every registration removes what an earlier one left, then
// registers afresh, unless what is registered is current (same program, same
// version, and a running instance runs that program): a current service is
// left running. Registrations in one process run one after the other.
#include <filesystem>

#include "platform/core/error.hpp"
#include "platform/launch/launch.hpp"

namespace quillo {

class ServiceManager {
public:
    class ServiceError : public platform::Error {
    public:
        enum class Case { invalidPath };
        static constexpr const char* kDomain = "ServiceManager.ServiceError";
        explicit ServiceError(Case value = Case::invalidPath);
        bool operator==(const ServiceError&) const { return true; }
    };

    static constexpr const char* kAgentLabel = "com.tollwick.Halvane";
    static constexpr const char* kLegacyAgentName = "com.tollwick.Halvane.Legacy";

    // Whether the app-service path applies: a user systemd manager runs.
    static bool usesAppService();

    // App-service path: removes a legacy agent; enables the units a package
    // installed, or units of ours that are current; otherwise unregisters
    // the units (waiting 1 s when that succeeded) and registers them. True
    // when registered.
    static bool registerWithSMAppService();
    // Legacy path: replaces the definition file (stopping its instance)
    // unless it is current, and loads it. True only when the load succeeded.
    static bool registerWithLegacy();
    // Unloads and removes an installed legacy agent.
    static void unregisterLegacyLaunchAgent();
    // $XDG_CONFIG_HOME/<bundle id>/LaunchAgents/com.tollwick.Halvane.Legacy.json
    static std::filesystem::path legacyLaunchAgentPath();

    // Legacy path: starts the registered service when nothing listens on its
    // socket. Nothing to do on the app-service path.
    static void startServiceIfNeeded();

    // The service program the agent runs; by default "halvane" beside the
    // running program.
    static std::filesystem::path serviceProgram();
    static void setServiceProgram(std::filesystem::path program);

private:
    static platform::launch::AgentDefinition definition();
    static platform::launch::CommandResult launchctl(bool load, const std::filesystem::path& path);
};

}  // namespace quillo
