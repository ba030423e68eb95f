#pragma once
// The chat set-up's provider and key fields: a typed key is tested with one
// request to the address given, with its text model, and, when it works,
// stored in the Secret Service item of that address, with the address and
// models kept in the defaults. The chat learns of the key only through the
// keychain, and of the provider through ChatProvider::store.
//
// A typed key belongs to the address it was typed for: an edit of the
// address empties the key field, and nothing is sent anywhere until the
// fields have been still for half a second and the address is a whole one.
// Each check works on the fields as they were at the last edit.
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
    static constexpr const char* noKeyringText =
        "No keyring is available: install or start your desktop's keyring and try again.";
    // Follows the reason when the server could not be reached to test a
    // key typed in the field.
    static constexpr const char* untestedText = "The key was saved without a test.";
    // A key holds no line break or other control character; one pasted with
    // the text around it is neither sent nor stored.
    static constexpr const char* keyNotOneLineText =
        "The key holds a line break or another control character. Paste the key alone.";
    // A key is tested this long after the last edit.
    static constexpr double testDelaySeconds = 0.5;

    // The fields start from the provider of the moment; baseURL, when given,
    // replaces its address.
    explicit ChatGPTSetupViewModel(bool completed, std::optional<std::string> baseURL = std::nullopt);

    platform::Published<std::string> baseURL{this, ""};
    platform::Published<std::string> model{this, ""};
    // Follows the text model until the user sets it.
    platform::Published<std::string> visionModel{this, ""};
    platform::Published<std::string> apiKey{this, ""};
    platform::Published<std::string> errorText{this, ""};
    platform::Published<bool> isTesting{this, false};
    // Whether the keyring holds a key for the address; nothing while that is
    // not known (the address changed, or the keyring did not answer).
    platform::Published<std::optional<bool>> hasStoredKey{this, std::nullopt};
    // The models the server lists; empty when it lists none (the model
    // fields are then free text).
    platform::Published<std::vector<std::string>> availableModels{this, {}};
    // Sent on the main queue after a key tested from an edit was saved, once
    // completed is true.
    platform::PassthroughSubject<> keySaved;
    // Sent on the main thread when the address or the key was edited: what
    // an earlier check found (its error, a saved key) no longer holds.
    platform::PassthroughSubject<> resultOutdated;

    // Tests the fields as they are (the trimmed key, or the key stored for
    // the address) and stores them (call off the main thread); every change
    // of a field is posted to the main queue. True when the key was tested
    // (or, typed, could not be tested for want of the server) and saved.
    // With no key typed, a server other than the cloud one is tested with
    // the key stored for it, or none, and only the provider is stored.
    bool submit();

    // The edits of the screen, on the main thread. Each replaces the check
    // pending and starts another half a second later, on the current clock:
    // it lists the server's models with the address's own key and tests.
    // The address changed: the key typed belongs to the old one and goes;
    // the models come from the new address (those stored for it, else the
    // first it lists) unless the user types one meanwhile.
    void baseURLDidChange();
    // The text model changed: the image model follows it unless set.
    void modelDidChange();
    void visionModelDidChange();
    // The key changed: the list is asked again with it.
    void apiKeyDidChange();
    // Learns whether the address of the moment has a stored key (main
    // thread, once the model is owned).
    void lookUpStoredKey();

    // What the server listed of its models.
    struct ModelList {
        std::vector<std::string> ids;
        // The server refused the key (401, 403): its words, else ours.
        std::optional<std::string> refusal;
        // The list went on past the size a reply is read to.
        bool tooLong = false;
    };
    // Shown when a list too long to read leaves no model to test.
    static constexpr const char* modelListTooLongText =
        "The server's list of models is longer than 1 MB, so it was not read. Type the name of the model to use.";
    // Asks the server for its models with the key (call off the main
    // thread); no ids when it lists none or refused.
    static ModelList listModels(const ChatProvider& provider, const std::string& key);

    // The provider the fields describe.
    ChatProvider provider() const;

    // The message to show for a failed test of `key` at `provider`: the
    // cloud provider's keys have a known form, which is hinted at.
    static std::string testErrorText(const ChatProvider& provider, const std::string& key, const std::string& message);

private:
    // The fields at the last edit, for the check that follows it.
    struct Fields {
        ChatProvider provider;
        // Nothing when the field is empty.
        std::optional<std::string> typedKey;
        // The models shown come from the address (it changed, and the user
        // has not chosen a model since).
        bool modelsFromAddress;
        bool visionModelChosen;
        uint64_t edit;
    };
    Fields fields() const;
    // Main thread: an edit of the address or key.
    void outdateResult();
    void checkAfterQuiet();
    // Off the main thread: lists the models and tests.
    void check(Fields fields);
    // Tests the provider with the typed key, else the stored one, and stores
    // them when it works.
    bool submit(const ChatProvider& chat, const std::optional<std::string>& typedKey,
                const std::optional<std::string>& storedKey);

    // Main thread only.
    bool visionModelChosen_ = false;
    bool modelsFromAddress_ = false;
    uint64_t edit_ = 0;
};

}  // namespace quillo
