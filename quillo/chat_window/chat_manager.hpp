#pragma once
// Owner of the chat window: a floating panel brought up by the chat hot key
// (released within 0.3 s of its press), by the status menu and by a new
// screenshot, and hidden on request. Until the chat view fills it, the panel
// shows only its background.
#include <memory>
#include <optional>

#include "platform/core/clock.hpp"
#include "platform/core/reactive.hpp"
#include "platform/ui/panels.hpp"
#include "platform/ui/visual_effect_view.hpp"
#include "platform/workspace/workspace.hpp"
#include "quillo/shell/app_config.hpp"
#include "quillo/shell/dependency_injector.hpp"
#include "quillo/shell/event_publisher.hpp"

namespace quillo {

class ChatManager {
public:
    explicit ChatManager(std::shared_ptr<AppConfig> appConfig);

    const std::shared_ptr<AppConfig>& appConfig() const { return appConfig_; }
    platform::ui::FloatingKeyWindow& window() { return *window_; }
    bool isWindowVisible() const { return window_->isVisible(); }

    // Toggle of the chat hot key: hides the window when it shows, else brings
    // it up as opened by the hot key.
    void toggle();
    void hide();
    // Remembers the frontmost application, announces the switch, activates
    // the application and makes the window key.
    void bringUp(bool initiatedByToggleHotkey);

private:
    std::shared_ptr<AppConfig> appConfig_;
    std::unique_ptr<platform::ui::FloatingKeyWindow> window_;
    platform::workspace::RunningApplicationRef previousApplication_;
    std::optional<platform::TimePoint> hotkeyDownTime_;
    platform::CancellableSet cancellables_;
    Injected<EventPublisher> eventPublisher_;
};

}  // namespace quillo
