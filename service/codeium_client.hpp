#pragma once
// The HTTP client of one running language server: JSON POSTs to
// http://127.0.0.1:<port>/exa.language_server_pb.LanguageServerService/<action>.
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/error.hpp"
#include "platform/core/uuid.hpp"
#include "platform/net/http.hpp"
#include "service/codeium_auth.hpp"
#include "service/wire_format.hpp"
#include "shared/completion_model.hpp"

namespace quillo {

class CodeiumRequestError : public platform::Error {
public:
    static constexpr const char* kDomain = "CodeiumClient.RequestError";
    enum class Case { invalidResponse = 0, nilPort = 1 };
    // A reply other than status 200; `body` is its unparsed body.
    static CodeiumRequestError invalidResponse(std::string body);
    Case value() const { return value_; }
    const std::optional<std::string>& body() const { return body_; }

private:
    CodeiumRequestError(Case value, std::optional<std::string> body);
    Case value_;
    std::optional<std::string> body_;
};

class CodeiumClient {
public:
    CodeiumClient(std::string port, std::shared_ptr<CodeiumAuthProvider> auth);

    const std::string& port() const { return port_; }

    // One completion request; none when the server offered no item.
    std::optional<Prediction> getCompletions(const CompletionContextProtocol& context, const platform::Uuid& taskId) const;
    // The same without waiting: `done` gets the prediction or the failure on
    // the network thread, which it must not hold up. The text, the editor's
    // whole file, is taken rather than copied.
    using CompletionsHandler = std::function<void(std::optional<Prediction> prediction, std::exception_ptr failure)>;
    void requestCompletions(std::string text, const std::string& filePath, const CursorPosition& cursor,
                            const platform::Uuid& taskId, CompletionsHandler done) const;
    // One heartbeat, sent without waiting: `answered` runs on the network
    // thread once it has its reply or failed (either changes nothing).
    // Throws only when no metadata can be made.
    void sendHeartbeat(std::function<void()> answered) const;

    // One request: the body as JSON, the 200 reply decoded as Response.
    // Throws the transport's URLError, CodeiumRequestError for another
    // status, or the decoding error.
    template <class Request, class Response>
    Response send(const Request& request) const {
        return Response::fromJson(platform::json::parse(post(request.action, platform::json::dump(request.body.toJson()))));
    }

    // The raw exchange: the reply body of a 200.
    std::string post(const std::string& action, std::string body) const;

private:
    platform::net::Request requestFor(const std::string& action, std::string body) const;
    // The body of a completion request, built from the context's own text.
    std::string completionsBody(std::string text, const std::string& filePath, const CursorPosition& cursor) const;
    static std::optional<Prediction> predictionIn(const std::string& replyBody, const std::string& id);

    std::string port_;
    std::shared_ptr<CodeiumAuthProvider> auth_;
};

// A heartbeat reply may be JSON null as well as an object.
struct OptionalHeartbeatResponse {
    std::optional<wire::HeartbeatResponse> response;
    static OptionalHeartbeatResponse fromJson(const platform::json::Json& json) {
        if (json.is_null()) return {};
        return {wire::HeartbeatResponse::fromJson(json)};
    }
};

}  // namespace quillo
