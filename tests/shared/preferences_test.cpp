#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include <nlohmann/json.hpp>

#include "platform/core/manual_time.hpp"
#include "platform/process/process.hpp"
#include "shared/preferences.hpp"
#include "tests/support/scratch.hpp"

using namespace quillo;
using testing_support::builtPath;

namespace {

// The preference stores are made once per process, so the whole test
// program gets one private configuration folder.
class PrivateConfigHome : public ::testing::Environment {
public:
    void SetUp() override {
        dir_ = std::make_unique<testing_support::TempDir>();
        env_ = std::make_unique<testing_support::ScopedEnv>("XDG_CONFIG_HOME", dir_->path().string());
    }
    void TearDown() override {
        env_.reset();
        dir_.reset();
    }

private:
    std::unique_ptr<testing_support::TempDir> dir_;
    std::unique_ptr<testing_support::ScopedEnv> env_;
};

const auto* const kConfigHome = ::testing::AddGlobalTestEnvironment(new PrivateConfigHome);

class PreferencesTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (auto key : {Preferences::didFinishOnboardingKey, Preferences::isAutocompleteEnabledKey,
                         Preferences::didCompleteWelcomeOnboardingStepKey,
                         Preferences::didAutoEnableLaunchAtLoginOnceKey, Preferences::didAutoUpdaterJustRelaunchKey}) {
            platform::UserDefaults::standard().removeObject(key);
        }
        Preferences::sharedDefaults().removeObject(Preferences::isExtensionInstalledKey);
    }

    static nlohmann::json stored(const platform::UserDefaults& defaults) {
        defaults.flush();
        std::ifstream in(defaults.filePath());
        return nlohmann::json::parse(in, nullptr, false);
    }
};

TEST_F(PreferencesTest, RegisteredDefaultIsReadButNeverStored) {
    // Nothing is registered until setDefaults(): seen from a fresh run of
    // this program, since registrations stay in the process's memory.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(Preferences::isAutocompleteEnabled() ? 1 : 0), testing::ExitedWithCode(0), "");
    Preferences::setDefaults();
    EXPECT_TRUE(Preferences::isAutocompleteEnabled());
    EXPECT_FALSE(Preferences::isExtensionInstalled());
    EXPECT_FALSE(stored(platform::UserDefaults::standard()).contains(Preferences::isAutocompleteEnabledKey));
    EXPECT_FALSE(stored(Preferences::sharedDefaults()).contains(Preferences::isExtensionInstalledKey));

    Preferences::setIsAutocompleteEnabled(false);
    Preferences::setDefaults();  // the next launch registers again
    EXPECT_FALSE(Preferences::isAutocompleteEnabled());
    platform::UserDefaults::standard().removeObject(Preferences::isAutocompleteEnabledKey);
    EXPECT_TRUE(Preferences::isAutocompleteEnabled());
}

TEST_F(PreferencesTest, EachFlagUsesItsKeyInItsStore) {
    struct Flag {
        const char* key;
        bool shared;
        bool (*get)();
        void (*set)(bool);
    };
    const std::vector<Flag> flags = {
        {"didFinishOnboardingV1_Test004", false, Preferences::didFinishOnboarding, Preferences::setDidFinishOnboarding},
        {"isAutocompleteEnabled", false, Preferences::isAutocompleteEnabled, Preferences::setIsAutocompleteEnabled},
        {"isExtensionInstalled", true, Preferences::isExtensionInstalled, Preferences::setIsExtensionInstalled},
        {"didCompleteWelcomeOnboardingStep", false, Preferences::didCompleteWelcomeOnboardingStep,
         Preferences::setDidCompleteWelcomeOnboardingStep},
        {"didAutoEnableLaunchAtLoginOnce", false, Preferences::didAutoEnableLaunchAtLoginOnce,
         Preferences::setDidAutoEnableLaunchAtLoginOnce},
        {"didAutoUpdaterJustRelaunch", false, Preferences::didAutoUpdaterJustRelaunch,
         Preferences::setDidAutoUpdaterJustRelaunch},
    };
    for (const auto& flag : flags) {
        SCOPED_TRACE(flag.key);
        auto& store = flag.shared ? Preferences::sharedDefaults() : platform::UserDefaults::standard();
        auto& other = flag.shared ? platform::UserDefaults::standard() : Preferences::sharedDefaults();
        flag.set(true);
        EXPECT_TRUE(flag.get());
        EXPECT_EQ(stored(store)[flag.key], true);
        EXPECT_FALSE(other.boolForKey(flag.key));
        flag.set(false);
        EXPECT_FALSE(flag.get());
    }
    EXPECT_EQ(Preferences::sharedDefaults().suiteName(), "X9QZ4RK2WT.com.tollwick.vrex.group");
}

TEST_F(PreferencesTest, ObserverHearsTheExtensionProcessAndNothingIsLost) {
    platform::ManualTime time;
    std::vector<bool> seen;
    auto subscription = observeIsExtensionInstalled(Preferences::sharedDefaults(), [&](bool v) { seen.push_back(v); });
    EXPECT_EQ(seen, std::vector<bool>{false});

    platform::Process extension;
    extension.setExecutable(builtPath("tests/shared/mark_extension_installed").string());
    extension.launch();
    // Meanwhile this process writes other keys of the same suite.
    for (int i = 0; i < 30; ++i) Preferences::sharedDefaults().set("appKey" + std::to_string(i), true);

    ASSERT_TRUE(time.runUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen, (std::vector<bool>{false, true}));
    EXPECT_EQ(extension.waitUntilExit().status, 0);
    EXPECT_TRUE(Preferences::isExtensionInstalled());
    for (int i = 0; i < 30; ++i) EXPECT_TRUE(Preferences::sharedDefaults().boolForKey("appKey" + std::to_string(i)));
}

}  // namespace
