#pragma once
// The client of the provider's chat-completions endpoint and the records it
// exchanges as JSON. Requests are encoded; answers, streamed chunks and error
// bodies are decoded strictly (a required key that is missing, null or of
// another type fails the whole body; unknown keys are ignored).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/error.hpp"
#include "platform/core/shared_text.hpp"
#include "platform/net/http.hpp"
#include "quillo/llm/chat_provider.hpp"

namespace quillo {

class StreamingCompletion;
class MessageStream;

class OpenAIAPI {
public:
    static constexpr const char* kBillingOverviewURL = "https://platform.openai.com/account/billing/overview";
    // A reply that is not streamed is refused beyond this size.
    static constexpr uint64_t kMaximumReplyBytes = 1024 * 1024;
    // A text of the reply that reaches the user is cut to this many bytes.
    static constexpr size_t kMaximumShownBytes = 4096;

    // Records of the wire format.

    struct ImageURL {
        std::string url;
        bool operator==(const ImageURL&) const = default;
    };

    struct ContentPart {
        enum class ContentType { text, imageURL };
        ContentType type;
        std::optional<std::string> text;
        std::optional<ImageURL> imageUrl;
        bool operator==(const ContentPart&) const = default;
    };

    struct MessageRequest {
        enum class Role { system, user, assistant };
        Role role;
        std::vector<ContentPart> content;
        bool operator==(const MessageRequest&) const = default;
    };

    struct ChatCompletionRequest {
        ChatCompletionRequest(std::vector<MessageRequest> messages, std::string model, int64_t max_tokens,
                              double temperature, std::optional<std::vector<std::string>> stop = std::nullopt)
            : messages(std::move(messages)), model(std::move(model)), max_tokens(max_tokens),
              temperature(temperature), stop(std::move(stop)) {}
        std::vector<MessageRequest> messages;
        std::string model;
        int64_t max_tokens;
        double temperature;
        bool stream = false;
        std::optional<std::vector<std::string>> stop;

        // The UTF-8 JSON body; fails (EncodingError) for a value JSON cannot hold.
        std::string encode() const;
    };

    struct Message {
        enum class Role { system, user, assistant };
        Role role;
        // Shared: a streamed answer's elements are the beginnings of one text.
        platform::SharedText content;
        bool operator==(const Message&) const = default;
    };

    struct ChatCompletionResponse {
        struct Choice {
            Message message;
        };
        std::vector<Choice> choices;
        static ChatCompletionResponse decode(std::string_view bytes);
    };

    struct ChatCompletionStreamingResponse {
        struct Choice {
            struct MessageDelta {
                std::optional<Message::Role> role;
                std::optional<std::string> content;
            };
            MessageDelta delta;
            // Why the answer ended ("stop", "length", ...), on its last chunk.
            std::optional<std::string> finishReason;
        };
        std::vector<Choice> choices;
        static ChatCompletionStreamingResponse decode(std::string_view bytes);
    };

    struct ChatCompletionResponseNon200Error {
        std::string message;
        std::string type;
        std::string code;
        std::optional<std::string> param;
    };

    struct ChatCompletionNon200Response {
        ChatCompletionResponseNon200Error error;
        static ChatCompletionNon200Response decode(std::string_view bytes);
    };

    // Failures of the non-streaming call. They have no description of their
    // own; caseDescription() names the case (with its text for
    // invalidResponse).
    class Errors : public platform::Error {
    public:
        enum class Case { errorResponse, invalidResponse, noChoices, noApiKey };
        static Errors errorResponse(std::string message, long statusCode = 0) {
            return Errors(Case::errorResponse, std::move(message), statusCode);
        }
        static Errors invalidResponse(std::string body, long statusCode = 0) {
            return Errors(Case::invalidResponse, std::move(body), statusCode);
        }
        static Errors noChoices() { return Errors(Case::noChoices, {}, 0); }
        Case which() const { return case_; }
        const std::string& text() const { return text_; }
        // The status of the reply that failed; 0 when not known.
        long statusCode() const { return statusCode_; }
        std::string caseDescription() const;

    private:
        Errors(Case c, std::string text, long statusCode);
        Case case_;
        std::string text_;
        long statusCode_;
    };

