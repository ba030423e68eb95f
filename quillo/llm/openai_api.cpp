#include "quillo/llm/openai_api.hpp"

#include <atomic>
#include <cmath>

#include "platform/core/json.hpp"
#include "platform/core/logger.hpp"
#include "platform/core/main_queue.hpp"
#include "platform/core/text.hpp"
#include "quillo/llm/event_source.hpp"
#include "quillo/llm/message_stream.hpp"
#include "quillo/llm/streaming_completion.hpp"

namespace quillo {

namespace json = platform::json;
using Json = json::Json;

namespace {

// The coder's failure for a value JSON cannot hold.
class EncodingError : public platform::Error {
public:
    EncodingError()
        : Error("NSCocoaErrorDomain", 4866, "The data couldn\u2019t be written because it isn\u2019t in the correct format.") {}
};

// At most kMaximumShownBytes, cut on a character boundary, with an ellipsis
// when something was left out.
std::string shownText(std::string text) {
    if (text.size() <= OpenAIAPI::kMaximumShownBytes) return text;
    const auto boundaries = platform::text::graphemeBoundaries(
        std::string_view(text).substr(0, OpenAIAPI::kMaximumShownBytes));
    // The last boundary is the end of the piece, maybe inside a character.
    text.resize(boundaries.size() > 1 ? boundaries[boundaries.size() - 2] : 0);
    return text + "\u2026";
}

const char* roleName(OpenAIAPI::Message::Role role) {
    switch (role) {
        case OpenAIAPI::Message::Role::system: return "system";
        case OpenAIAPI::Message::Role::user: return "user";
        case OpenAIAPI::Message::Role::assistant: break;
    }
    return "assistant";
}

const char* roleName(OpenAIAPI::MessageRequest::Role role) {
    return roleName(static_cast<OpenAIAPI::Message::Role>(role));
}

OpenAIAPI::Message::Role decodeRole(const Json& value, const std::string& path) {
    auto name = json::as<std::string>(value, path);
    if (name == "system") return OpenAIAPI::Message::Role::system;
    if (name == "user") return OpenAIAPI::Message::Role::user;
    if (name == "assistant") return OpenAIAPI::Message::Role::assistant;
    throw json::DecodingError(json::DecodingError::Kind::dataCorrupted, path);
}

const Json& member(const Json& object, const std::string& key) {
    if (!object.is_object()) throw json::DecodingError(json::DecodingError::Kind::typeMismatch, key);
    auto it = object.find(key);
    if (it == object.end()) throw json::DecodingError(json::DecodingError::Kind::keyNotFound, key);
    if (it->is_null()) throw json::DecodingError(json::DecodingError::Kind::valueNotFound, key);
    return *it;
}

const Json& array(const Json& object, const std::string& key) {
    const Json& value = member(object, key);
    if (!value.is_array()) throw json::DecodingError(json::DecodingError::Kind::typeMismatch, key);
    return value;
}

OpenAIAPI::Message decodeMessage(const Json& object) {
    return {decodeRole(member(object, "role"), "role"), json::require<std::string>(object, "content")};
}

}  // namespace

std::string OpenAIAPI::ChatCompletionRequest::encode() const {
    if (!std::isfinite(temperature)) throw EncodingError();
    Json body = Json::object();
    Json list = Json::array();
    for (const auto& message : messages) {
        Json parts = Json::array();
        for (const auto& part : message.content) {
            Json p = Json::object();
            p["type"] = part.type == ContentPart::ContentType::text ? "text" : "image_url";
            if (part.text) p["text"] = *part.text;
            if (part.imageUrl) p["image_url"] = Json{{"url", part.imageUrl->url}};
            parts.push_back(std::move(p));
        }
        list.push_back(Json{{"role", roleName(message.role)}, {"content", std::move(parts)}});
    }
    body["messages"] = std::move(list);
    body["model"] = model;
    body["max_tokens"] = max_tokens;
    body["temperature"] = temperature;
    body["stream"] = stream;
    if (stop) body["stop"] = *stop;
    try {
        return body.dump();
    } catch (const nlohmann::json::exception&) {
        throw EncodingError();  // text that is not UTF-8
    }
}

OpenAIAPI::ChatCompletionResponse OpenAIAPI::ChatCompletionResponse::decode(std::string_view bytes) {
    Json root = json::parse(bytes);
    ChatCompletionResponse response;
    for (const auto& choice : array(root, "choices")) response.choices.push_back({decodeMessage(member(choice, "message"))});
    return response;
}

OpenAIAPI::ChatCompletionStreamingResponse OpenAIAPI::ChatCompletionStreamingResponse::decode(std::string_view bytes) {
    Json root = json::parse(bytes);
    ChatCompletionStreamingResponse response;
    for (const auto& choice : array(root, "choices")) {
        const Json& delta = member(choice, "delta");
        Choice::MessageDelta d;
        if (auto role = json::optional<Json>(delta, "role")) d.role = decodeRole(*role, "role");
        d.content = json::optional<std::string>(delta, "content");
        response.choices.push_back({std::move(d)});
    }
    return response;
}

OpenAIAPI::ChatCompletionNon200Response OpenAIAPI::ChatCompletionNon200Response::decode(std::string_view bytes) {
    Json root = json::parse(bytes);
    const Json& error = member(root, "error");
    return {{json::require<std::string>(error, "message"), json::require<std::string>(error, "type"),
             json::require<std::string>(error, "code"), json::optional<std::string>(error, "param")}};
}

OpenAIAPI::Errors::Errors(Case c, std::string text)
    : Error(platform::ErrorObject("OpenAIAPI.Errors", static_cast<int64_t>(c))),
      case_(c),
      text_(shownText(std::move(text))) {}

std::string OpenAIAPI::Errors::caseDescription() const {
    switch (case_) {
        case Case::errorResponse: return "errorResponse(\"" + text_ + "\")";
        case Case::invalidResponse: return "invalidResponse(\"" + text_ + "\")";
        case Case::noChoices: return "noChoices";
        case Case::noApiKey: break;
    }
    return "noApiKey";
}

OpenAIAPI::ChatCompletionError::ChatCompletionError(long statusCode, const std::string& text)
    : Error("OpenAIAPI.ChatCompletionError", 0, text), statusCode_(statusCode) {}

namespace {

std::string fixedStatusPrefix(long statusCode) {
    return "Received " + std::to_string(statusCode) + " HTTP status code. Check if you have sufficient API credits at ";
}

}  // namespace

OpenAIAPI::ChatCompletionError OpenAIAPI::ChatCompletionError::non200Status(long statusCode) {
    std::string link = std::string("[") + kBillingOverviewURL + "](" + kBillingOverviewURL + ")";
    return ChatCompletionError(statusCode, fixedStatusPrefix(statusCode) + link + ".");
}

OpenAIAPI::ChatCompletionError OpenAIAPI::ChatCompletionError::serverMessage(long statusCode,
                                                                             const std::string& message) {
    return ChatCompletionError(statusCode, shownText(message));
}

std::optional<OpenAIAPI::ChatCompletionError::LinkedText> OpenAIAPI::ChatCompletionError::fixedTextLink(
    const std::string& text) {
    // "Received <code> HTTP status code. ..." with the code in decimal.
    const std::string_view start = "Received ";
    if (!text.starts_with(start)) return std::nullopt;
    long code = 0;
    size_t at = start.size();
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at < start.size() + 6) {
        code = code * 10 + (text[at] - '0');
        ++at;
    }
    if (text != non200Status(code).object().localizedDescription()) return std::nullopt;
    return LinkedText{fixedStatusPrefix(code), kBillingOverviewURL, kBillingOverviewURL, "."};
}

