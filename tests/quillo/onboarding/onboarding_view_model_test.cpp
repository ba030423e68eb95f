#include "quillo/onboarding/onboarding_view_model.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "tests/quillo/onboarding/onboarding_fixture.hpp"
#include "tests/support/polling.hpp"

namespace quillo {
namespace {

using Step = OnboardingViewModel::OnboardingStep;

class OnboardingSteps : public OnboardingFixture {
protected:
    size_t countLogs(std::string_view message) const {
        auto messages = logs.messages();
        return std::count(messages.begin(), messages.end(), message);
    }
};

TEST_F(OnboardingSteps, eachStepMovesToItsSuccessor) {
    struct Case {
        Step from;
        bool trusted;
        Step::Case to;
    };
    const Case cases[] = {
        {Step::welcome, true, Step::autocompleteSetup},
        {Step::welcome, false, Step::permissions},
        {Step::permissions, false, Step::autocompleteSetup},
        {Step::autocompleteSetup, true, Step::onboardingComplete},
        {Step::onboardingComplete, true, Step::welcome},
        {Step::tutorial, true, Step::welcome},
        {Step::features({}), true, Step::tutorial},
    };
    for (const auto& c : cases) {
        platform::ax::setProcessTrusted(c.trusted);
        auto model = std::make_shared<OnboardingViewModel>();
        model->onboardingStep = c.from;
        model->advanceOnboardingStep();
        EXPECT_EQ(model->onboardingStep.get().value, c.to) << "from " << c.from.value << " trusted " << c.trusted;
    }
    EXPECT_EQ(countLogs("advanceOnboardingStep"), std::size(cases));
    EXPECT_EQ(Step::features({}), Step::featuresSetup) << "steps of one case are equal whatever their features";
}

TEST_F(OnboardingSteps, theWelcomeFlagDecidesTheFirstStepAndIsSetByGetStarted) {
    EXPECT_EQ(std::make_shared<OnboardingViewModel>()->onboardingStep.get(), Step::welcome);

    auto model = std::make_shared<OnboardingViewModel>();
    model->completeWelcomeStep();
    EXPECT_TRUE(Preferences::didCompleteWelcomeOnboardingStep());
    EXPECT_EQ(model->onboardingStep.get(), Step::welcome) << "the step moves one main-queue hop later";
    time.settle();
    EXPECT_EQ(model->onboardingStep.get(), Step::autocompleteSetup) << "trusted: no permission page";

    EXPECT_EQ(std::make_shared<OnboardingViewModel>()->onboardingStep.get(), Step::autocompleteSetup);
    platform::ax::setProcessTrusted(false);
    EXPECT_EQ(std::make_shared<OnboardingViewModel>()->onboardingStep.get(), Step::permissions);
}

TEST_F(OnboardingSteps, grantedTrustMovesThePermissionPageOnAfterATenthOfASecond) {
    platform::ax::setProcessTrusted(false);
    Preferences::setDidCompleteWelcomeOnboardingStep(true);
    auto model = std::make_shared<OnboardingViewModel>();
    ASSERT_EQ(model->onboardingStep.get(), Step::permissions);
    time.settle();
    model->subscribeToAXUpdates();
    model->subscribeToAXUpdates();  // one registration remains
    logs.clear();

    // Changes that leave the process untrusted change nothing.
    platform::ax::setProcessTrusted(true);
    platform::ax::setProcessTrusted(false);
    time.advance(platform::seconds(0.1));
    EXPECT_EQ(countLogs("subscribeToAXUpdates received AX notification"), 2u);
    EXPECT_EQ(countLogs("subscribeToAXUpdates readAXPermission returned false"), 2u);
    EXPECT_EQ(model->onboardingStep.get(), Step::permissions);
    EXPECT_TRUE(model->isWatchingAXUpdates());

    platform::ax::setProcessTrusted(true);
    time.advance(platform::seconds(0.05));
    EXPECT_EQ(model->onboardingStep.get(), Step::permissions);
    time.advance(platform::seconds(0.05));
    EXPECT_EQ(model->onboardingStep.get(), Step::autocompleteSetup);
    EXPECT_TRUE(model->isAXPermissionGranted.get());
    EXPECT_TRUE(logs.contains("subscribeToAXUpdates AX permission granted"));
    EXPECT_TRUE(logs.contains("subscribeToAXUpdates removed observer"));
    EXPECT_FALSE(model->isWatchingAXUpdates());
}

TEST_F(OnboardingSteps, trustGrantedOnAnotherStepOnlyEndsTheWatch) {
    platform::ax::setProcessTrusted(false);
    time.settle();
    auto model = std::make_shared<OnboardingViewModel>();
    model->subscribeToAXUpdates();
    model->onboardingStep = Step::onboardingComplete;
    platform::ax::setProcessTrusted(true);
    time.advance(platform::seconds(0.1));
    EXPECT_EQ(model->onboardingStep.get(), Step::onboardingComplete);
    EXPECT_FALSE(model->isWatchingAXUpdates());
}

TEST_F(OnboardingSteps, theSettingsButtonRereadsTheTrustAndKeepsTheStep) {
    platform::ax::setProcessTrusted(false);
    auto model = std::make_shared<OnboardingViewModel>();
    model->onboardingStep = Step::permissions;
    platform::ax::setProcessTrusted(true);
    model->openAccessibilitySettings();
    EXPECT_TRUE(model->isAXPermissionGranted.get());
    EXPECT_EQ(model->onboardingStep.get(), Step::permissions);
}

TEST_F(OnboardingSteps, theButtonTurnsTheSwitchOnAndTheGrantedTrustMovesThePageOn) {
    platform::ax::setProcessTrusted(false);
    time.settle();
    int requests = 0;
    // The desktop's switch, as the accessibility bus answers it.
    platform::ax::setTrustRequester([&] {
        ++requests;
        platform::ax::setProcessTrusted(true);
    });
    auto model = std::make_shared<OnboardingViewModel>();
    model->onboardingStep = Step::permissions;
    model->subscribeToAXUpdates();
    model->openAccessibilitySettings();
    ASSERT_TRUE(testing_support::eventually([&] { return platform::ax::isProcessTrusted(); }));
    time.settle();
    time.advance(platform::seconds(0.1));
    platform::ax::setTrustRequester(nullptr);
    EXPECT_EQ(requests, 1);
    EXPECT_TRUE(model->isAXPermissionGranted.get());
    EXPECT_EQ(model->onboardingStep.get(), Step::autocompleteSetup);
}

TEST_F(OnboardingSteps, theButtonNeverWaitsForTheAccessibilityBus) {
    platform::ax::setTrustRequester(nullptr);
    platform::ax::setProcessTrusted(false);
    time.settle();
    // A bus launcher that does not answer until it is let go (bounded, so a
    // button that waits fails the test instead of hanging it).
    std::promise<void> letGo;
    std::shared_future<void> answered = letGo.get_future().share();
    std::atomic<bool> requestEnded{false};
    platform::ax::setTrustRequester([answered, &requestEnded] {
        answered.wait_for(std::chrono::seconds(5));
        platform::ax::setProcessTrusted(true);
        requestEnded = true;
    });
    auto model = std::make_shared<OnboardingViewModel>();
    model->onboardingStep = Step::permissions;
    model->subscribeToAXUpdates();
    model->openAccessibilitySettings();
    EXPECT_FALSE(requestEnded) << "the main thread waited for the accessibility bus";
    EXPECT_EQ(model->onboardingStep.get(), Step::permissions);

    letGo.set_value();
    ASSERT_TRUE(testing_support::eventually([&] { return requestEnded.load(); }));
    platform::ax::setTrustRequester(nullptr);
    time.settle();
    time.advance(platform::seconds(0.1));
    EXPECT_EQ(model->onboardingStep.get(), Step::autocompleteSetup) << "the answer still moves the page on";
}

TEST_F(OnboardingSteps, theCompletionPageWaitsForTheFirstReleaseOfTheChatHotKey) {
    auto model = std::make_shared<OnboardingViewModel>();
    model->onboardingStep = Step::onboardingComplete;
    eventPublisher->chatWindowHotkeyUp.send(time.now());  // not armed yet
    model->onTutorialViewAppear();
    model->onTutorialViewAppear();  // one live subscription
    printed.clear();
    eventPublisher->chatWindowHotkeyUp.send(time.now());
    EXPECT_EQ(printed.lines(), (std::vector<std::string>{"Onboarding onTutorialViewAppear chatWindowHotkeyUp",
                                                         "Onboarding onTutorialViewAppear chatWindowHotkeyUp x"}));
    EXPECT_TRUE(Preferences::didFinishOnboarding());
    time.settle();
    EXPECT_EQ(model->onboardingStep.get(), Step::welcome);
    EXPECT_FALSE(model->isSubscribedToHotkey());

    printed.clear();
    eventPublisher->chatWindowHotkeyUp.send(time.now());
    EXPECT_TRUE(printed.lines().empty()) << "the wait ended with the first release";
}

TEST_F(OnboardingSteps, aFinishedOnboardingNeverAdvancesOnTheHotKey) {
    Preferences::setDidFinishOnboarding(true);
    std::weak_ptr<OnboardingViewModel> weak;
    {
        auto model = std::make_shared<OnboardingViewModel>();
        weak = model;
        model->onboardingStep = Step::onboardingComplete;
        model->onTutorialViewAppear();
        printed.clear();
        for (int i = 0; i < 2; ++i) eventPublisher->chatWindowHotkeyUp.send(time.now());
        time.settle();
        EXPECT_EQ(printed.lines(), std::vector<std::string>(2, "Onboarding onTutorialViewAppear chatWindowHotkeyUp"));
        EXPECT_EQ(model->onboardingStep.get(), Step::onboardingComplete);
    }
    EXPECT_FALSE(weak.expired()) << "the subscription keeps the model";
}

}  // namespace
}  // namespace quillo
