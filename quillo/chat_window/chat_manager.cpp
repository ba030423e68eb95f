#include "quillo/chat_window/chat_manager.hpp"

#include <QVBoxLayout>
#include "platform/core/logger.hpp"

#include "platform/core/main_queue.hpp"
#include "platform/ui/application.hpp"

namespace quillo {

namespace {

// A release later than this after the press is a held key, not a toggle.
constexpr auto kToggleThreshold = platform::seconds(0.3);

}  // namespace

ChatManager::ChatManager(std::shared_ptr<AppConfig> appConfig)
    : appConfig_(std::move(appConfig)), window_(std::make_unique<platform::ui::FloatingKeyWindow>()) {
    window_->setWindowTitle("Quillo");
    window_->resize(appConfig_->defaultWindowSize);
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new platform::ui::VisualEffectView(platform::ui::VisualEffectView::Material::hudWindow,
                                                         platform::ui::VisualEffectView::BlendingMode::behindWindow,
                                                         platform::ui::VisualEffectView::State::active));

    auto& bus = eventPublisher_.get();
    bus.chatWindowHotkeyDown.sink([this] { hotkeyDownTime_ = platform::Clock::current().now(); }).store(cancellables_);
    bus.chatWindowHotkeyUp
        .sink([this] {
            auto now = platform::Clock::current().now();
            if (hotkeyDownTime_ && now - *hotkeyDownTime_ < kToggleThreshold) {
                toggle();
            } else {
                platform::printLine("ChatManager hotkeyUp not fast enough");
            }
        })
        .store(cancellables_);
    bus.appDidResignActive.sink([this] { previousApplication_.reset(); }).store(cancellables_);
    bus.windowKeyRequest.sink([this] { platform::MainQueue::async([this] { bringUp(false); }); }).store(cancellables_);
    bus.screenshotTaken
        .sink([this](const std::filesystem::path&) { platform::MainQueue::async([this] { bringUp(false); }); })
        .store(cancellables_);
    bus.windowHideRequest.sink([this] { platform::MainQueue::async([this] { hide(); }); }).store(cancellables_);
}

void ChatManager::toggle() {
    if (window_->isVisible()) {
        hide();
    } else {
        bringUp(true);
    }
}

void ChatManager::hide() { window_->hide(); }

void ChatManager::bringUp(bool initiatedByToggleHotkey) {
    previousApplication_ = platform::workspace::Workspace::shared().frontmostApplication();
    eventPublisher_->appWillBecomeActive.send(EventPublisher::AppSwitchContext{previousApplication_, initiatedByToggleHotkey});
    platform::ui::Application::shared().activate(window_.get());
}

}  // namespace quillo
