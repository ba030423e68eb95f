#include "quillo/onboarding/onboarding_view_model.hpp"

#include "platform/core/main_queue.hpp"
#include "shared/log_categories.hpp"
#include "shared/preferences.hpp"

namespace quillo {

OnboardingViewModel::OnboardingViewModel() {
    if (Preferences::didCompleteWelcomeOnboardingStep()) advanceOnboardingStep();
}

void OnboardingViewModel::completeWelcomeStep() {
    Preferences::setDidCompleteWelcomeOnboardingStep(true);
    platform::MainQueue::async([this] { advanceOnboardingStep(); });
}

void OnboardingViewModel::advanceOnboardingStep() {
    log::onboarding().info("advanceOnboardingStep");
    onboardingStep = onboardingStep.get() == OnboardingStep::welcome ? OnboardingStep::onboardingComplete
                                                                     : OnboardingStep::welcome;
}

void OnboardingViewModel::onTutorialViewAppear() {
    hotkeyCancellable_ = eventPublisher_->chatWindowHotkeyUp.sink([] { Preferences::setDidFinishOnboarding(true); });
}

}  // namespace quillo
