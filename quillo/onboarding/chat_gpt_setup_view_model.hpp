#pragma once
// The chat set-up's provider and key fields: a typed key is tested with one
// request to the address given, with its text model, and, when it works,
// stored in the Secret Service item of that address, with the address and
// models kept in the defaults. The chat learns of the key only through the
// keychain.
#include <optional>
#include <string>
#include <vector>

#include "platform/core/reactive.hpp"
#include "quillo/llm/chat_provider.hpp"
#include "quillo/onboarding/feature_setup_view_model.hpp"

namespace quillo {

class ChatGPTSetupViewModel : public FeatureSetupViewModel {
public:
    // The provider's secret keys begin with this.
    static constexpr const char* keyPrefix = "sk-";
    static constexpr const char* saveErrorText = "Error saving API key.";
    // Follows the reason when the server could not be reached to test a key.
    static constexpr const char* untestedText = "The key was saved without a test.";
    // A key is tested this long after the last edit.
    static constexpr double testDelaySeconds = 0.5;

    // The fields start from the provider of the moment; baseURL, when given,
    // replaces its address.
    explicit ChatGPTSetupViewModel(bool completed, std::optional<std::string> baseURL = std::nullopt);

    platform::Published<std::string> baseURL{this, ""};
    platform::Published<std::string> model{this, ""};
    platform::Published<std::string> visionModel{this, ""};
    platform::Published<std::string> apiKey{this, ""};
    platform::Published<std::string> errorText{this, ""};
    platform::Published<bool> isTesting{this, false};
    // The models the server lists; empty when it lists none (the model
    // fields are then free text).
    platform::Published<std::vector<std::string>> availableModels{this, {}};
    // Sent on the main queue after a key tested from an edit was saved, once
    // completed is true.
    platform::PassthroughSubject<> keySaved;

    // Tests the trimmed key and stores it with the provider (call off the
    // main thread); every change of a field is posted to the main queue. True
    // when the key was tested (or the server could not be reached) and
    // saved. With no key typed, a server other than the cloud one is tested
    // with the key stored for it, or none, and only the provider is stored.
    bool submit();
    // The key field changed: tests the key 0.5 s after the last edit, on the
    // current clock; an edit in that time replaces the pending test.
    void apiKeyDidChange();
    // The address or a model changed: 0.5 s after the last edit, asks the
    // server for its models and tests as submit() does.
    void providerDidChange();
    // Asks the server for its models (call off the main thread).
    void loadModels();

    // The provider the fields describe.
    ChatProvider provider() const;

    // The message to show for a failed test of `key` at `provider`: the
    // cloud provider's keys have a known form, which is hinted at.
    static std::string testErrorText(const ChatProvider& provider, const std::string& key, const std::string& message);
};

}  // namespace quillo
