#pragma once
// The chat set-up's key field: a typed key is tested with one request to the
// provider and, when it works, stored in the keychain item "openAIApiKey".
// The chat learns of it only through the keychain.
#include <string>

#include "platform/core/reactive.hpp"
#include "quillo/llm/openai_api.hpp"
#include "quillo/onboarding/feature_setup_view_model.hpp"

namespace quillo {

class ChatGPTSetupViewModel : public FeatureSetupViewModel {
public:
    // The provider's secret keys begin with this.
    static constexpr const char* keyPrefix = "sk-";
    static constexpr const char* saveErrorText = "Error saving API key.";
    // A key is tested this long after the last edit.
    static constexpr double testDelaySeconds = 0.5;

    // baseURL: the provider's address (tests give a loopback one).
    explicit ChatGPTSetupViewModel(bool completed, std::string baseURL = OpenAIAPI::kDefaultBaseURL);

    platform::Published<std::string> apiKey{this, ""};
    platform::Published<std::string> errorText{this, ""};
    platform::Published<bool> isTesting{this, false};
    // Sent on the main queue after a key tested from an edit was saved, once
    // completed is true.
    platform::PassthroughSubject<> keySaved;

    // Tests the trimmed key and stores it (call off the main thread); every
    // change of a field is posted to the main queue. True when the key was
    // tested and saved.
    bool submit();
    // The key field changed: tests the key 0.5 s after the last edit, on the
    // current clock; an edit in that time replaces the pending test.
    void apiKeyDidChange();

    // The message to show for a failed test of `key`.
    static std::string testErrorText(const std::string& key, const std::string& message);

private:
    const std::string baseURL_;
};

}  // namespace quillo
