#include "quillo/shell/shared_view_values.hpp"

#include "shared/config.hpp"

namespace quillo {

namespace {

// The chat provider's web site.
constexpr const char* kChatProviderWebSite = "https://platform.openai.com";

}  // namespace

const QColor& grayOverlayColor() {
    static const QColor color = QColor::fromRgbF(0.5, 0.5, 0.5, 0.3);
    return color;
}

const std::string& apiBillingPageURL() {
    static const std::string url = std::string(kChatProviderWebSite) + "/account/billing/overview";
    return url;
}

const std::string& completionServiceSignInURL() { return Config::Constants::codeiumGetAuthTokenURL(); }

const std::string& extensionsSettingsURL() {
    static const std::string url(Config::Constants::extensionsSystemSettingsURL);
    return url;
}

}  // namespace quillo
