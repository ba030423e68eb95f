// A keyring that does not answer: the daemon of a keyring of the test's own
// is stopped. The completion set-up is made on the main thread without
// waiting for it, and learns of the stored key once it answers.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "platform/keychain/keychain.hpp"
#include "quillo/onboarding/autocomplete_feature_setup_view_model.hpp"
#include "tests/quillo/onboarding/onboarding_fixture.hpp"
#include "tests/support/polling.hpp"
#include "tests/support/private_keyring.hpp"

namespace quillo {
namespace {

TEST(CompletionSetupWithALateKeyring, isMadeWithoutWaitingAndLearnsOfTheKeyWhenItAnswers) {
    testing_support::PrivateKeyring keyring;
    if (!keyring.ready()) GTEST_SKIP() << "no private keyring could be started here";
    platform::ManualTime time;
    DependencyInjector::registerService(std::make_shared<EventPublisher>());
    DependencyInjector::registerService(std::make_shared<RunningXcodeApp>());
    ASSERT_EQ(platform::keychain::add({Keychain::codeiumApiKeyKey, std::string(Keychain::accessGroup)}, "stored"),
              platform::keychain::errSecSuccess);
    ASSERT_EQ(::kill(keyring.daemon(), SIGSTOP), 0);
    // Lets the keyring go a while later: a model that waits for it is made
    // only after that.
    std::atomic<bool> letGo = false;
    std::jthread later([&](std::stop_token stop) {
        testing_support::eventually([&] { return stop.stop_requested(); }, std::chrono::seconds(5));
        letGo = true;
        ::kill(keyring.daemon(), SIGCONT);
    });
    auto model = std::make_shared<AutocompleteFeatureSetupViewModel>();
    EXPECT_FALSE(letGo) << "the model waited for the keyring";
    EXPECT_FALSE(model->haveApiKey.get());
    later.request_stop();
    later.join();
    EXPECT_TRUE(time.runUntil([&] { return model->haveApiKey.get(); }));
}

}  // namespace
}  // namespace quillo
