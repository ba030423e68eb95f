#include "shared/config.hpp"

#include "platform/core/uuid.hpp"

namespace quillo::Config {

namespace {

constexpr Color rgb255(double red, double green, double blue) { return {red / 255, green / 255, blue / 255, 1}; }
constexpr Color grey255(double value) { return rgb255(value, value, value); }

// The host of the completion provider's web pages.
constexpr const char* kProviderWebHost = "www.codeium.com";

}  // namespace

AssetColor BaseConstants::baseTextColor() { return {"BaseTextColor", grey255(29), grey255(236)}; }
AssetColor BaseConstants::composerBorderPrimaryColor() {
    return {"ComposerBorderPrimaryColor", grey255(209), grey255(79)};
}
AssetColor BaseConstants::composerBorderSecondaryColor() {
    return {"ComposerBorderSecondaryColor", grey255(231), grey255(61)};
}
Color BaseConstants::windowColor() { return {0.2039215686, 0.2078431373, 0.2549019608, 1}; }
Color BaseConstants::screenshotSelectionColor() { return {171.0 / 255, 104.0 / 255, 1.0, 1}; }
Color BaseConstants::gray50() { return grey255(246); }
Color BaseConstants::gray100() { return grey255(231); }
Color BaseConstants::gray200() { return grey255(209); }
Color BaseConstants::gray300() { return grey255(176); }
Color BaseConstants::gray400() { return grey255(136); }
Color BaseConstants::gray500() { return grey255(109); }
Color BaseConstants::gray600() { return grey255(93); }
Color BaseConstants::gray700() { return grey255(79); }
Color BaseConstants::gray800() { return grey255(69); }
Color BaseConstants::gray900() { return grey255(61); }
Color BaseConstants::gray950() { return grey255(41); }
Color BaseConstants::codeBlockBackgroundColor() { return rgb255(31, 32, 36); }

const std::string& BaseConstants::codeiumGetAuthTokenURL() {
    static const std::string url = std::string("https://") + kProviderWebHost +
                                   "/profile?response_type=token&redirect_uri=show-auth-token"
                                   "&scope=openid%20profile%20email&redirect_parameters_type=query&state=" +
                                   platform::Uuid::random().uuidString();
    return url;
}

}  // namespace quillo::Config
