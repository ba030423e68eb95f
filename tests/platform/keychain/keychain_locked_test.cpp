// A keyring of its own, on a session bus of its own, so that locking it
// touches no other test: a locked item must not read as a missing one.
#include <gtest/gtest.h>

#include <string>

#include "platform/core/logger.hpp"
#include "platform/keychain/keychain.hpp"
#include "tests/support/private_keyring.hpp"

using namespace platform::keychain;

namespace {

TEST(LockedKeyringTest, ALockedItemReadsAsInteractionNotAllowedNotAsMissing) {
    testing_support::PrivateKeyring keyring;
    if (!keyring.ready()) GTEST_SKIP() << "no private keyring could be started here";
    const Query item{"locked-test", std::string("TEAM.group.test")};
    ASSERT_EQ(add(item, "secret-value"), errSecSuccess);
    ASSERT_TRUE(keyring.lockDefaultCollection());

    platform::LogCapture logs;
    std::string data = "untouched";
    EXPECT_EQ(copyMatching(item, &data), errSecInteractionNotAllowed);
    EXPECT_EQ(data, "untouched");
    EXPECT_EQ(update(item, "other"), errSecInteractionNotAllowed);
    EXPECT_EQ(copyMatching({"never-stored", std::nullopt}), errSecItemNotFound);
    EXPECT_TRUE(logs.contains("The keyring is locked; cannot read the item locked-test"));
    for (const auto& m : logs.messages()) EXPECT_EQ(m.find("secret-value"), std::string::npos) << m;
}

}  // namespace
