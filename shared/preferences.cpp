#include "shared/preferences.hpp"

#include "shared/config.hpp"

namespace quillo {

namespace {
platform::UserDefaults& standard() { return platform::UserDefaults::standard(); }
}  // namespace

void Preferences::setDefaults() {
    standard().registerDefaults({{isAutocompleteEnabledKey, true}});
    sharedDefaults().registerDefaults({{isExtensionInstalledKey, false}});
}

platform::UserDefaults& Preferences::sharedDefaults() {
    // Never destroyed: threads still running at exit may read the flag.
    static auto* defaults = new platform::UserDefaults(std::string(Config::Constants::appGroup));
    return *defaults;
}

bool Preferences::didFinishOnboarding() { return standard().boolForKey(didFinishOnboardingKey); }
void Preferences::setDidFinishOnboarding(bool value) { standard().set(didFinishOnboardingKey, value); }

bool Preferences::isAutocompleteEnabled() { return standard().boolForKey(isAutocompleteEnabledKey); }
void Preferences::setIsAutocompleteEnabled(bool value) { standard().set(isAutocompleteEnabledKey, value); }
platform::AnyCancellable Preferences::observeIsAutocompleteEnabled(std::function<void(bool)> handler) {
    return standard().observeBool(isAutocompleteEnabledKey, std::move(handler));
}

bool Preferences::isExtensionInstalled() { return quillo::isExtensionInstalled(sharedDefaults()); }
void Preferences::setIsExtensionInstalled(bool value) { sharedDefaults().set(isExtensionInstalledKey, value); }

bool Preferences::didCompleteWelcomeOnboardingStep() {
    return standard().boolForKey(didCompleteWelcomeOnboardingStepKey);
}
void Preferences::setDidCompleteWelcomeOnboardingStep(bool value) {
    standard().set(didCompleteWelcomeOnboardingStepKey, value);
}

bool Preferences::didAutoEnableLaunchAtLoginOnce() { return standard().boolForKey(didAutoEnableLaunchAtLoginOnceKey); }
void Preferences::setDidAutoEnableLaunchAtLoginOnce(bool value) {
    standard().set(didAutoEnableLaunchAtLoginOnceKey, value);
}

bool Preferences::didAutoUpdaterJustRelaunch() { return standard().boolForKey(didAutoUpdaterJustRelaunchKey); }
void Preferences::setDidAutoUpdaterJustRelaunch(bool value) { standard().set(didAutoUpdaterJustRelaunchKey, value); }
bool Preferences::logMessageText() { return standard().boolForKey(logMessageTextKey); }

bool isExtensionInstalled(const platform::UserDefaults& defaults) {
    return defaults.boolForKey(Preferences::isExtensionInstalledKey);
}

platform::AnyCancellable observeIsExtensionInstalled(const platform::UserDefaults& defaults,
                                                     std::function<void(bool)> handler) {
    return defaults.observeBool(Preferences::isExtensionInstalledKey, std::move(handler));
}

}  // namespace quillo
