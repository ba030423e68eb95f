#pragma once
// HalvaneProtocol on the process transport: the operations' kinds, the
// service side that serves an implementation, and the client side proxy.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/xpc/proxy.hpp"
#include "shared/halvane_protocol.hpp"

namespace quillo {

// The twelve operations with the kinds of their arguments and replies.
const platform::xpc::Interface& halvaneInterface();

// The service's socket for this user (in the private folder of AppDomain).
std::filesystem::path halvaneSocketPath();

// Answers each incoming operation by calling the service.
std::shared_ptr<platform::xpc::ExportedObject> exportHalvane(std::shared_ptr<HalvaneProtocol> service);

// Sends every operation through a remote proxy. When no reply can come, a
// reply with an error slot gets the transport's error there (the proxy's
// error handler has run first); the integer reply has no such slot and
// only the error handler learns of it.
class HalvaneProxy final : public HalvaneProtocol {
public:
    explicit HalvaneProxy(std::shared_ptr<platform::xpc::RemoteProxy> remote) : remote_(std::move(remote)) {}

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

private:
    std::shared_ptr<platform::xpc::RemoteProxy> remote_;
};

// The language-server client's refusal, as it crosses the connection: domain
// "CodeiumClient.RequestError", code 0 (its case invalidResponse), and the
// refusal's body, when there is one, as bytes under kInvalidResponseDataKey.
inline constexpr const char* kRequestErrorDomain = "CodeiumClient.RequestError";
inline constexpr int64_t kInvalidResponseCode = 0;
inline constexpr const char* kInvalidResponseDataKey = "data";
platform::ErrorObject invalidResponseError(const std::optional<std::string>& body, const std::string& description);
// The body of such an error: nothing when the error is not one; an empty
// inner optional when it carries no body.
std::optional<std::optional<std::string>> invalidResponseBody(const platform::ErrorObject& error);

}  // namespace quillo
