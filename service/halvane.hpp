#pragma once
// service: halvane, the background completion service, and its
// language-server client, installer and account set-up.
//
// The one object the service exports on every connection: completions
// through the current language-server client, the most recent prediction,
// the language server's lifecycle, client heartbeats with the inactivity
// watchdog, and the end of the service.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/core/clock.hpp"
#include "platform/core/task.hpp"
#include "platform/core/timer.hpp"
#include "platform/xpc/connection.hpp"
#include "service/codeium.hpp"
#include "service/codeium_client.hpp"
#include "shared/acceptance.hpp"
#include "shared/completion_model.hpp"
#include "shared/halvane_protocol.hpp"

namespace quillo {

class Halvane final : public HalvaneProtocol, public std::enable_shared_from_this<Halvane> {
public:
    struct Hooks {
        // Ends the service with the status (invalidating connections, stopping
        // the language server); called for terminate.
        std::function<void(int status)> exit;
    };

    Halvane(std::shared_ptr<Codeium> codeium, std::shared_ptr<CodeiumAuthProvider> auth,
            platform::Duration watchdogInterval, Hooks hooks);

    void performCalculation(int64_t firstNumber, int64_t secondNumber, IntegerReply with) override;
    void getCompletion(std::string contextData, platform::Uuid taskId, DataReply with) override;
    void cachePrediction(std::string predictionData) override;
    void getMostRecentPrediction(DataReply with) override;
    void startServerIfNeeded() override;
    void stopServer() override;
    void restartServer() override;
    void getServerPort(TextReply with) override;
    void heartbeat(ErrorReply with) override;
    void terminate() override;
    void offerAcceptance(std::string acceptanceData, ErrorReply with) override;
    void takeAcceptance(DataReply with) override;

    // Each started language server gets a new client at its port.
    void serviceServerDidStart(const std::string& port);
    // (Re)starts the inactivity watchdog; its first check runs at once, the
    // later ones on the main queue.
    void startHeartbeatCheck();

private:
    void watchdogCheck();

    const std::shared_ptr<Codeium> codeium_;
    const std::shared_ptr<CodeiumAuthProvider> auth_;
    const platform::Duration watchdogInterval_;
    const Hooks hooks_;

    std::mutex mutex_;
    std::optional<Prediction> mostRecentPrediction_;
    AcceptanceSlot acceptance_;
    std::shared_ptr<CodeiumClient> codeiumClient_;
    platform::TimePoint lastHeartbeat_;
    bool watchdogRunning_ = false;
    platform::Timer watchdog_{[this] {
        if (auto self = weak_from_this().lock()) self->watchdogCheck();
    }};
};

}  // namespace quillo
