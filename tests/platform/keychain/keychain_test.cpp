#include <gtest/gtest.h>

#include "platform/core/uuid.hpp"
#include "platform/keychain/keychain.hpp"

using namespace platform::keychain;

namespace {

// Each test's own item names, so runs never meet.
class KeychainItemsTest : public ::testing::Test {
protected:
    const std::string account = "test-" + platform::Uuid::random().uuidString();
    const Query shared{account, std::string("TEAM.group.test")};
    const Query login{account, std::nullopt};
    void TearDown() override {
        remove(shared);
        remove(login);
    }
};

TEST_F(KeychainItemsTest, AddReadUpdateAndRemoveKeepBytesExactly) {
    const std::string bytes("\0\xff secret \xc3", 11);
    EXPECT_EQ(copyMatching(shared), errSecItemNotFound);
    EXPECT_EQ(update(shared, "x"), errSecItemNotFound);
    ASSERT_EQ(add(shared, bytes), errSecSuccess);
    std::string read;
    ASSERT_EQ(copyMatching(shared, &read), errSecSuccess);
    EXPECT_EQ(read, bytes);
    EXPECT_EQ(add(shared, "again"), errSecDuplicateItem);
    ASSERT_EQ(update(shared, "second"), errSecSuccess);
    ASSERT_EQ(copyMatching(shared, &read), errSecSuccess);
    EXPECT_EQ(read, "second");
    EXPECT_EQ(remove(shared), errSecSuccess);
    EXPECT_EQ(copyMatching(shared), errSecItemNotFound);
    EXPECT_EQ(remove(shared), errSecItemNotFound);
}

TEST_F(KeychainItemsTest, GroupItemAndLoginItemOfOneAccountAreSeparate) {
    ASSERT_EQ(add(login, "old"), errSecSuccess);
    EXPECT_EQ(copyMatching(shared), errSecItemNotFound);
    ASSERT_EQ(add(shared, "new"), errSecSuccess);
    std::string read;
    ASSERT_EQ(copyMatching(login, &read), errSecSuccess);
    EXPECT_EQ(read, "old");
    Query otherGroup{account, std::string("TEAM.other")};
    EXPECT_EQ(copyMatching(otherGroup), errSecItemNotFound);
}

TEST(KeychainMessagesTest, KnownStatusesHaveMessagesOthersNone) {
    EXPECT_EQ(copyErrorMessage(errSecSuccess), "No error.");
    EXPECT_EQ(copyErrorMessage(errSecItemNotFound), "The specified item could not be found in the keychain.");
    EXPECT_EQ(copyErrorMessage(errSecNotAvailable), "No keychain is available.");
    EXPECT_EQ(copyErrorMessage(12345), std::nullopt);
}

}  // namespace
