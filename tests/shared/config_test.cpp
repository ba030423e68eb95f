#include <gtest/gtest.h>

#include <regex>

#include "shared/config.hpp"

using namespace quillo::Config;

namespace {

// Names that stored files, folders and the other programs use.
TEST(ConstantsTest, NamesOnDiskAndBetweenPrograms) {
    EXPECT_EQ(Constants::windowFrameUserDefaultKeyName(), "windowFrame");
    EXPECT_EQ(Constants::appName(), "BrindleApp");
    EXPECT_EQ(Constants::tempDirectoryName(), "temp");
    EXPECT_EQ(Constants::bundleIdentifier(), "com.tollwick.vrex");
    EXPECT_EQ(Constants::appGroup, "X9QZ4RK2WT.com.tollwick.vrex.group");
}

TEST(ConstantsTest, SignInUrlIsMadeOncePerProcess) {
    const std::string& url = Constants::codeiumGetAuthTokenURL();
    EXPECT_EQ(&url, &Constants::codeiumGetAuthTokenURL());
    EXPECT_TRUE(std::regex_match(url, std::regex("https://[^/]+/profile\\?response_type=token&redirect_uri=show-auth-token"
                                                 "&scope=openid%20profile%20email&redirect_parameters_type=query"
                                                 "&state=[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
        << url;
}

}  // namespace
