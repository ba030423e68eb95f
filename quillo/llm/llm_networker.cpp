#include "quillo/llm/llm_networker.hpp"

#include "platform/core/logger.hpp"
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

LLMNetworker::LLMNetworker() { forgetKeysStoredAgain(); }

LLMNetworker::LLMNetworker(std::string baseURL) : baseURL_(std::move(baseURL)) { forgetKeysStoredAgain(); }

void LLMNetworker::forgetKeysStoredAgain() {
    // A key stored again in this process replaces the cached one.
    keyStored_ = Keychain::setKeyEvent().sink([this](const std::string& item) {
        std::lock_guard lock(mutex_);
        if (key_ && key_->first == item) key_.reset();
    });
}

ChatProvider LLMNetworker::provider() const {
    ChatProvider provider = ChatProvider::current();
    if (baseURL_) provider.baseURL = ChatProvider::normalizedBaseURL(*baseURL_);
    return provider;
}

std::shared_ptr<LLMCompletion> LLMNetworker::createStreamingCompletion(platform::Uuid threadId,
                                                                      std::vector<OpenAIAPI::MessageRequest> messages,
                                                                      bool hasImage) {
    const ChatProvider chat = provider();
    const std::string item = chat.keyItem();
    std::optional<std::string> key;
    {
        std::lock_guard lock(mutex_);
        if (!key_ || key_->first != item) {
            key_.reset();
            if (auto stored = Keychain::get(item)) key_.emplace(item, *stored);
        }
        if (key_) key = key_->second;
    }
    if (!key && chat.needsStoredKey()) return nullptr;
    platform::printLine("LLMNetworker mode=production");
    OpenAIAPI api(key.value_or(""), std::nullopt, chat.baseURL);
    OpenAIAPI::ChatCompletionRequest request(std::move(messages), hasImage ? chat.visionModel : chat.model, kMaxTokens,
                                             kTemperature);
    return std::make_shared<LLMCompletion>(threadId, api.streamingChatCompletion(request));
}

LLMNetworker::KeyTest LLMNetworker::testApiKey(const std::string& key, const ChatProvider& provider) {
    platform::printLine("LLMNetworker testApiKey");
    using Part = OpenAIAPI::ContentPart;
    using Outcome = KeyTest::Outcome;
    OpenAIAPI::ChatCompletionRequest request(
        {{OpenAIAPI::MessageRequest::Role::user, {Part{Part::ContentType::text, "test", std::nullopt}}}},
        provider.model, kMaxTokens, kTemperature);
    const std::string unreadable =
        provider.host() + " did not answer as a chat server does. Check the address and the model.";
    try {
        OpenAIAPI(key, std::nullopt, provider.baseURL).sendChatCompletion(request);
        return {Outcome::works, {}};
    } catch (const OpenAIAPI::Errors& failure) {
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
        return {Outcome::unreachable, "Could not reach " + provider.host() + ". Check your connection."};
    } catch (const std::exception& failure) {
        platform::printLine("LLMNetworker unknown error: %s", describe(failure));
        return {Outcome::refused, unreadable};
    }
}

}  // namespace quillo
