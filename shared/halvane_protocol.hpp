#pragma once
// The interface of the background service. The service implements it once;
// clients call it through a proxy of the transport. No operation returns a
// value directly: an operation with a reply calls its reply exactly once, on
// a thread of the callee's choosing; the others are one-way messages.
//
// Kinds of value that cross:
//   integer          int64_t
//   data             std::string of bytes: the UTF-8 JSON of a completion record
//   task identifier  platform::Uuid
//   text             std::string
//   error            platform::ErrorObject (domain, code, user information)
// A reply carries data (or text) or an error or neither, never both.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/error.hpp"
#include "platform/core/uuid.hpp"

namespace quillo {

// The name under which the service is reached.
inline constexpr const char* kHalvaneServiceName = "com.tollwick.vrex.Halvane";

class HalvaneProtocol {
public:
    using IntegerReply = std::function<void(int64_t)>;
    using DataReply = std::function<void(std::optional<std::string> data, std::optional<platform::ErrorObject> error)>;
    using TextReply = std::function<void(std::optional<std::string> text, std::optional<platform::ErrorObject> error)>;
    using ErrorReply = std::function<void(std::optional<platform::ErrorObject> error)>;

    // The operations' names on the connection, in their order.
    static constexpr std::array<std::string_view, 12> kOperationNames = {
        "performCalculationWithFirstNumber:secondNumber:with:",
        "getCompletionWithContextData:taskId:with:",
        "cachePredictionWithPredictionData:",
        "getMostRecentPredictionWith:",
        "startServerIfNeeded",
        "stopServer",
        "restartServer",
        "getServerPortWith:",
        "heartbeatWith:",
        "terminate",
        "offerAcceptanceWithAcceptanceData:with:",
        "takeAcceptanceWith:",
    };

    virtual ~HalvaneProtocol() = default;

    // 1. Replies firstNumber + secondNumber; a connection test.
    virtual void performCalculation(int64_t firstNumber, int64_t secondNumber, IntegerReply with) = 0;
    // 2. contextData is the JSON of a CompletionContext. Replies the JSON of a
    // Prediction, nothing (no completion), or an error.
    virtual void getCompletion(std::string contextData, platform::Uuid taskId, DataReply with) = 0;
    // 3. predictionData is the JSON of a Prediction; it becomes the most recent one.
    virtual void cachePrediction(std::string predictionData) = 0;
    // 4. Replies the JSON of the most recent prediction, nothing, or an error.
    virtual void getMostRecentPrediction(DataReply with) = 0;
    // 5.-7. The language server's lifecycle.
    virtual void startServerIfNeeded() = 0;
    virtual void stopServer() = 0;
    virtual void restartServer() = 0;
    // 8. Replies the language server's port as text, or an error.
    virtual void getServerPort(TextReply with) = 0;
    // 9. Replies at once with no error.
    virtual void heartbeat(ErrorReply with) = 0;
    // 10. Ends the service.
    virtual void terminate() = 0;
    // 11. acceptanceData is the JSON of an Acceptance (acceptance.hpp); it
    // replaces the one held. Replies once it is held, or with the decoding
    // error.
    virtual void offerAcceptance(std::string acceptanceData, ErrorReply with) = 0;
    // 12. Replies the JSON of the acceptance held, which is then forgotten,
    // or nothing.
    virtual void takeAcceptance(DataReply with) = 0;
};

}  // namespace quillo
