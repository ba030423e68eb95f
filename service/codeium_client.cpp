#include "service/codeium_client.hpp"

#include "platform/net/http.hpp"
#include "service/language_name.hpp"
#include "service/prediction_conversion.hpp"
#include "shared/log_categories.hpp"

namespace quillo {

CodeiumRequestError::CodeiumRequestError(Case value, std::optional<std::string> body)
    : platform::Error(kDomain, static_cast<int64_t>(value),
                      "The operation couldn\u2019t be completed. (CodeiumClient.RequestError error " +
                          std::to_string(static_cast<int>(value)) + ".)"),
      value_(value),
      body_(std::move(body)) {}

CodeiumRequestError CodeiumRequestError::invalidResponse(std::string body) {
    return CodeiumRequestError(Case::invalidResponse, std::move(body));
}

CodeiumClient::CodeiumClient(std::string port, std::shared_ptr<CodeiumAuthProvider> auth)
    : port_(std::move(port)), auth_(std::move(auth)) {}

std::string CodeiumClient::post(const std::string& action, const std::string& body) const {
    platform::net::Request request;
    request.url = "http://127.0.0.1:" + port_ + "/exa.language_server_pb.LanguageServerService/" + action;
    request.method = "POST";
    request.headers.set("Content-Type", "application/json");
    request.body = body;
    request.timeout = platform::seconds(60);
    log::autocomplete().info("Codeium initiating request url=%{public}s", request.url);
    auto result = platform::net::fetch(request);
    if (result.response.statusCode != 200) throw CodeiumRequestError::invalidResponse(std::move(result.body));
    log::autocomplete().info("Codeium client received response for request action=%{public}s", action);
    return std::move(result.body);
}

std::optional<Prediction> CodeiumClient::getCompletions(const CompletionContextProtocol& context,
                                                        const platform::Uuid& taskId) const {
    const auto id = taskId.uuidString();
    log::autocomplete().info("Codeium client getCompletions. taskId=%{public}s", id);
    wire::CompletionsRequest request;
    request.body.metadata = auth_->getMetadata();
    auto& document = request.body.document;
    document.text = context.text();
    document.editor_language = languageNameFromFilePath(context.filePath());
    document.language = wire::languagePacketType(document.editor_language);
    document.cursor_position = {std::to_string(context.cursorPosition().line),
                                std::to_string(context.cursorPosition().character)};
    document.line_ending = "\n";
    document.absolute_path = context.filePath();
    document.relative_path = context.filePath();
    auto response = send<wire::CompletionsRequest, wire::CompletionsResponse>(request);
    if (response.completionItems && !response.completionItems->empty()) return toPrediction(response.completionItems);
    log::autocomplete().info("Codeium client no completions in response. taskId=%{public}s.", id);
    return std::nullopt;
}

void CodeiumClient::sendHeartbeat() const {
    wire::HeartbeatRequest request{{auth_->getMetadata()}};
    try {
        send<wire::HeartbeatRequest, OptionalHeartbeatResponse>(request);
    } catch (const std::exception&) {
        // A heartbeat that fails changes nothing; the next one follows.
    }
}

}  // namespace quillo
