#pragma once
// A stand-in for the background service: serves the twelve operations on the
// real transport with scripted completion replies and records every call.
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/xpc/listener.hpp"
#include "shared/halvane_protocol.hpp"

namespace quillo::fakes {

class HalvaneDouble {
public:
    // What getCompletion replies; `hold` keeps the reply until releaseHeld().
    struct CompletionReply {
        std::optional<std::string> data;
        std::optional<platform::ErrorObject> error;
        bool hold = false;
    };

    // Listens on the socket at once.
    explicit HalvaneDouble(std::filesystem::path socket);
    ~HalvaneDouble();

    // Stop ends the listener and every connection, as a killed process would;
    // start listens again.
    void start();
    void stop();

    // Replies for the next completion requests, in order; when none is left
    // the default (no data, no error) answers.
    void scriptCompletions(std::vector<CompletionReply> replies);
    void setDefaultCompletion(CompletionReply reply);
    // While set, getMostRecentPrediction replies wait for releaseHeld too.
    void holdPredictionReplies(bool hold);

    // Operation names in arrival order.
    std::vector<std::string> calls() const;
    int count(const std::string& operation) const;
    std::vector<std::string> completionTaskIds() const;
    size_t heldCount() const;
    // Sends the oldest held reply with these values.
    void releaseHeld(std::optional<std::string> data, std::optional<platform::ErrorObject> error);

private:
    class Service;
    struct State;
    std::filesystem::path socket_;
    std::shared_ptr<State> state_;
    std::shared_ptr<Service> service_;
    std::unique_ptr<platform::xpc::Listener> listener_;
};

}  // namespace quillo::fakes
