#include <gtest/gtest.h>

#include "platform/core/logger.hpp"
#include "shared/keychain.hpp"

using namespace quillo;

// Runs with the session bus pointing nowhere: no Secret Service answers.
TEST(KeychainWithoutKeyringTest, SetFailsGetFindsNothingAndNoLegacyCopyHappens) {
    platform::PrintCapture printed;
    platform::LogCapture logs;
    int events = 0;
    auto subscription = Keychain::setKeyEvent().sink([&](const std::string&) { ++events; });
    EXPECT_FALSE(Keychain::set(Keychain::openAIApiKeyKey, "sk-secret"));
    EXPECT_EQ(Keychain::get(Keychain::openAIApiKeyKey), std::nullopt);
    EXPECT_EQ(events, 0);
    EXPECT_EQ(printed.lines(), (std::vector<std::string>{
                                   "KeychainManager add key=openAIApiKey",
                                   "KeychainManager add: error = Keychain Error: No keychain is available.",
                               }));
    bool said = false;
    for (const auto& m : logs.messages()) {
        said |= m.rfind("No keyring is available", 0) == 0 && m.ends_with("cannot read the item openAIApiKey");
    }
    EXPECT_TRUE(said);

    // Only a missing item falls back: with no keyring the legacy item is not
    // even asked for, so one read is tried and logged.
    logs.clear();
    EXPECT_EQ(Keychain::get(Keychain::openAIApiKeyKey), std::nullopt);
    EXPECT_EQ(logs.messages().size(), 1u);
}
