#include "quillo/llm/llm_networker.hpp"

#include "platform/core/logger.hpp"
#include "platform/core/main_queue.hpp"
#include "platform/net/http.hpp"
#include "quillo/llm/llm_manager.hpp"
#include "shared/keychain.hpp"

namespace quillo {

namespace {

// The default textual description of a failure.
std::string describe(const std::exception& failure) {
    if (auto* errors = dynamic_cast<const OpenAIAPI::Errors*>(&failure)) return errors->caseDescription();
    return platform::errorDescription(failure);
}

}  // namespace

// g++ 12 reports a false maybe-uninitialized for copying the empty optional
// string into the published key; the value is a plain nullopt.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
AuthContext::AuthContext() = default;
#pragma GCC diagnostic pop

LLMNetworker::LLMNetworker() = default;

LLMNetworker::LLMNetworker(std::string baseURL) : baseURL_(std::move(baseURL)) {}

ChatProvider LLMNetworker::provider() const {
    ChatProvider provider = ChatProvider::current();
    if (baseURL_) provider.baseURL = ChatProvider::normalizedBaseURL(*baseURL_);
    return provider;
}

void LLMNetworker::prepareToSend() {
    platform::net::prepareForTransfers();
    // The item asked for, until the keyring answers (main thread).
    static std::string asking;
    const std::string item = ChatProvider::current().keyItem();
    if (item == asking || Keychain::kept(item)) return;
    asking = item;
    // The answer is kept, where the send finds it.
    Keychain::read(item, [item](const Keychain::Answer&) {
        if (asking == item) asking.clear();
    });
}

namespace {

using Status = StreamingCompletion::Status;

std::shared_ptr<StreamingCompletion> stream(const ChatProvider& chat, const std::optional<std::string>& key,
                                            OpenAIAPI::ChatCompletionRequest request) {
    platform::printLine("LLMNetworker mode=production");
    return OpenAIAPI(key.value_or(""), std::nullopt, chat.baseURL).streamingChatCompletion(std::move(request));
}

// The stream of a request whose key the keyring has not given yet: it is
// read off the main thread, and the request goes out once it is known (or
// the keyring kept quiet past its bound: then without a key, or not at all
// where a key is needed). Until then the stream is loading, and a stop ends
// it.
std::shared_ptr<StreamingCompletion> streamOnceKeyIsRead(const ChatProvider& chat,
                                                         OpenAIAPI::ChatCompletionRequest request) {
    auto shown = std::make_shared<StreamingCompletion>();
    struct Pending {
        std::mutex mutex;
        bool stopped = false;
        std::shared_ptr<StreamingCompletion> started;
        platform::CancellableSet forwarding;
    };
    auto pending = std::make_shared<Pending>();
    std::weak_ptr<StreamingCompletion> weak = shown;
    shown->abort = [pending, weak] {
        std::shared_ptr<StreamingCompletion> started;
        {
            std::lock_guard lock(pending->mutex);
            pending->stopped = true;
            started = pending->started;
        }
        if (started) {
            if (started->abort) started->abort();
            return;
        }
        platform::MainQueue::async([weak] {
            if (auto shown = weak.lock()) shown->status = Status::complete();
        });
    };
    Keychain::read(chat.keyItem(), [weak, pending, chat, request = std::move(request)](const Keychain::Answer& key) {
        auto shown = weak.lock();
        if (!shown) return;
        {
            std::lock_guard lock(pending->mutex);
            if (pending->stopped) return;
        }
        if (!key.value && chat.needsStoredKey()) {
            if (key.answered) ChatProvider::keyRefusedEvent().send();
            const std::string reason = key.answered ? LLMManager::kSendFailedText : Keychain::noAnswerText;
            shown->status = Status::error(std::make_exception_ptr(platform::Error("Keychain", 0, reason)));
            return;
        }
        auto started = stream(chat, key.value, request);
        bool stopped;
        {
            std::lock_guard lock(pending->mutex);
            stopped = pending->stopped;
            if (!stopped) pending->started = started;
        }
        if (stopped) {
            if (started->abort) started->abort();
            return;
        }
        started->text.sink([weak](const platform::SharedText& text) {
            if (auto shown = weak.lock()) shown->text = text;
        }).store(pending->forwarding);
        started->status.sink([weak](const Status& status) {
            if (auto shown = weak.lock()) shown->status = status;
        }).store(pending->forwarding);
    });
    return shown;
}

}  // namespace

std::shared_ptr<LLMCompletion> LLMNetworker::createStreamingCompletion(platform::Uuid threadId,
                                                                      std::vector<OpenAIAPI::MessageRequest> messages,
                                                                      bool hasImage) {
    const ChatProvider chat = provider();
    OpenAIAPI::ChatCompletionRequest request(std::move(messages), hasImage ? chat.visionModel : chat.model, kMaxTokens,
                                             kTemperature);
    // A key the keyring gave before is used at once; otherwise the main
    // thread does not wait for it.
    auto key = Keychain::kept(chat.keyItem());
    if (!key) return std::make_shared<LLMCompletion>(threadId, streamOnceKeyIsRead(chat, std::move(request)));
    if (!key->value && chat.needsStoredKey()) return nullptr;
    return std::make_shared<LLMCompletion>(threadId, stream(chat, key->value, std::move(request)));
}

namespace {

using KeyTest = LLMNetworker::KeyTest;

// One request of the key test, answered with at most `maxTokens`.
// `refusedAsAsked` tells a refusal of the request as it was put (a client
// error other than the key's own 401 and 403), which a larger limit may
// change.
KeyTest askForAnswer(const std::string& key, const ChatProvider& provider, int64_t maxTokens, bool& refusedAsAsked) {
    using Part = OpenAIAPI::ContentPart;
    using Outcome = KeyTest::Outcome;
    refusedAsAsked = false;
    OpenAIAPI::ChatCompletionRequest request(
        {{OpenAIAPI::MessageRequest::Role::user, {Part{Part::ContentType::text, "test", std::nullopt}}}},
        provider.model, maxTokens, LLMNetworker::kTemperature);
    const std::string unreadable =
        provider.host() + " did not answer as a chat server does. Check the address and the model.";
    try {
        OpenAIAPI(key, std::nullopt, provider.baseURL).sendChatCompletion(request);
        return {Outcome::works, {}};
    } catch (const OpenAIAPI::ChatCompletionError& refusal) {
        // A redirect elsewhere, which is not followed: said in words already.
        return {Outcome::refused, refusal.object().localizedDescription()};
    } catch (const OpenAIAPI::Errors& failure) {
        const long status = failure.statusCode();
        refusedAsAsked = status >= 400 && status < 500 && status != 401 && status != 403;
        if (failure.which() == OpenAIAPI::Errors::Case::errorResponse) return {Outcome::refused, failure.text()};
        // It may quote the reply, which may quote the question.
        platform::printLine("LLMNetworker unknown error: %s", describe(failure));
        return {Outcome::refused, unreadable};
    } catch (const platform::Error& failure) {
        platform::printLine("LLMNetworker unknown error: %{public}s", describe(failure));
        if (failure.domain() != "NSURLErrorDomain") return {Outcome::refused, unreadable};
        // An address that may not be used says why in words already.
        if (failure.code() == platform::net::URLError::insecureConnectionRefused) {
            return {Outcome::refused, failure.object().localizedDescription()};
        }
        // The server took the request and kept quiet: it is there, only slow.
        if (failure.code() == platform::net::URLError::timedOut) {
            return {Outcome::timedOut, provider.host() + LLMNetworker::kNoAnswerInTimeText};
        }
        return {Outcome::unreachable, "Could not reach " + provider.host() + ". Check your connection."};
    } catch (const std::exception& failure) {
        platform::printLine("LLMNetworker unknown error: %s", describe(failure));
        return {Outcome::refused, unreadable};
    }
}

}  // namespace

LLMNetworker::KeyTest LLMNetworker::testApiKey(const std::string& key, const ChatProvider& provider) {
    platform::printLine("LLMNetworker testApiKey");
    // The smallest answer proves the model answers, and a slow server gives
    // it soonest.
    bool refusedAsAsked = false;
    KeyTest test = askForAnswer(key, provider, kKeyTestTokens, refusedAsAsked);
    // A server may refuse so small a limit, which says nothing of the key.
    if (refusedAsAsked) test = askForAnswer(key, provider, kMaxTokens, refusedAsAsked);
    return test;
}

}  // namespace quillo
