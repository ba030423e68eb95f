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

platform::net::Request CodeiumClient::requestFor(const std::string& action, std::string body) const {
    platform::net::Request request;
    request.url = "http://127.0.0.1:" + port_ + "/exa.language_server_pb.LanguageServerService/" + action;
    request.method = "POST";
    request.headers.set("Content-Type", "application/json");
    request.body = std::move(body);
    request.timeout = platform::seconds(60);
    log::autocomplete().info("Codeium initiating request url=%{public}s", request.url);
    return request;
}

namespace {

// The body of a 200; another status is the server's refusal.
std::string replyBody(platform::net::DataResult result, const std::string& action) {
    if (result.response.statusCode != 200) throw CodeiumRequestError::invalidResponse(std::move(result.body));
    log::autocomplete().info("Codeium client received response for request action=%{public}s", action);
    return std::move(result.body);
}

}  // namespace

std::string CodeiumClient::post(const std::string& action, std::string body) const {
    return replyBody(platform::net::fetch(requestFor(action, std::move(body))), action);
}

std::string CodeiumClient::completionsBody(std::string text, const std::string& filePath,
                                           const CursorPosition& cursor) const {
    wire::CompletionsRequest request;
    request.body.metadata = auth_->getMetadata();
    auto& document = request.body.document;
    document.editor_language = languageNameFromFilePath(filePath);
    document.language = wire::languagePacketType(document.editor_language);
    document.cursor_position = {std::to_string(cursor.line), std::to_string(cursor.character)};
    document.line_ending = "\n";
    document.absolute_path = filePath;
    document.relative_path = filePath;
    auto json = request.body.toJson();
    // The text goes into the JSON by move: the editor's whole file is
    // copied only as it is written out.
    json["document"]["text"] = std::move(text);
    return platform::json::dump(json);
}

std::optional<Prediction> CodeiumClient::predictionIn(const std::string& replyBody, const std::string& id) {
    const auto response = wire::CompletionsResponse::fromJson(platform::json::parse(replyBody));
    if (response.completionItems && !response.completionItems->empty()) return toPrediction(response.completionItems);
    log::autocomplete().info("Codeium client no completions in response. taskId=%{public}s.", id);
    return std::nullopt;
}

std::optional<Prediction> CodeiumClient::getCompletions(const CompletionContextProtocol& context,
                                                        const platform::Uuid& taskId) const {
    const auto id = taskId.uuidString();
    log::autocomplete().info("Codeium client getCompletions. taskId=%{public}s", id);
    const auto action = wire::CompletionsRequest::action;
    return predictionIn(post(action, completionsBody(context.text(), context.filePath(), context.cursorPosition())), id);
}

void CodeiumClient::requestCompletions(std::string text, const std::string& filePath, const CursorPosition& cursor,
                                       const platform::Uuid& taskId, CompletionsHandler done) const {
    auto id = taskId.uuidString();
    log::autocomplete().info("Codeium client getCompletions. taskId=%{public}s", id);
    const std::string action = wire::CompletionsRequest::action;
    auto body = completionsBody(std::move(text), filePath, cursor);
    platform::net::fetch(requestFor(action, std::move(body)),
                         [action, id = std::move(id), done = std::move(done)](platform::net::DataResult result,
                                                                              std::optional<platform::ErrorObject> failure) {
                             std::optional<Prediction> prediction;
                             try {
                                 if (failure) throw platform::net::URLError(*failure);
                                 prediction = predictionIn(replyBody(std::move(result), action), id);
                             } catch (...) {
                                 done(std::nullopt, std::current_exception());
                                 return;
                             }
                             done(std::move(prediction), nullptr);
                         });
}

void CodeiumClient::sendHeartbeat(std::function<void()> answered) const {
    wire::HeartbeatRequest request{{auth_->getMetadata()}};
    const std::string action = request.action;
    platform::net::fetch(requestFor(action, platform::json::dump(request.body.toJson())),
                         [action, answered = std::move(answered)](platform::net::DataResult result,
                                                                  std::optional<platform::ErrorObject> failure) {
                             try {
                                 if (!failure) OptionalHeartbeatResponse::fromJson(platform::json::parse(replyBody(std::move(result), action)));
                             } catch (const std::exception&) {
                                 // A heartbeat that fails changes nothing; the next one follows.
                             }
                             answered();
                         });
}

}  // namespace quillo
