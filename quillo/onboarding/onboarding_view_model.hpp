#pragma once
// The Home window's model in the short form the start-up needs: the step the
// window shows, the welcome step's completion, and the finishing hook the
// Home window's owner sets. It listens for the chat hot key only once the
// completion page appears.
#include <functional>

#include "platform/core/reactive.hpp"
#include "quillo/shell/dependency_injector.hpp"
#include "quillo/shell/event_publisher.hpp"

namespace quillo {

class OnboardingViewModel : public platform::ObservableObject {
public:
    enum class OnboardingStep { welcome, onboardingComplete };

    OnboardingViewModel();

    platform::Published<OnboardingStep> onboardingStep{this, OnboardingStep::welcome};
    std::function<void()> onFinish;

    // "Get started": remembers the welcome step as done and moves on, on the
    // main queue.
    void completeWelcomeStep();
    void advanceOnboardingStep();
    // The completion page came on screen: from now on a release of the chat
    // hot key marks the onboarding finished.
    void onTutorialViewAppear();

    bool isSubscribedToHotkey() const { return hotkeyCancellable_.has_value(); }

private:
    Injected<EventPublisher> eventPublisher_;
    std::optional<platform::AnyCancellable> hotkeyCancellable_;
};

}  // namespace quillo
