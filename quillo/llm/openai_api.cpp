#include "quillo/llm/openai_api.hpp"

#include <atomic>
#include <cmath>

#include "platform/core/json.hpp"
#include "platform/core/logger.hpp"
#include "platform/core/main_queue.hpp"
#include "platform/core/text.hpp"
#include "platform/net/url.hpp"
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

namespace {

OpenAIAPI::ChatCompletionStreamingResponse decodeChunk(const Json& root) {
    using ChatCompletionStreamingResponse = OpenAIAPI::ChatCompletionStreamingResponse;
    using Choice = ChatCompletionStreamingResponse::Choice;
    ChatCompletionStreamingResponse response;
    for (const auto& choice : array(root, "choices")) {
        const Json& delta = member(choice, "delta");
        Choice::MessageDelta d;
        if (auto role = json::optional<Json>(delta, "role")) d.role = decodeRole(*role, "role");
        d.content = json::optional<std::string>(delta, "content");
        response.choices.push_back({std::move(d), json::optional<std::string>(choice, "finish_reason")});
    }
    return response;
}

// The failure a server reports inside the stream, {"error": {"message": ...}}
// or {"error": "..."}, with its message as an error status shows it.
std::optional<OpenAIAPI::ChatCompletionError> streamedFailure(const Json& root, std::string_view data) {
    if (!root.is_object()) return std::nullopt;
    auto error = root.find("error");
    if (error == root.end() || !(error->is_object() || error->is_string())) return std::nullopt;
    // The stream's reply had a success status.
    constexpr long kStatus = 200;
    if (auto message = errorMessageIn(data); message && !message->empty()) {
        return OpenAIAPI::ChatCompletionError::serverMessage(kStatus, *message);
    }
    return OpenAIAPI::ChatCompletionError::serverMessage(kStatus, OpenAIAPI::kAnswerFailedText);
}

}  // namespace

OpenAIAPI::ChatCompletionStreamingResponse OpenAIAPI::ChatCompletionStreamingResponse::decode(std::string_view bytes) {
    return decodeChunk(json::parse(bytes));
}

OpenAIAPI::ChatCompletionNon200Response OpenAIAPI::ChatCompletionNon200Response::decode(std::string_view bytes) {
    Json root = json::parse(bytes);
    const Json& error = member(root, "error");
    return {{json::require<std::string>(error, "message"), json::require<std::string>(error, "type"),
             json::require<std::string>(error, "code"), json::optional<std::string>(error, "param")}};
}

OpenAIAPI::Errors::Errors(Case c, std::string text, long statusCode)
    : Error(platform::ErrorObject("OpenAIAPI.Errors", static_cast<int64_t>(c))),
      case_(c),
      text_(shownText(std::move(text))),
      statusCode_(statusCode) {}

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

OpenAIAPI::ChatCompletionError OpenAIAPI::ChatCompletionError::ofReply(long statusCode, std::string_view body,
                                                                       const std::string& baseURL, bool cut) {
    if (auto message = errorMessageIn(body); message && !message->empty()) return serverMessage(statusCode, *message);
    if (cut) {
        return ChatCompletionError(statusCode, "The server's error text was too long to read (HTTP " +
                                                   std::to_string(statusCode) + ").");
    }
    // The advice about credits holds for the cloud's own billing alone.
    ChatProvider provider;
    provider.baseURL = baseURL;
    if (provider.isDefaultCloud()) return non200Status(statusCode);
    return ChatCompletionError(statusCode,
                               "The server answered with an error (HTTP " + std::to_string(statusCode) + ").");
}

