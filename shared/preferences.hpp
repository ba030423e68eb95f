#pragma once
// The Boolean preference flags. "isExtensionInstalled" lives in the suite the
// three programs share (the extension tells the application through it);
// every other flag lives in the program's own standard defaults. Each read
// asks the store again.
#include <functional>

#include "platform/core/reactive.hpp"
#include "platform/defaults/user_defaults.hpp"

namespace quillo {

class Preferences {
public:
    Preferences() = delete;

    static constexpr const char* didFinishOnboardingKey = "didFinishOnboardingV1_Test004";
    static constexpr const char* isAutocompleteEnabledKey = "isAutocompleteEnabled";
    static constexpr const char* isExtensionInstalledKey = "isExtensionInstalled";
    static constexpr const char* didCompleteWelcomeOnboardingStepKey = "didCompleteWelcomeOnboardingStep";
    static constexpr const char* didAutoEnableLaunchAtLoginOnceKey = "didAutoEnableLaunchAtLoginOnce";
    static constexpr const char* didAutoUpdaterJustRelaunchKey = "didAutoUpdaterJustRelaunch";
    // A developer's switch: the logs show message texts again.
    static constexpr const char* logMessageTextKey = "logMessageText";

    // Registers isAutocompleteEnabled = true in the standard defaults, then
    // isExtensionInstalled = false in the shared suite; in memory only.
    static void setDefaults();

    // The shared suite "X9QZ4RK2WT.com.tollwick.vrex.group", opened once.
    static platform::UserDefaults& sharedDefaults();

    static bool didFinishOnboarding();
    static void setDidFinishOnboarding(bool value);
    static bool isAutocompleteEnabled();
    static void setIsAutocompleteEnabled(bool value);
    // The current value at once, then every change on the main queue.
    static platform::AnyCancellable observeIsAutocompleteEnabled(std::function<void(bool)> handler);
    static bool isExtensionInstalled();
    static void setIsExtensionInstalled(bool value);
    static bool didCompleteWelcomeOnboardingStep();
    static void setDidCompleteWelcomeOnboardingStep(bool value);
    static bool didAutoEnableLaunchAtLoginOnce();
    static void setDidAutoEnableLaunchAtLoginOnce(bool value);
    static bool didAutoUpdaterJustRelaunch();
    static void setDidAutoUpdaterJustRelaunch(bool value);
    static bool logMessageText();
};

// "isExtensionInstalled" of any defaults object, and its observation: the
// current value at once, then every change on the main queue, also one made
// by another process.
bool isExtensionInstalled(const platform::UserDefaults& defaults);
platform::AnyCancellable observeIsExtensionInstalled(const platform::UserDefaults& defaults,
                                                     std::function<void(bool)> handler);

}  // namespace quillo
