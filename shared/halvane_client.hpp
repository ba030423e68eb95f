#pragma once
// The client of the background service in each program that talks to it:
// owns the connection, hands out proxies, repairs the service when a proxy
// fails (re-registers its launch agent and connects anew), keeps the service
// busy with heartbeats while the user is active, and asks for completions
// with retries.
//
// The client is an actor: its state is touched on its own executor, one
// operation at a time; the executor is free while an operation sleeps or
// waits for a reply.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "platform/core/task.hpp"
#include "platform/core/uuid.hpp"
#include "platform/xpc/connection.hpp"
#include "shared/acceptance.hpp"
#include "shared/completion_model.hpp"
#include "shared/halvane_protocol.hpp"

namespace quillo {

class HalvaneClient : public std::enable_shared_from_this<HalvaneClient> {
public:
    class HalvaneClientError : public platform::Error {
    public:
        enum class Case { nilProxy, maxRetriesExceeded, aborted };
        static constexpr const char* kDomain = "HalvaneClient.HalvaneClientError";
        explicit HalvaneClientError(Case value);
        Case value() const { return value_; }
        bool operator==(const HalvaneClientError& other) const { return value_ == other.value_; }

    private:
        Case value_;
    };

    // Where the service lives and how it is (re)registered; tests replace it.
    struct Environment {
        std::function<std::filesystem::path()> socketPath;
        // Before each new connection (starts the service on demand where no
        // service manager does).
        std::function<void()> prepareConnection;
        // Re-registers the service's launch agent; the result is not used.
        std::function<void()> registerAgent;
        static Environment standard();
    };

    static constexpr int heartbeatIntervalMinutes = 1;
    static constexpr int heartbeatInactivityThresholdMinutes = 10;

    // The program's one instance, created on first use.
    static HalvaneClient& shared();
    static std::shared_ptr<HalvaneClient> make(Environment environment);

    std::shared_ptr<HalvaneProtocol> getProxy();
    std::shared_ptr<HalvaneProtocol> getProxyImpl();
    void connect();
    void disconnect();
    void sendHeartbeat();
    void heartbeat();
    void startHeartbeatIfNotStarted();

    // One request with up to maxRetries retries, 1 s apart; runs on the
    // client's executor. Fails with maxRetriesExceeded, or with the
    // cancellation error when cancelled between attempts.
    platform::Task<std::optional<Prediction>> getCompletion(const CompletionContextProtocol& context, int maxRetries,
                                                            platform::Uuid taskId);
    // One attempt; throws the reply's error, a decoding failure or nilProxy.
    std::optional<Prediction> getCompletion(const CompletionContextProtocol& context, platform::Uuid taskId);
    // Hands the service what an editor's tool is to print (acceptance.hpp);
    // true once the service holds it.
    bool offerAcceptance(const Acceptance& acceptance);

private:
    explicit HalvaneClient(Environment environment) : environment_(std::move(environment)) {}
    void onProxyError(const platform::ErrorObject& error, const std::weak_ptr<platform::xpc::Connection>& which);
    void onConnectionEnded(const std::shared_ptr<platform::xpc::Connection>& which, bool interrupted);
    void heartbeatLoop();

    Environment environment_;
    platform::Actor actor_;
    platform::Task<std::shared_ptr<HalvaneProtocol>> reloadTask_;
    platform::Task<> heartbeatTask_;
    std::optional<platform::TimePoint> lastHeartbeatTime_;  // none: the distant past
    std::shared_ptr<platform::xpc::Connection> connection_;
};

}  // namespace quillo
