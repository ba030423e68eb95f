#include <gtest/gtest.h>

#include "platform/core/logger.hpp"
#include "platform/keychain/keychain.hpp"

using namespace platform::keychain;

// Runs with the session bus pointing nowhere: no Secret Service answers.
TEST(KeychainWithoutKeyringTest, EveryCallFailsPlainlyAndNothingIsStoredElsewhere) {
    platform::LogCapture logs;
    const Query item{"absent-test", std::string("TEAM.group.test")};
    std::string data = "untouched";
    EXPECT_EQ(copyMatching(item, &data), errSecNotAvailable);
    EXPECT_EQ(data, "untouched");
    EXPECT_EQ(add(item, "secret-value"), errSecNotAvailable);
    EXPECT_EQ(update(item, "secret-value"), errSecNotAvailable);
    EXPECT_EQ(remove(item), errSecNotAvailable);
    bool said = false;
    for (const auto& m : logs.messages()) {
        said |= m.rfind("No keyring is available", 0) == 0;
        EXPECT_EQ(m.find("secret-value"), std::string::npos) << m;
    }
    EXPECT_TRUE(said);
}
