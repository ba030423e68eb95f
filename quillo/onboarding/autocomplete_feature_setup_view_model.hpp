#pragma once
// The completion set-up: a sign-in token from the provider's page is
// exchanged for the completion API key, which the account registration
// stores in the keychain. Also says whether a key is stored, whether the
// editor has loaded the extension and whether the editor ran when the model
// was made.
#include <string>

#include "platform/core/reactive.hpp"
#include "quillo/onboarding/feature_setup_view_model.hpp"
#include "quillo/shell/dependency_injector.hpp"
#include "quillo/xcode/running_xcode_app.hpp"

namespace quillo {

class AutocompleteFeatureSetupViewModel : public FeatureSetupViewModel {
public:
    static constexpr const char* errorPrefix = "There was a problem exchanging the Auth token for an API key: ";
    // A submission waits this long after the last change of the token.
    static constexpr double submitDelaySeconds = 0.1;

    // Made on the main thread.
    AutocompleteFeatureSetupViewModel();
    ~AutocompleteFeatureSetupViewModel() override;

    platform::Published<std::string> authToken{this, ""};
    platform::Published<std::string> errorText{this, ""};
    platform::Published<bool> isTesting{this, false};
    platform::Published<bool> haveApiKey{this, false};
    platform::Published<bool> isSourceEditorExtensionEnabled{this, false};
    platform::Published<bool> isXcodeRunning{this, false};
    // Kate: installed; reading the folder with Quillo's External Tool; able
    // to join the accessibility bus (the display announces it).
    platform::Published<bool> isKateInstalled{this, false};
    platform::Published<bool> kateReadsQuilloTool{this, false};
    platform::Published<bool> isAccessibilityBusAnnounced{this, false};
    // Set when turning Kate's tools folder on failed.
    platform::Published<std::string> kateToolError{this, ""};

    // Exchanges the trimmed token (call off the main thread); every change
    // of a field is posted to the main queue. False for an empty token or a
    // failed exchange.
    bool submit();
    // Posts completed = true to the main queue.
    void markComplete();
    // The user agreed: Kate's built-in tools are copied into its tools
    // folder and Kate is set to read it (kate_tools.hpp), on a task; the
    // outcome is posted to the main queue.
    void letKateReadQuilloTool();

    // The token field changed: submits 0.1 s after the last change, on the
    // current clock; a change in that time replaces the pending submission.
    void authTokenDidChange();

private:
    void readKateState();
    // Asks the keyring, on its own thread, whether a key is stored.
    void readHaveApiKey();

    Injected<RunningXcodeApp> runningXcodeApp_;
    platform::AnyCancellable observer_;
    platform::AnyCancellable keptKeyChanged_;
    // Whether the model still exists, for the keyring's answer (main thread).
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool made_ = false;
};

}  // namespace quillo
