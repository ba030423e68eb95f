#include "quillo/shell/shared_view_values.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace quillo {
namespace {

TEST(ViewPieces, environmentValuesComeFromTheNearestWidgetThatSetsThem) {
    QWidget message;
    QWidget block(&message);
    QWidget code(&block);
    EXPECT_EQ(environmentValue<MessageIDKey>(&code), std::nullopt);
    EXPECT_EQ(environmentValue<ListDepthKey>(&code), 0);

    auto id = platform::Uuid::random();
    setEnvironmentValue<MessageIDKey>(&message, id);
    setEnvironmentValue<ListDepthKey>(&message, 1);
    setEnvironmentValue<ListDepthKey>(&block, 2);
    EXPECT_EQ(environmentValue<MessageIDKey>(&code), id);
    EXPECT_EQ(environmentValue<ListDepthKey>(&code), 2);
    EXPECT_EQ(environmentValue<ListDepthKey>(&message), 1);
    EXPECT_EQ(environmentValue<ThreadIDKey>(&code), std::nullopt) << "each key on its own";
}

TEST(ViewPieces, theSignInLinkKeepsOneStateForTheWholeRun) {
    const std::string& link = completionServiceSignInURL();
    EXPECT_EQ(link, completionServiceSignInURL());
    std::smatch match;
    ASSERT_TRUE(std::regex_search(
        link, match,
        std::regex(R"(^https://[^/]+/profile\?response_type=token&redirect_uri=show-auth-token&scope=openid%20profile%20email&redirect_parameters_type=query&state=([0-9A-F-]{36})$)")));
    EXPECT_TRUE(platform::Uuid::parse(match[1].str()));
}

TEST(ViewPieces, fixedLinksAndTheOverlayColour) {
    EXPECT_TRUE(apiBillingPageURL().starts_with("https://"));
    EXPECT_TRUE(apiBillingPageURL().ends_with("/account/billing/overview"));
    EXPECT_EQ(extensionsSettingsURL(), "x-apple.systempreferences:com.apple.preferences.extensions");
    EXPECT_NEAR(grayOverlayColor().alphaF(), 0.3, 0.001);
    EXPECT_EQ(grayOverlayColor().red(), grayOverlayColor().blue());
}

}  // namespace
}  // namespace quillo
