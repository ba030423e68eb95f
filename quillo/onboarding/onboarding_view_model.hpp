#pragma once
// quillo/onboarding: the Home window's pages and the set-up windows for the
// chat and for completion.
//
// The Home window's onboarding: the step it shows, the moves between steps,
// the watch for the accessibility trust and the wait for the first use of the
// chat hot key. Made with std::make_shared on the main thread; the trust
// watch and the hot-key wait keep the model alive while they are on.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/core/reactive.hpp"
#include "platform/ui/display_session.hpp"
#include "quillo/onboarding/autocomplete_feature_setup_view_model.hpp"
#include "quillo/onboarding/chat_gpt_setup_view_model.hpp"
#include "quillo/shell/dependency_injector.hpp"
#include "quillo/shell/event_publisher.hpp"

namespace quillo {

// A feature's set-up as the features list shows it.
template <class State>
concept FeatureSetupState = requires(const State& state) {
    { state.title } -> std::convertible_to<std::string>;
    { state.description } -> std::convertible_to<std::string>;
    { state.howto } -> std::convertible_to<std::string>;
    { state.errorText } -> std::convertible_to<std::string>;
    { std::shared_ptr<FeatureSetupViewModel>(state.viewModel) };
};

struct AutocompleteFeatureSetupState {
    std::string title, description, howto, errorText;
    std::shared_ptr<AutocompleteFeatureSetupViewModel> viewModel;
};

struct ChatGPTFeatureSetupState {
    std::string title, description, howto;
    std::shared_ptr<ChatGPTSetupViewModel> viewModel;
    std::string errorText;
};

static_assert(FeatureSetupState<AutocompleteFeatureSetupState> && FeatureSetupState<ChatGPTFeatureSetupState>);

class OnboardingViewModel : public platform::ObservableObject,
                            public std::enable_shared_from_this<OnboardingViewModel> {
public:
    // A feature the features list offers, with its set-up state.
    struct FeaturesSetupFeature {
        std::variant<ChatGPTFeatureSetupState, AutocompleteFeatureSetupState> state;

        static FeaturesSetupFeature chatgpt(ChatGPTFeatureSetupState s) { return {std::move(s)}; }
        static FeaturesSetupFeature autocomplete(AutocompleteFeatureSetupState s) { return {std::move(s)}; }

        // The title of its state.
        const std::string& id() const { return title(); }
        const std::string& title() const;
        const std::string& description() const;
        const std::string& howto() const;
        std::shared_ptr<FeatureSetupViewModel> viewModel() const;
    };

    // The page the Home window shows. Steps of one case are equal whatever
    // their features.
    struct OnboardingStep {
        enum Case { welcome, permissions, autocompleteSetup, onboardingComplete, tutorial, featuresSetup };

        OnboardingStep(Case c) : value(c) {}
        static OnboardingStep features(std::vector<FeaturesSetupFeature> features) {
            OnboardingStep step(featuresSetup);
            step.featuresToSetUp = std::move(features);
            return step;
        }

        Case value;
        std::vector<FeaturesSetupFeature> featuresToSetUp;  // featuresSetup only

        bool operator==(const OnboardingStep& other) const { return value == other.value; }
        bool operator==(Case c) const { return value == c; }
    };

    // Advances at once when the welcome step was completed before.
    OnboardingViewModel();

    platform::Published<OnboardingStep> onboardingStep{this, OnboardingStep::welcome};
    platform::Published<bool> isAXPermissionGranted{this, false};
    // Run by the completion page's "Finish".
    std::function<void()> onFinish;
    // Under Wayland, global keys do not see native windows: the tutorial
    // page tells how to bind a key to the chat command instead.
    bool bindsChatKeyByCommand = platform::ui::isWaylandSession();

    void advanceOnboardingStep();
    // "Get started".
    void completeWelcomeStep();
    // The completion set-up is done.
    void advanceOnboardingStepOnMain();
    // The permission page came on screen: a change of the trust moves the
    // step on once it is granted.
    void subscribeToAXUpdates();
    bool readAXPermission();
    // The permission page's button: asks the desktop for trust (turns its
    // assistive technologies switch on) and reads the trust afresh.
    void openAccessibilitySettings();
    // The completion or tutorial page came on screen: the first release of
    // the chat hot key ends the onboarding.
    void onTutorialViewAppear();

    bool isWatchingAXUpdates() const { return observer_.has_value(); }
    bool isSubscribedToHotkey() const { return hotkeyCancellable_.has_value(); }

private:
    void recheckAXPermission();
    // Runs advanceOnboardingStep() on the main queue while the model exists.
    void advanceLater();

    Injected<EventPublisher> eventPublisher_;
    std::optional<platform::AnyCancellable> hotkeyCancellable_;
    std::optional<platform::AnyCancellable> observer_;
};

}  // namespace quillo
