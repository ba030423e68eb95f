#include <gtest/gtest.h>

#include <regex>

#include "shared/config.hpp"

using namespace quillo::Config;

namespace {

TEST(ConstantsTest, ColoursAreExactComponents) {
    auto grey = [](double v) { return Color{v / 255, v / 255, v / 255, 1}; };
    EXPECT_EQ(Constants::gray100(), grey(231));
    EXPECT_EQ(Constants::gray100().red, 0.9058823529411765);
    EXPECT_EQ(Constants::gray200(), grey(209));
    EXPECT_EQ(Constants::gray300(), grey(176));
    EXPECT_EQ(Constants::gray600(), grey(93));
    EXPECT_EQ(Constants::gray800(), grey(69));
    EXPECT_EQ(Constants::gray900(), grey(61));
    EXPECT_EQ(Constants::windowColor(), (Color{0.2039215686, 0.2078431373, 0.2549019608, 1}));
    EXPECT_NE(Constants::windowColor().red, 52.0 / 255);
    EXPECT_EQ(Constants::screenshotSelectionColor(), (Color{171.0 / 255, 104.0 / 255, 1.0, 1}));
    EXPECT_EQ(Constants::codeBlockBackgroundColor(), (Color{31.0 / 255, 32.0 / 255, 36.0 / 255, 1}));
    EXPECT_EQ(Constants::baseTextColor().name, "BaseTextColor");
}

TEST(ConstantsTest, TextsAndSwitches) {
    EXPECT_EQ(Constants::codeHighlighterTheme(), "xcode-dark");
    EXPECT_EQ(Constants::primaryFontSize(), 14.0);
    EXPECT_EQ(Constants::windowFrameUserDefaultKeyName(), "windowFrame");
    EXPECT_FALSE(Constants::showDebugText());
    EXPECT_TRUE(Constants::showDebugAutocompleteText());
    EXPECT_EQ(Constants::appName(), "BrindleApp");
    EXPECT_EQ(Constants::tempDirectoryName(), "temp");
    EXPECT_EQ(Constants::bundleIdentifier(), "com.tollwick.vrex");
    EXPECT_EQ(Constants::appGroup, "X9QZ4RK2WT.com.tollwick.vrex.group");
    EXPECT_EQ(Constants::chatWindowHotkeyUpThreshold, 0.15);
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
