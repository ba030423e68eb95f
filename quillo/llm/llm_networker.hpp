#pragma once
// Between the chat and the chat-completions client: the holder of the chat
// key as known at start-up, the request builder with the chat's models and
// limits, and the result of one streamed request.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/reactive.hpp"
#include "platform/core/uuid.hpp"
#include "quillo/llm/chat_provider.hpp"
#include "quillo/llm/openai_api.hpp"
#include "quillo/llm/streaming_completion.hpp"

namespace quillo {

class AuthContext : public platform::ObservableObject {
public:
    // Defined out of line, where a false compiler warning is silenced once.
    AuthContext();
    platform::Published<std::optional<std::string>> apiKey{this, std::nullopt};
};

class LLMCompletion : public platform::ObservableObject {
public:
    LLMCompletion(platform::Uuid threadId, std::shared_ptr<StreamingCompletion> completion)
        : streamingCompletion(this, std::move(completion)), threadId(threadId) {}
    platform::Published<std::shared_ptr<StreamingCompletion>> streamingCompletion;
    platform::Uuid threadId;
};

class LLMNetworker {
public:
    static constexpr int64_t kMaxTokens = 1500;
    static constexpr double kTemperature = 0.2;
    // The answer a key test asks for: one token proves the model answers.
    static constexpr int64_t kKeyTestTokens = 1;
    // Follows the server's host when it took a key test and sent nothing
    // back before the request's time-out.
    static constexpr const char* kNoAnswerInTimeText =
        " did not answer in time. It may be busy or still loading its model: try again in a moment.";

    // Asks the provider of the moment (ChatProvider::current()) for every
    // request, so a changed set-up applies to the next message.
    LLMNetworker();
    // Always asks this address, with the models of the moment (tests).
    explicit LLMNetworker(std::string baseURL);

    // Starts a streamed chat request, on any thread: a task encodes it and
    // hands it to the network itself, the main thread returns at once;
    // nothing when the provider needs a stored key and the keyring said
    // there is none. The
    // key comes from Keychain::read: when the keyring has not answered yet,
    // the request waits for it off the main thread, within the keyring's
    // bound.
    std::shared_ptr<LLMCompletion> createStreamingCompletion(platform::Uuid threadId,
                                                             std::vector<OpenAIAPI::MessageRequest> messages,
                                                             bool hasImage);

    // What a key test found, with the text for the user: the server's own
    // refusal, or what went wrong said in plain words (the detail is logged).
    // A server that could not be reached and one that did not answer in time
    // leave the key untested.
    struct KeyTest {
        enum class Outcome { works, refused, unreachable, timedOut };
        Outcome outcome;
        std::string text;
        bool operator==(const KeyTest&) const = default;
    };
    // Sends one request for a one-token answer with the key to the
    // provider's address and text model, and waits (call from a task). A
    // server that refuses the request as asked (a client error other than
    // 401 and 403) is asked once more with the chat's own limit.
    static KeyTest testApiKey(const std::string& key, const ChatProvider& provider);

    ChatProvider provider() const;

    // Main thread, while a question is typed: the network library is loaded
    // and the chat key of the provider of the moment asked of the keyring,
    // so the first send waits for neither.
    static void prepareToSend();

private:
    const std::optional<std::string> baseURL_;
};

}  // namespace quillo
