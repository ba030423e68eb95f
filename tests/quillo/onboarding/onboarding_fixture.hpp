#pragma once
// Services and clean state for the onboarding and set-up models: the manual
// clock, the event bus, the editor tracker, cleared preference flags and no
// stored completion key.
#include <gtest/gtest.h>

#include <memory>

#include "platform/ax/ax.hpp"
#include "platform/core/logger.hpp"
#include "platform/core/manual_time.hpp"
#include "platform/core/task.hpp"
#include "platform/defaults/user_defaults.hpp"
#include "platform/keychain/keychain.hpp"
#include "quillo/shell/dependency_injector.hpp"
#include "quillo/shell/event_publisher.hpp"
#include "quillo/xcode/running_xcode_app.hpp"
#include "quillo/llm/chat_provider.hpp"
#include "shared/keychain.hpp"
#include "shared/preferences.hpp"

namespace quillo {

class OnboardingFixture : public ::testing::Test {
protected:
    OnboardingFixture() {
        auto& defaults = platform::UserDefaults::standard();
        for (const char* key : {Preferences::didCompleteWelcomeOnboardingStepKey, Preferences::didFinishOnboardingKey}) {
            defaults.removeObject(key);
        }
        Preferences::setIsExtensionInstalled(false);
        removeKey(Keychain::codeiumApiKeyKey);
        removeKey(Keychain::openAIApiKeyKey);
        forgetChatProvider();
        DependencyInjector::registerService(eventPublisher);
        DependencyInjector::registerService(runningXcodeApp);
    }
    ~OnboardingFixture() override {
        platform::ax::setProcessTrusted(true);
        time.settle();
        removeKey(Keychain::codeiumApiKeyKey);
        removeKey(Keychain::openAIApiKeyKey);
        forgetChatProvider();
    }

    // A set-up that saved a key keeps its provider in the defaults.
    static void forgetChatProvider() {
        for (const char* key : {ChatProvider::baseURLKey, ChatProvider::modelKey, ChatProvider::visionModelKey}) {
            platform::UserDefaults::standard().removeObject(key);
        }
    }

    static void removeKey(const std::string& item) {
        Keychain::remove(item);
        platform::keychain::remove({item, std::nullopt});
    }

    // Runs the set-up model's submit() off the main thread, as its screen
    // does, then lets the main queue apply what it posted.
    template <class Model>
    bool submitted(Model& model) {
        bool result = platform::Task<bool>::run([&] { return model.submit(); }).value();
        time.settle();
        return result;
    }

    platform::ManualTime time;
    platform::PrintCapture printed;
    platform::LogCapture logs;
    std::shared_ptr<EventPublisher> eventPublisher = std::make_shared<EventPublisher>();
    std::shared_ptr<RunningXcodeApp> runningXcodeApp = std::make_shared<RunningXcodeApp>();
};

}  // namespace quillo
