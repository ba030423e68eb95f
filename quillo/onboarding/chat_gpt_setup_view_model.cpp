#include "quillo/onboarding/chat_gpt_setup_view_model.hpp"

#include "platform/core/main_queue.hpp"
#include "quillo/llm/llm_networker.hpp"
#include "shared/keychain.hpp"

namespace quillo {

ChatGPTSetupViewModel::ChatGPTSetupViewModel(bool completed, std::optional<std::string> address)
    : FeatureSetupViewModel(completed) {
    const ChatProvider current = ChatProvider::current();
    baseURL = address ? ChatProvider::normalizedBaseURL(*address) : current.baseURL;
    model = current.model;
    visionModel = current.visionModel;
}

ChatProvider ChatGPTSetupViewModel::provider() const {
    ChatProvider provider;
    provider.baseURL = ChatProvider::normalizedBaseURL(baseURL.get());
    if (!model.get().empty()) provider.model = trimmedWhitespaceAndNewlines(model.get());
    if (!visionModel.get().empty()) provider.visionModel = trimmedWhitespaceAndNewlines(visionModel.get());
    return provider;
}

bool ChatGPTSetupViewModel::submit() {
    if (apiKey.get().empty()) return false;
    postToMain([this] {
        isTesting = true;
        errorText = "";
    });
    const std::string key = trimmedWhitespaceAndNewlines(apiKey.get());
    const ChatProvider chat = provider();
    bool saved = false;
    using Outcome = LLMNetworker::KeyTest::Outcome;
    const auto test = LLMNetworker::testApiKey(key, chat);
    if (test.outcome == Outcome::refused) {
        postToMain([this, chat, key, message = test.text] { errorText = testErrorText(chat, key, message); });
    } else if (Keychain::set(chat.keyItem(), key)) {
        ChatProvider::store(chat);
        // Offline, the key is kept untested so set-up can be finished.
        std::string untested = test.outcome == Outcome::unreachable ? test.text + " " + untestedText : "";
        postToMain([this, untested] {
            errorText = untested;
            completed = true;
        });
        saved = true;
    } else {
        postToMain([this] { errorText = saveErrorText; });
    }
    postToMain([this] { isTesting = false; });
    return saved;
}

std::string ChatGPTSetupViewModel::testErrorText(const ChatProvider& provider, const std::string& key,
                                                 const std::string& message) {
    if (!provider.isDefaultCloud() || key.starts_with(keyPrefix)) return message;
    return std::string("Invalid API key. Enter the whole key including ") + keyPrefix + ".";
}

void ChatGPTSetupViewModel::apiKeyDidChange() {
    runAfterQuiet(testDelaySeconds, [this] {
        if (submit()) postToMain([this] { keySaved.send(); });
    });
}

}  // namespace quillo
