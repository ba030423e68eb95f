#pragma once
// Quillo's settings and database as a user leaves them who finished the
// onboarding and turned completion on, where a quillo started beside real
// editors reads them (XDG_CONFIG_HOME and XDG_DATA_HOME set first).
#include "platform/core/bundle.hpp"
#include "quillo/chat_store/app_database.hpp"
#include "shared/preferences.hpp"

namespace testing_support {

inline void setUpCompletionSettings() {
    platform::MainBundle::setIdentifier("com.tollwick.vrex");
    quillo::AppDatabase::reopenShared();
    quillo::Preferences::setDefaults();
    quillo::Preferences::setIsAutocompleteEnabled(true);
    quillo::Preferences::setIsExtensionInstalled(true);
    quillo::Preferences::setDidCompleteWelcomeOnboardingStep(true);
    quillo::Preferences::setDidFinishOnboarding(true);
}

}  // namespace testing_support