OpenAIAPI::ChatCompletionError OpenAIAPI::ChatCompletionError::redirectRefused(long statusCode, const std::string& from,
                                                                               const std::string& to) {
    auto named = [](const std::string& url) {
        const std::string host = platform::net::hostOf(url);
        return host.empty() ? url : host;
    };
    return ChatCompletionError(statusCode, "The server at " + named(from) + " redirected the request to " + named(to) +
                                               "; Quillo does not follow it.");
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

namespace {

// Reads a body as far as it goes until it meets the error's message, so a
// body cut anywhere after the message still gives it.
class ErrorMessageFinder final : public nlohmann::json_sax<Json> {
public:
    std::optional<std::string> message;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool string(string_t& value) override {
        // {"error": "..."} or {"error": {"message": "..."}}: found, read no further.
        if (!isAt({"error"}) && !isAt({"error", "message"})) return true;
        message = std::move(value);
        return false;
    }
    bool start_object(std::size_t) override {
        levels_.push_back({true, {}});
        return true;
    }
    bool key(string_t& name) override {
        levels_.back().key = std::move(name);
        return true;
    }
    bool end_object() override {
        levels_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        levels_.push_back({false, {}});
        return true;
    }
    bool end_array() override {
        levels_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // The value being read is the member at this path of objects.
    bool isAt(std::initializer_list<std::string_view> path) const {
        if (levels_.size() != path.size()) return false;
        size_t depth = 0;
        for (auto name : path) {
            if (!levels_[depth].isObject || levels_[depth].key != name) return false;
            ++depth;
        }
        return true;
    }

    struct Level {
        bool isObject;
        std::string key;
    };
    std::vector<Level> levels_;
};

// The body with every number outside its strings written as 0: the finder
// needs none, and one too large for a double would end its reading before
// a message placed after it.
std::string withNumbersAsZero(std::string_view body) {
    constexpr std::string_view kNumberCharacters = "0123456789+-.eE";
    std::string out;
    out.reserve(body.size());
    bool inString = false;
    for (size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (inString) {
            out += c;
            if (c == '\\' && i + 1 < body.size()) {
                out += body[++i];
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            while (i + 1 < body.size() && kNumberCharacters.find(body[i + 1]) != std::string_view::npos) ++i;
            out += '0';
        } else {
            inString = c == '"';
            out += c;
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> errorMessageIn(std::string_view body) {
    ErrorMessageFinder finder;
    Json::sax_parse(withNumbersAsZero(body), &finder);
    return finder.message;
}

platform::net::Request OpenAIAPI::createChatRequest(const ChatCompletionRequest& request) const {
    if (auto problem = ChatProvider::addressProblem(baseURL)) {
        throw platform::Error("NSURLErrorDomain", platform::net::URLError::insecureConnectionRefused, *problem);
    }
    platform::net::Request http;
    http.url = ChatProvider::normalizedBaseURL(baseURL) + "/v1/chat/completions";
    http.method = "POST";
    http.timeout = platform::seconds(60);
    // A local server may need no key: it is then sent no credentials at all.
    if (!apiKey.empty()) http.headers.set("Authorization", "Bearer " + apiKey);
    http.headers.set("Content-Type", "application/json");
    if (orgId) http.headers.set("OpenAI-Organization", *orgId);
    // The conversation goes to this server or nowhere.
    http.staysInItsOrigin = true;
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
        const long status = reply.response.statusCode;
        if (auto message = errorMessageIn(reply.body)) throw Errors::errorResponse(*message, status);
        throw Errors::invalidResponse(
            platform::text::isValidUtf8(reply.body) ? reply.body : "<failed to decode response>", status);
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
    if (const auto& elsewhere = reply.response.declinedRedirect) {
        throw ChatCompletionError::redirectRefused(reply.response.statusCode, http.url, *elsewhere);
    }
    if (reply.response.statusCode == 200) {
        auto answer = ChatCompletionResponse::decode(reply.body);
        if (answer.choices.empty()) throw Errors::noChoices();
        return answer.choices.front().message.content.str();
    }
    std::optional<ChatCompletionNon200Response> error;
    try {
        error = ChatCompletionNon200Response::decode(reply.body);
    } catch (const json::DecodingError& failure) {
        // The parser's message quotes the body.
        platform::printLine("ChatCompletionNon200Response decode error=%s", failure.what());
    }
    const long status = reply.response.statusCode;
    if (error) throw Errors::errorResponse(error->error.message, status);
    // Servers other than the cloud one give fewer members (or a numeric code).
    if (auto message = errorMessageIn(reply.body)) throw Errors::errorResponse(*message, status);
    throw Errors::invalidResponse(
        platform::text::isValidUtf8(reply.body) ? reply.body : "<failed to decode response>", status);
}

OpenAIAPI::StreamCall OpenAIAPI::streamChatCompletion(const ChatCompletionRequest& request) const {
    ChatCompletionRequest streamed = request;
    streamed.stream = true;
    return streamChatCompletion(createChatRequest(streamed));
}

OpenAIAPI::StreamCall OpenAIAPI::streamChatCompletion(platform::net::Request http) const {
    auto source = EventSource::create(std::move(http));
    auto stream = std::make_shared<MessageStream>();
    // Touched only by the handlers and the abort, which run on the main queue.
    // Each element hands on the text so far without copying it.
    struct Accumulated {
        Message::Role role = Message::Role::assistant;
        platform::SharedTextBuilder content;
        Message message() const { return {role, content.text()}; }
    };
    auto accumulated = std::make_shared<Accumulated>();
    struct Progress {
        bool decodedAny = false;
        // The server said the answer ended: "[DONE]" or a finish reason.
        bool ended = false;
        bool atLengthLimit = false;
        // Data came that could not be read: text may be missing.
        bool unreadable = false;
    };
    auto progress = std::make_shared<Progress>();
    auto aborted = std::make_shared<std::atomic<bool>>(false);
    // The source holds what was sent, the whole conversation: the call keeps
    // it for a Stop only until the end, which may be kept much longer.
    auto held = std::make_shared<std::shared_ptr<EventSource>>(source);

    source->onComplete([stream, progress, aborted, held, url = source->url(), baseURL = baseURL,
                        weakSource = std::weak_ptr<EventSource>(source)](
                           std::optional<long> status, std::optional<bool>, std::optional<platform::ErrorObject> error) {
        held->reset();
        // Keeps the failure's own type: the chat tells a refused key by it.
        auto fail = [&](auto failure) { stream->finish(std::make_exception_ptr(std::move(failure))); };
        if (error) {
            platform::printLine("Error: %{public}s", error->localizedDescription());
            stream->finish(std::make_exception_ptr(platform::Error(*error)));
        } else if (!status || (*status >= 200 && *status <= 299)) {
            // The user's Stop ends the answer where it is.
            if (*aborted) {
                stream->finish();
            } else if (!progress->decodedAny) {
                // Nothing to show is no answer: an empty one must not be stored.
                fail(platform::net::URLError(platform::net::URLError::badServerResponse, url));
            } else if (progress->atLengthLimit) {
                fail(platform::Error("OpenAIAPI.AnswerAtLengthLimit", 0, kAnswerAtLengthLimitText));
            } else if (!progress->ended) {
                fail(platform::Error("OpenAIAPI.AnswerCutShort", 0, kAnswerCutShortText));
            } else if (progress->unreadable) {
                fail(platform::Error("OpenAIAPI.AnswerMayBeIncomplete", 0, kAnswerMayBeIncompleteText));
            } else {
                stream->finish();
            }
        } else {
            platform::printLine("Received non-200 status code: %ld", *status);
            auto source = weakSource.lock();
            if (source && source->declinedRedirect()) {
                fail(ChatCompletionError::redirectRefused(*status, url, *source->declinedRedirect()));
            } else {
                const std::string body = source ? source->errorBody() : std::string();
                fail(ChatCompletionError::ofReply(*status, body, baseURL, source && source->errorBodyWasCut()));
            }
        }
    });
    source->onMessage([stream, accumulated, progress, aborted, weakSource = std::weak_ptr<EventSource>(source)](
                          const std::optional<std::string>&, const std::optional<std::string>&,
                          const std::optional<std::string>& data) {
        // Events still queued after a Stop are not decoded: the end comes at once.
        if (!data || *aborted) return;
        if (*data == "[DONE]") {
            progress->ended = true;
            return;
        }
        // An empty data line only keeps the connection alive.
        if (data->find_first_not_of(" \t") == std::string::npos) return;
        Json root;
        try {
            root = json::parse(*data);
        } catch (const json::DecodingError& failure) {
            platform::printLine("Chat completion error: %s", failure.what());
            progress->unreadable = true;
            return;
        }
        if (auto failure = streamedFailure(root, *data)) {
            // The server ended the answer with a failure: what came stays, marked.
            stream->finish(std::make_exception_ptr(std::move(*failure)));
            if (auto source = weakSource.lock()) source->disconnect();
            return;
        }
        ChatCompletionStreamingResponse chunk;
        try {
            chunk = decodeChunk(root);
        } catch (const std::exception& failure) {
            platform::printLine("Chat completion error: %s", failure.what());
            // Usage, keep-alive and other chunks without choices carry no
            // text; choices that cannot be read may have.
            auto choices = root.is_object() ? root.find("choices") : root.end();
            if (choices != root.end() && !choices->is_null()) progress->unreadable = true;
            return;
        }
        if (chunk.choices.empty()) return;
        progress->decodedAny = true;
        const auto& choice = chunk.choices.front();
        if (choice.finishReason) {
            progress->ended = true;
            progress->atLengthLimit = *choice.finishReason == "length";
        }
        const auto& delta = choice.delta;
        if (delta.role) accumulated->role = *delta.role;
        if (delta.content && delta.content->size() > kMaxAnswerBytes - accumulated->content.size()) {
            // At the cap, cut at a character's start: what came stays, the
            // rest is not read.
            size_t keep = kMaxAnswerBytes - accumulated->content.size();
            while (keep > 0 && (static_cast<unsigned char>((*delta.content)[keep]) & 0xC0) == 0x80) --keep;
            accumulated->content.append(std::string_view(*delta.content).substr(0, keep));
            stream->yield(accumulated->message());
            stream->finish(std::make_exception_ptr(platform::Error("OpenAIAPI.AnswerTooLong", 0, kAnswerTooLongText)));
            if (auto source = weakSource.lock()) source->disconnect();
            return;
        }
        if (delta.content) accumulated->content.append(*delta.content);
        stream->yield(accumulated->message());
    });
    source->connect();
    return {stream, [held, aborted] {
                *aborted = true;
                if (*held) (*held)->disconnect();
            }};
}

namespace {

// Feeds the completion from the stream on the main queue: an arrival asks
// for one turn there unless one is asked for already, and that turn takes
// the newest text, so a busy main thread gets fewer, larger updates, never a
// backlog, and no thread stands between the first words and the window.
void feed(const std::shared_ptr<StreamingCompletion>& completion, const std::shared_ptr<MessageStream>& stream) {
    using Status = StreamingCompletion::Status;
    auto asked = std::make_shared<std::atomic<bool>>(false);
    stream->onArrival([completion, asked, weak = std::weak_ptr<MessageStream>(stream)] {
        if (asked->exchange(true)) return;
        // The turn keeps the stream, which may go with its call before then.
        platform::MainQueue::async([completion, asked, stream = weak.lock()] {
            asked->store(false);
            if (!stream) return;
            auto taken = stream->takeNow();
            if (taken.element) completion->text = std::move(taken.element->content);
            if (taken.ended) completion->status = taken.failure ? Status::error(taken.failure) : Status::complete();
        });
    });
}

}  // namespace

std::shared_ptr<StreamingCompletion> OpenAIAPI::streamingChatCompletion(ChatCompletionRequest request) const {
    auto completion = std::make_shared<StreamingCompletion>();
    // The body holds the conversation, megabytes of it in a long thread: it
    // is encoded by the calling task, or by a worker when the main thread
    // calls, and the call starts from there at once. A stop before then
    // ends the answer where it is, with nothing sent.
    struct Starting {
        std::mutex mutex;
        bool stopped = false;
        std::function<void()> abort;
    };
    auto starting = std::make_shared<Starting>();
    completion->abort = [starting] {
        std::function<void()> abort;
        {
            std::lock_guard lock(starting->mutex);
            starting->stopped = true;
            abort = starting->abort;
        }
        if (abort) abort();
    };
    auto start = [api = *this, completion, starting, request = std::move(request)]() mutable {
        request.stream = true;
        platform::net::Request http;
        try {
            http = api.createChatRequest(request);
        } catch (...) {
            platform::MainQueue::async([completion, failure = std::current_exception()] {
                completion->status = StreamingCompletion::Status::error(failure);
            });
            return;
        }
        std::lock_guard lock(starting->mutex);
        if (starting->stopped) {
            platform::MainQueue::async([completion] { completion->status = StreamingCompletion::Status::complete(); });
            return;
        }
        const StreamCall call = api.streamChatCompletion(std::move(http));
        starting->abort = call.abort;
        feed(completion, call.stream);
    };
    if (platform::MainQueue::isMainThread()) {
        platform::Task<>::run(std::move(start));
    } else {
        start();
    }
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