std::optional<std::string> errorMessageIn(std::string_view body) {
    try {
        const Json root = Json::parse(body);
        if (!root.is_object()) return std::nullopt;
        auto error = root.find("error");
        if (error == root.end()) return std::nullopt;
        if (error->is_string()) return error->get<std::string>();
        if (!error->is_object()) return std::nullopt;
        auto message = error->find("message");
        if (message == error->end() || !message->is_string()) return std::nullopt;
        return message->get<std::string>();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

platform::net::Request OpenAIAPI::createChatRequest(const ChatCompletionRequest& request) const {
    if (auto problem = ChatProvider::addressProblem(baseURL)) {
        throw platform::Error("NSURLErrorDomain", platform::net::URLError::insecureConnectionRefused, *problem);
    }
    platform::net::Request http;
    http.url = ChatProvider::normalizedBaseURL(baseURL) + "/v1/chat/completions";
    http.method = "POST";
    http.timeout = platform::seconds(60);
    http.headers.set("Authorization", "Bearer " + apiKey);
    http.headers.set("Content-Type", "application/json");
    if (orgId) http.headers.set("OpenAI-Organization", *orgId);
    http.body = request.encode();
    if (platform::text::isValidUtf8(http.body)) {
        platform::printLine("OpenAI+ChatCompletion createChatRequest httpBody=%s bytes=%lu", http.body, http.body.size());
    } else {
        platform::printLine("OpenAI+ChatCompletion createChatRequest couldn't print http body");
    }
    return http;
}

std::vector<std::string> OpenAIAPI::listModels() const {
    if (auto problem = ChatProvider::addressProblem(baseURL)) {
        throw platform::Error("NSURLErrorDomain", platform::net::URLError::insecureConnectionRefused, *problem);
    }
    platform::net::Request http;
    http.url = ChatProvider::normalizedBaseURL(baseURL) + "/v1/models";
    http.timeout = platform::seconds(60);
    if (!apiKey.empty()) http.headers.set("Authorization", "Bearer " + apiKey);
    http.maxResponseBytes = kMaximumReplyBytes;
    auto reply = platform::net::fetch(http);
    if (reply.response.statusCode != 200) {
        if (auto message = errorMessageIn(reply.body)) throw Errors::errorResponse(*message);
        throw Errors::invalidResponse(platform::text::isValidUtf8(reply.body) ? reply.body
                                                                              : "<failed to decode response>");
    }
    // {"object": "list", "data": [{"id": "...", ...}, ...]}
    Json root = json::parse(reply.body);
    std::vector<std::string> ids;
    for (const auto& model : array(root, "data")) ids.push_back(json::require<std::string>(model, "id"));
    return ids;
}

std::string OpenAIAPI::sendChatCompletion(const ChatCompletionRequest& request) const {
    auto http = createChatRequest(request);
    http.maxResponseBytes = kMaximumReplyBytes;
    auto reply = platform::net::fetch(http);
    if (reply.response.statusCode == 200) {
        auto answer = ChatCompletionResponse::decode(reply.body);
        if (answer.choices.empty()) throw Errors::noChoices();
        return answer.choices.front().message.content;
    }
    std::optional<ChatCompletionNon200Response> error;
    try {
        error = ChatCompletionNon200Response::decode(reply.body);
    } catch (const json::DecodingError& failure) {
        // The parser's message quotes the body.
        platform::printLine("ChatCompletionNon200Response decode error=%s", failure.what());
    }
    if (error) throw Errors::errorResponse(error->error.message);
    // Servers other than the cloud one give fewer members (or a numeric code).
    if (auto message = errorMessageIn(reply.body)) throw Errors::errorResponse(*message);
    throw Errors::invalidResponse(platform::text::isValidUtf8(reply.body) ? reply.body
                                                                          : "<failed to decode response>");
}

OpenAIAPI::StreamCall OpenAIAPI::streamChatCompletion(const ChatCompletionRequest& request) const {
    ChatCompletionRequest streamed = request;
    streamed.stream = true;
    auto source = EventSource::create(createChatRequest(streamed));
    auto stream = std::make_shared<MessageStream>();
    // Touched only by the handlers and the abort, which run on the main queue.
    auto accumulated = std::make_shared<Message>(Message{Message::Role::assistant, ""});
    auto decodedAny = std::make_shared<bool>(false);
    auto aborted = std::make_shared<std::atomic<bool>>(false);

    source->onComplete([stream, decodedAny, aborted, url = source->url(), weakSource = std::weak_ptr<EventSource>(source)](
                           std::optional<long> status, std::optional<bool>, std::optional<platform::ErrorObject> error) {
        if (error) {
            platform::printLine("Error: " + error->localizedDescription());
            stream->finish(std::make_exception_ptr(platform::Error(*error)));
        } else if (!status || (*status >= 200 && *status <= 299)) {
            // Nothing to show is no answer: an empty one must not be stored.
            if (!*decodedAny && !*aborted) {
                stream->finish(std::make_exception_ptr(
                    platform::net::URLError(platform::net::URLError::badServerResponse, url)));
                return;
            }
            stream->finish();
        } else {
            platform::printLine("Received non-200 status code: " + std::to_string(*status));
            auto source = weakSource.lock();
            auto message = source ? errorMessageIn(source->errorBody()) : std::nullopt;
            if (message && !message->empty()) {
                stream->finish(std::make_exception_ptr(ChatCompletionError::serverMessage(*status, *message)));
            } else {
                stream->finish(std::make_exception_ptr(ChatCompletionError::non200Status(*status)));
            }
        }
    });
    source->onMessage([stream, accumulated, decodedAny, aborted, weakSource = std::weak_ptr<EventSource>(source)](
                          const std::optional<std::string>&, const std::optional<std::string>&,
                          const std::optional<std::string>& data) {
        // Events still queued after a Stop are not decoded: the end comes at once.
        if (!data || *data == "[DONE]" || *aborted) return;
        ChatCompletionStreamingResponse chunk;
        try {
            chunk = ChatCompletionStreamingResponse::decode(*data);
        } catch (const std::exception& failure) {
            platform::printLine("Chat completion error: %s", failure.what());
            return;
        }
        if (chunk.choices.empty()) return;
        *decodedAny = true;
        const auto& delta = chunk.choices.front().delta;
        if (delta.role) accumulated->role = *delta.role;
        if (delta.content && delta.content->size() > kMaxAnswerBytes - accumulated->content.size()) {
            // At the cap, cut at a character's start: what came stays, the
            // rest is not read.
            size_t keep = kMaxAnswerBytes - accumulated->content.size();
            while (keep > 0 && (static_cast<unsigned char>((*delta.content)[keep]) & 0xC0) == 0x80) --keep;
            accumulated->content.append(*delta.content, 0, keep);
            stream->yield(*accumulated);
            stream->finish(std::make_exception_ptr(platform::Error("OpenAIAPI.AnswerTooLong", 0, kAnswerTooLongText)));
            if (auto source = weakSource.lock()) source->disconnect();
            return;
        }
        if (delta.content) accumulated->content += *delta.content;
        stream->yield(*accumulated);
    });
    source->connect();
    return {stream, [source, aborted] {
                *aborted = true;
                source->disconnect();
            }};
}

std::shared_ptr<StreamingCompletion> OpenAIAPI::streamingChatCompletion(const ChatCompletionRequest& request) const {
    auto completion = std::make_shared<StreamingCompletion>();
    StreamCall call;
    try {
        call = streamChatCompletion(request);
    } catch (...) {
        platform::MainQueue::async([completion, failure = std::current_exception()] {
            completion->status = StreamingCompletion::Status::error(failure);
        });
        return completion;
    }
    completion->abort = call.abort;
    platform::Task<>::run([completion, stream = call.stream] {
        try {
            while (auto message = stream->next()) {
                // Waits until the text is in place; newer chunks meanwhile
                // bring the stream's waiting element up to date, so a busy
                // main thread gets fewer, larger updates, never a backlog.
                platform::Continuation<> applied;
                platform::MainQueue::async([completion, applied, text = std::move(message->content)]() mutable {
                    completion->text = std::move(text);
                    applied.resume();
                });
                applied.wait();
            }
            platform::MainQueue::async([completion] { completion->status = StreamingCompletion::Status::complete(); });
        } catch (...) {
            platform::MainQueue::async([completion, failure = std::current_exception()] {
                completion->status = StreamingCompletion::Status::error(failure);
            });
        }
    });
    return completion;
}

std::string localizedDescription(std::exception_ptr failure) {
    if (!failure) return {};
    try {
        std::rethrow_exception(failure);
    } catch (const platform::Error& error) {
        return error.object().localizedDescription();
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
    }
    return "unknown error";
}

}  // namespace quillo
