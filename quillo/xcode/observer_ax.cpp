#include "quillo/xcode/observer_ax.hpp"

#include "platform/core/logger.hpp"
#include "shared/log_categories.hpp"

namespace quillo {

using platform::ax::AXErrorCode;

ObserverAX::ObserverAX(const platform::workspace::RunningApplication& application, Callback callbackWithInfo)
    : callbackWithInfo_(std::move(callbackWithInfo)) {
    auto code = platform::ax::Observer::create(
        application.processIdentifier(),
        [this](platform::ax::Observer&, const AXUIElement& element, const std::string& notification,
               const nlohmann::json& info) {
            platform::printLine("Codeium internalInfoCallback notif=" + notification);
            // A copy: the callback may release this observer.
            Callback callback = callbackWithInfo_;
            if (callback) callback(*this, element, notification, info);
        },
        axObserver_);
    if (code != AXErrorCode::success) throw AXError(code);
    axObserver_->addToMainRunLoop();
}

void ObserverAX::addNotification(const std::vector<std::string>& notifications, const AXUIElement& element) {
    for (const auto& name : notifications) {
        log::autocomplete().info("Observer addNotification for=%{public}@", name);
        auto code = axObserver_->addNotification(element, name);
        if (code != AXErrorCode::success && code != AXErrorCode::notificationAlreadyRegistered) throw AXError(code);
    }
}

void ObserverAX::removeFromRunLoop() { axObserver_->removeFromRunLoop(); }

}  // namespace quillo