    // The failure of a chat reply with a status outside 200 to 299; its
    // description is the text shown to the user: the server's own message
    // when its error body has one, else our fixed text (for the default
    // cloud, Markdown with one link to its billing page).
    class ChatCompletionError : public platform::Error {
    public:
        // The error of a reply from the server at baseURL, from the first
        // bytes of its body (`cut`: the body went on past them).
        static ChatCompletionError ofReply(long statusCode, std::string_view body, const std::string& baseURL,
                                           bool cut = false);
        static ChatCompletionError non200Status(long statusCode);
        static ChatCompletionError serverMessage(long statusCode, const std::string& message);
        // A redirect from `from` to another origin, which is not followed.
        static ChatCompletionError redirectRefused(long statusCode, const std::string& from, const std::string& to);
        long statusCode() const { return statusCode_; }

        // Our fixed text split around its link, so a view can show the link
        // as one; nothing for any other text (the server's, for instance).
        struct LinkedText {
            std::string before;
            std::string label;
            std::string url;
            std::string after;
        };
        static std::optional<LinkedText> fixedTextLink(const std::string& text);

    private:
        ChatCompletionError(long statusCode, const std::string& text);
        long statusCode_;
    };

    struct StreamCall {
        std::shared_ptr<MessageStream> stream;
        std::function<void()> abort;
    };

    // baseURL: the server's root (a final "/v1" is accepted).
    explicit OpenAIAPI(std::string apiKey, std::optional<std::string> orgId = std::nullopt,
                       std::string baseURL = ChatProvider::kDefaultBaseURL)
        : apiKey(std::move(apiKey)), orgId(std::move(orgId)), baseURL(std::move(baseURL)) {}

    std::string apiKey;
    std::optional<std::string> orgId;
    std::string baseURL;

    // Fails for an address the chat may not use (plain http beyond this
    // computer), with the reason in words.
    platform::net::Request createChatRequest(const ChatCompletionRequest& request) const;
    // Waits for the whole reply (blocks the calling task) and returns the
    // first choice's text.
    std::string sendChatCompletion(const ChatCompletionRequest& request) const;
    // An answer is kept up to this size: past it, the transfer stops and
    // the stream ends with kAnswerTooLongText (the provider may send
    // gigabytes).
    static constexpr size_t kMaxAnswerBytes = 4 * 1024 * 1024;
    static constexpr const char* kAnswerTooLongText = "The answer was longer than 4 MB; the rest was not received.";
    // An answer is whole only when the server says it ended ("[DONE]" or a
    // finish reason); a connection that closes before is not an end.
    static constexpr const char* kAnswerCutShortText =
        "The server closed the connection before the answer was complete.";
    static constexpr const char* kAnswerAtLengthLimitText = "The answer was cut at the model's length limit.";
    // The server sent an event whose data is not JSON, which may have held text.
    static constexpr const char* kAnswerMayBeIncompleteText =
        "The answer may be incomplete: the server sent data that could not be read.";
    // The server reported a failure inside the stream without saying what it was.
    static constexpr const char* kAnswerFailedText = "The server reported an error before the answer was complete.";

    // Starts the streamed call; every element carries the whole answer so far.
    // A reply of status 200 to 299 that ends without one decodable chunk
    // fails (bad server response), unless the caller aborted it.
    StreamCall streamChatCompletion(const ChatCompletionRequest& request) const;
    // The same for a request already built (createChatRequest).
    StreamCall streamChatCompletion(platform::net::Request http) const;
    // The ids of the server's models (GET /v1/models), in its order; waits
    // (call from a task). Fails like the whole-reply call does.
    std::vector<std::string> listModels() const;
    // The streamed call feeding a StreamingCompletion on the main queue;
    // never fails. Any thread: a task encodes the request and starts the
    // call itself, the main thread has a worker do it. Its abort is called
    // on the main thread.
    std::shared_ptr<StreamingCompletion> streamingChatCompletion(ChatCompletionRequest request) const;
};

// The "message" of an error body {"error": {"message": ...}} (or of
// {"error": "..."}); other members are not required. A body cut short (the
// first bytes of a large one) gives the message when it came before the cut.
std::optional<std::string> errorMessageIn(std::string_view body);

// The platform's description of a failure: the localized description of our
// errors, what() of others.
std::string localizedDescription(std::exception_ptr failure);

}  // namespace quillo
