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

LLMNetworker::LLMNetworker(std::string baseURL) : baseURL_(std::move(baseURL)) {
    // A key stored again in this process replaces the cached one.
    keyStored_ = Keychain::setKeyEvent().sink([this](const std::string& key) {
        if (key != Keychain::openAIApiKeyKey) return;
        std::lock_guard lock(mutex_);
        api_.reset();
    });
}

std::shared_ptr<LLMCompletion> LLMNetworker::createStreamingCompletion(platform::Uuid threadId,
                                                                      std::vector<OpenAIAPI::MessageRequest> messages,
                                                                      bool hasImage) {
    std::optional<OpenAIAPI> api;
    {
        std::lock_guard lock(mutex_);
        if (!api_) {
            if (auto key = Keychain::get(Keychain::openAIApiKeyKey)) api_.emplace(*key, std::nullopt, baseURL_);
        }
        api = api_;
    }
    if (!api) return nullptr;
    platform::printLine("LLMNetworker mode=production");
    OpenAIAPI::ChatCompletionRequest request(std::move(messages), hasImage ? kVisionModel : kTextModel, kMaxTokens,
                                             kTemperature);
    return std::make_shared<LLMCompletion>(threadId, api->streamingChatCompletion(request));
}

std::optional<std::string> LLMNetworker::testApiKey(const std::string& key, const std::string& baseURL) {
    platform::printLine("LLMNetworker testApiKey");
    using Part = OpenAIAPI::ContentPart;
    OpenAIAPI::ChatCompletionRequest request(
        {{OpenAIAPI::MessageRequest::Role::user, {Part{Part::ContentType::text, "test", std::nullopt}}}},
        kKeyTestModel, kMaxTokens, kTemperature);
    try {
        OpenAIAPI(key, std::nullopt, baseURL).sendChatCompletion(request);
        return std::nullopt;
    } catch (const OpenAIAPI::Errors& failure) {
        if (failure.which() == OpenAIAPI::Errors::Case::errorResponse) return failure.text();
        platform::printLine("LLMNetworker unknown error: " + describe(failure));
        return describe(failure);
    } catch (const std::exception& failure) {
        platform::printLine("LLMNetworker unknown error: " + describe(failure));
        return describe(failure);
    }
}

}  // namespace quillo
