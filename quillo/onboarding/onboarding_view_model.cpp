#include "quillo/onboarding/onboarding_view_model.hpp"

#include "platform/ax/ax.hpp"
#include "platform/core/logger.hpp"
#include "platform/core/main_queue.hpp"
#include "platform/core/task.hpp"
#include "shared/log_categories.hpp"
#include "shared/preferences.hpp"

namespace quillo {

namespace {

// A change of the trust is re-checked this long after it arrives.
constexpr double kAXRecheckDelaySeconds = 0.1;

}  // namespace

const std::string& OnboardingViewModel::FeaturesSetupFeature::title() const {
    return std::visit([](const auto& s) -> const std::string& { return s.title; }, state);
}

const std::string& OnboardingViewModel::FeaturesSetupFeature::description() const {
    return std::visit([](const auto& s) -> const std::string& { return s.description; }, state);
}

const std::string& OnboardingViewModel::FeaturesSetupFeature::howto() const {
    return std::visit([](const auto& s) -> const std::string& { return s.howto; }, state);
}

std::shared_ptr<FeatureSetupViewModel> OnboardingViewModel::FeaturesSetupFeature::viewModel() const {
    return std::visit([](const auto& s) -> std::shared_ptr<FeatureSetupViewModel> { return s.viewModel; }, state);
}

OnboardingViewModel::OnboardingViewModel() {
    if (Preferences::didCompleteWelcomeOnboardingStep()) advanceOnboardingStep();
}

void OnboardingViewModel::advanceOnboardingStep() {
    log::onboarding().info("advanceOnboardingStep");
    switch (onboardingStep.get().value) {
        case OnboardingStep::welcome:
            onboardingStep = readAXPermission() ? OnboardingStep::autocompleteSetup : OnboardingStep::permissions;
            break;
        case OnboardingStep::permissions:
            onboardingStep = OnboardingStep::autocompleteSetup;
            break;
        case OnboardingStep::autocompleteSetup:
            onboardingStep = OnboardingStep::onboardingComplete;
            break;
        case OnboardingStep::onboardingComplete:
        case OnboardingStep::tutorial:
            onboardingStep = OnboardingStep::welcome;
            break;
        case OnboardingStep::featuresSetup:
            onboardingStep = OnboardingStep::tutorial;
            break;
    }
}

void OnboardingViewModel::advanceLater() {
    std::weak_ptr<OnboardingViewModel> weak = weak_from_this();
    platform::MainQueue::async([weak] {
        if (auto self = weak.lock()) self->advanceOnboardingStep();
    });
}

void OnboardingViewModel::completeWelcomeStep() {
    Preferences::setDidCompleteWelcomeOnboardingStep(true);
    advanceLater();
}

void OnboardingViewModel::advanceOnboardingStepOnMain() { advanceLater(); }

bool OnboardingViewModel::readAXPermission() {
    bool trusted = platform::ax::isProcessTrusted();
    isAXPermissionGranted = trusted;
    return trusted;
}

void OnboardingViewModel::subscribeToAXUpdates() {
    log::onboarding().info("subscribeToAXUpdates");
    observer_.reset();
    auto self = shared_from_this();
    observer_ = platform::ax::processTrustChanged().sink([self](const bool&) {
        platform::MainQueue::asyncAfter(platform::seconds(kAXRecheckDelaySeconds), [self] { self->recheckAXPermission(); });
    });
}

void OnboardingViewModel::recheckAXPermission() {
    log::onboarding().info("subscribeToAXUpdates received AX notification");
    if (!readAXPermission()) {
        log::onboarding().info("subscribeToAXUpdates readAXPermission returned false");
        return;
    }
    log::onboarding().info("subscribeToAXUpdates AX permission granted");
    if (onboardingStep.get() == OnboardingStep::permissions) advanceOnboardingStep();
    if (observer_) {
        observer_.reset();
        log::onboarding().info("subscribeToAXUpdates removed observer");
    }
}

void OnboardingViewModel::openAccessibilitySettings() {
    // Turning the switch on is a call over the session bus, which a busy or
    // hung bus launcher answers late: the page learns the outcome from the
    // trust-change signal, never by waiting.
    platform::Task<>::run([] { platform::ax::requestTrust(); });
    readAXPermission();
}

void OnboardingViewModel::onTutorialViewAppear() {
    platform::printLine("Onboarding onTutorialViewAppear");
    hotkeyCancellable_.reset();
    auto self = shared_from_this();
    hotkeyCancellable_ = eventPublisher_->chatWindowHotkeyUp.sink([self](platform::TimePoint) {
        platform::printLine("Onboarding onTutorialViewAppear chatWindowHotkeyUp");
        if (Preferences::didFinishOnboarding()) return;
        platform::printLine("Onboarding onTutorialViewAppear chatWindowHotkeyUp x");
        Preferences::setDidFinishOnboarding(true);
        self->advanceLater();
        self->hotkeyCancellable_.reset();
    });
}

}  // namespace quillo
