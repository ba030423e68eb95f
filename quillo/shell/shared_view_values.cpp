#include "quillo/shell/shared_view_values.hpp"

#include <QEvent>

#include "shared/config.hpp"

namespace quillo {

namespace {

// The chat provider's web site.
constexpr const char* kChatProviderWebSite = "https://platform.openai.com";

class CloseWatcher : public QObject {
public:
    CloseWatcher(std::function<void()> action, QObject* parent) : QObject(parent), action_(std::move(action)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Close) action_();
        return false;
    }

private:
    std::function<void()> action_;
};

}  // namespace

const QColor& grayOverlayColor() {
    static const QColor color = QColor::fromRgbF(0.5, 0.5, 0.5, 0.3);
    return color;
}

void onClose(QWidget* window, std::function<void()> action) {
    window->installEventFilter(new CloseWatcher(std::move(action), window));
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
