#include "quillo/onboarding/chat_gpt_setup_view_model.hpp"

#include "platform/core/logger.hpp"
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
    const ChatProvider chat = provider();
    const bool typed = !apiKey.get().empty();
    if (!typed && chat.needsStoredKey()) return false;
    postToMain([this] {
        isTesting = true;
        errorText = "";
    });
    const std::string key = typed ? trimmedWhitespaceAndNewlines(apiKey.get()) : chat.storedKey().value_or("");
    bool saved = false;
    using Outcome = LLMNetworker::KeyTest::Outcome;
    const auto test = LLMNetworker::testApiKey(key, chat);
    if (test.outcome == Outcome::refused) {
        postToMain([this, chat, key, message = test.text] { errorText = testErrorText(chat, key, message); });
    } else if (!typed || Keychain::set(chat.keyItem(), key)) {
        ChatProvider::store(chat);
        // Offline, the key is kept untested so set-up can be finished.
        if (test.outcome == Outcome::unreachable) {
            postToMain([this, untested = test.text + " " + untestedText] { errorText = untested; });
        }
        postToMain([this] { completed = true; });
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

void ChatGPTSetupViewModel::providerDidChange() {
    runAfterQuiet(testDelaySeconds, [this] {
        loadModels();
        if (submit()) postToMain([this] { keySaved.send(); });
    });
}

void ChatGPTSetupViewModel::loadModels() {
    const ChatProvider chat = provider();
    const std::string typed = trimmedWhitespaceAndNewlines(apiKey.get());
    std::vector<std::string> models;
    try {
        models = OpenAIAPI(typed.empty() ? chat.storedKey().value_or("") : typed, std::nullopt, chat.baseURL).listModels();
    } catch (const std::exception& failure) {
        platform::printLine("ChatGPTSetupViewModel no model list: %{public}s", platform::errorDescription(failure));
    }
    postToMain([this, models = std::move(models)] { availableModels = models; });
}

void ChatGPTSetupViewModel::apiKeyDidChange() {
    runAfterQuiet(testDelaySeconds, [this] {
        if (submit()) postToMain([this] { keySaved.send(); });
    });
}

}  // namespace quillo
