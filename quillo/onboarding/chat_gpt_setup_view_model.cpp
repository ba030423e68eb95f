#include "quillo/onboarding/chat_gpt_setup_view_model.hpp"

#include "platform/core/main_queue.hpp"
#include "quillo/llm/llm_networker.hpp"
#include "shared/keychain.hpp"

namespace quillo {

ChatGPTSetupViewModel::ChatGPTSetupViewModel(bool completed, std::string baseURL)
    : FeatureSetupViewModel(completed), baseURL_(std::move(baseURL)) {}

bool ChatGPTSetupViewModel::submit() {
    if (apiKey.get().empty()) return false;
    postToMain([this] {
        isTesting = true;
        errorText = "";
    });
    const std::string key = trimmedWhitespaceAndNewlines(apiKey.get());
    bool saved = false;
    if (auto failure = LLMNetworker::testApiKey(key, baseURL_)) {
        postToMain([this, key, message = *failure] { errorText = testErrorText(key, message); });
    } else if (Keychain::set(Keychain::openAIApiKeyKey, key)) {
        postToMain([this] { completed = true; });
        saved = true;
    } else {
        postToMain([this] { errorText = saveErrorText; });
    }
    postToMain([this] { isTesting = false; });
    return saved;
}

std::string ChatGPTSetupViewModel::testErrorText(const std::string& key, const std::string& message) {
    if (key.starts_with(keyPrefix)) return message;
    return std::string("Invalid API key. Enter the whole key including ") + keyPrefix + ".";
}

void ChatGPTSetupViewModel::apiKeyDidChange() {
    runAfterQuiet(testDelaySeconds, [this] {
        if (submit()) postToMain([this] { keySaved.send(); });
    });
}

}  // namespace quillo
