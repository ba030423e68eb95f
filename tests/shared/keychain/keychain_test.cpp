#include <gtest/gtest.h>

#include <vector>

#include "platform/core/logger.hpp"
#include "shared/keychain.hpp"

using namespace quillo;
namespace kc = platform::keychain;

namespace {

const kc::Query sharedOpenAI{Keychain::openAIApiKeyKey, std::string(Keychain::accessGroup)};
const kc::Query sharedCodeium{Keychain::codeiumApiKeyKey, std::string(Keychain::accessGroup)};
const kc::Query legacyOpenAI{Keychain::openAIApiKeyKey, std::nullopt};

class KeychainTest : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear() {
        kc::remove(sharedOpenAI);
        kc::remove(sharedCodeium);
        kc::remove(legacyOpenAI);
    }
    platform::PrintCapture printed;
    std::vector<std::string> events;
    platform::AnyCancellable subscription =
        Keychain::setKeyEvent().sink([this](const std::string& name) { events.push_back(name); });
};

TEST_F(KeychainTest, SetAddsThenUpdatesInPlaceAndAnnouncesEachTime) {
    EXPECT_TRUE(Keychain::set(Keychain::codeiumApiKeyKey, "key-one"));
    EXPECT_TRUE(Keychain::set(Keychain::codeiumApiKeyKey, "key-two"));
    EXPECT_EQ(Keychain::get(Keychain::codeiumApiKeyKey), "key-two");
    EXPECT_EQ(events, (std::vector<std::string>{"codeiumApiKey", "codeiumApiKey"}));
    EXPECT_EQ(printed.lines(), (std::vector<std::string>{
                                   "KeychainManager add key=codeiumApiKey",
                                   "KeychainManager add: addStatus = Keychain Success",
                                   "KeychainManager add key=codeiumApiKey",
                                   "KeychainManager add: updateStatus = Keychain Success",
                               }));
}

TEST_F(KeychainTest, CompletionKeyNeverFallsBackToTheLegacyItem) {
    ASSERT_TRUE(Keychain::DEPRECATED_saveApiKey("legacy-key"));
    EXPECT_EQ(Keychain::get(Keychain::codeiumApiKeyKey), std::nullopt);
    EXPECT_EQ(kc::copyMatching(sharedCodeium), kc::errSecItemNotFound);
}

TEST_F(KeychainTest, LegacyChatKeyIsReadAndCopiedIntoTheGroupOnce) {
    EXPECT_EQ(Keychain::get(Keychain::openAIApiKeyKey), std::nullopt);
    ASSERT_TRUE(Keychain::DEPRECATED_saveApiKey("legacy-key"));
    EXPECT_EQ(Keychain::get(Keychain::openAIApiKeyKey), "legacy-key");
    std::string copied;
    ASSERT_EQ(kc::copyMatching(sharedOpenAI, &copied), kc::errSecSuccess);
    EXPECT_EQ(copied, "legacy-key");
    EXPECT_EQ(Keychain::DEPRECATED_getApiKey(), "legacy-key");  // left where it was
    EXPECT_EQ(events, (std::vector<std::string>{"openAIApiKey"}));

    // The shared item now answers, even when the legacy one changes.
    ASSERT_TRUE(Keychain::DEPRECATED_saveApiKey("changed"));
    EXPECT_EQ(Keychain::get(Keychain::openAIApiKeyKey), "legacy-key");
}

TEST_F(KeychainTest, ItemThatIsNotUtf8ReadsAsNothing) {
    ASSERT_EQ(kc::add(sharedCodeium, "\xff\xfe"), kc::errSecSuccess);
    EXPECT_EQ(Keychain::get(Keychain::codeiumApiKeyKey), std::nullopt);
}

TEST_F(KeychainTest, SecretsNeverReachTheOutput) {
    platform::LogCapture logs;
    Keychain::set(Keychain::openAIApiKeyKey, "sk-very-secret");
    Keychain::get(Keychain::openAIApiKeyKey);
    for (const auto& line : printed.lines()) EXPECT_EQ(line.find("sk-very-secret"), std::string::npos) << line;
    for (const auto& line : logs.messages()) EXPECT_EQ(line.find("sk-very-secret"), std::string::npos) << line;
}

TEST(KeychainFriendlyStringTest, SuccessThenTheMessageThenTheNumber) {
    EXPECT_EQ(friendlyString(0), "Keychain Success") << "success is never called an error";
    EXPECT_EQ(friendlyString(-25300), "Keychain Error: The specified item could not be found in the keychain.");
    EXPECT_EQ(friendlyString(-4242), "Keychain Unknown Error: -4242");
}

}  // namespace
