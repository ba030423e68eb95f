#include "quillo/onboarding/autocomplete_feature_setup_view_model.hpp"

#include <exception>

#include "platform/core/error.hpp"
#include "platform/core/logger.hpp"
#include "platform/core/main_queue.hpp"
#include "platform/workspace/x11_session.hpp"
#include "quillo/xcode/kate_tools.hpp"
#include "service/account_registration.hpp"
#include "shared/keychain.hpp"
#include "shared/preferences.hpp"

namespace quillo {

AutocompleteFeatureSetupViewModel::AutocompleteFeatureSetupViewModel() : FeatureSetupViewModel(false) {
    readKateState();
    isSourceEditorExtensionEnabled = Preferences::isExtensionInstalled();
    readHaveApiKey();
    // A keyring that answered after its time comes back here.
    keptKeyChanged_ = Keychain::keptAnswerChangedEvent().sink([this](const std::string& item) {
        if (item == Keychain::codeiumApiKeyKey) readHaveApiKey();
    });
    auto xcode = runningXcodeApp_->runningApp();
    isXcodeRunning = xcode && !xcode->isTerminated();
    // The first call comes at once, in here, where nothing owns the model to
    // post for it yet; later ones come on the main queue and stop when the
    // model ends, which is on the main thread, so `this` is alive for them.
    observer_ = observeIsExtensionInstalled(Preferences::sharedDefaults(), [this](bool installed) {
        platform::printLine(std::string("Onboarding isSourceEditorExtensionEnabled UserDefaults observer newValue=Optional(") +
                            (installed ? "true" : "false") + ")");
        if (!made_) {
            isSourceEditorExtensionEnabled = installed;
            return;
        }
        postToMain([this, installed] { isSourceEditorExtensionEnabled = installed; });
    });
    made_ = true;
}

AutocompleteFeatureSetupViewModel::~AutocompleteFeatureSetupViewModel() {
    *alive_ = false;
    observer_.cancel();
    keptKeyChanged_.cancel();
}

void AutocompleteFeatureSetupViewModel::readHaveApiKey() {
    Keychain::read(Keychain::codeiumApiKeyKey, [this, alive = alive_](const Keychain::Answer& answer) {
        if (!*alive || !answer.value) return;
        haveApiKey = true;
        completed = completed.get() || isSourceEditorExtensionEnabled.get();
    });
}

bool AutocompleteFeatureSetupViewModel::submit() {
    if (authToken.get().empty()) return false;
    postToMain([this] { isTesting = true; });
    const std::string token = trimmedWhitespaceAndNewlines(authToken.get());
    std::optional<std::string> failure;
    try {
        registration::refreshApiKey(token);
    } catch (const platform::Error& e) {
        failure = e.object().localizedDescription();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    postToMain([this, failure] {
        if (failure) {
            errorText = errorPrefix + *failure;
        } else {
            haveApiKey = true;
        }
    });
    postToMain([this] {
        isTesting = false;
        if (haveApiKey.get()) errorText = "";
    });
    return !failure;
}

void AutocompleteFeatureSetupViewModel::readKateState() {
    isKateInstalled = kate_tools::kateIsInstalled();
    kateReadsQuilloTool = kate_tools::readsToolsFolder();
    isAccessibilityBusAnnounced = platform::workspace::rootWindowHasProperty("AT_SPI_BUS");
}

void AutocompleteFeatureSetupViewModel::letKateReadQuilloTool() {
    auto self = shared_from_this();
    platform::Task<>::run([this, self] {
        std::error_code error;
        const auto quillo = std::filesystem::read_symlink("/proc/self/exe", error);
        const bool done = !error && kate_tools::letKateReadToolsFolder(quillo);
        postToMain([this, done] {
            kateReadsQuilloTool = done;
            kateToolError = done ? "" : "Kate's built-in tools could not be copied, so Kate was left as it was.";
        });
    });
}

void AutocompleteFeatureSetupViewModel::markComplete() {
    postToMain([this] { completed = true; });
}

void AutocompleteFeatureSetupViewModel::authTokenDidChange() {
    runAfterQuiet(submitDelaySeconds, [this] { submit(); });
}

}  // namespace quillo
