#pragma once
// quillo/chat_window: the floating chat window: tabs, composer, context and
// placement.
//
// Owner of the chat window: builds it once the chat store has loaded its
// first threads, places it (saved frame, or the top-right corner of the
// screen under the pointer), toggles it on the chat hot key when the key is
// released within 0.3 s of its press, by the times the key went down and up
// (hidden if it was in front when the key went down, shown otherwise),
// brings it up on request, remembers its frame in "windowFrame" once a move
// or resize has ended, keeps its top edge on the screen, and tells the chat
// view model when the window stops being the active one. A toggle before the window is built (a command at
// start-up) shows it once it is; window requests until then are ignored.
#include <QPointer>
#include <QRect>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/clock.hpp"
#include "platform/core/reactive.hpp"
#include "platform/ui/panels.hpp"
#include "platform/workspace/workspace.hpp"
#include "quillo/chat_store/thread_list.hpp"
#include "quillo/chat_window/chat_view.hpp"
#include "quillo/shell/app_config.hpp"
#include "quillo/shell/dependency_injector.hpp"
#include "quillo/shell/event_publisher.hpp"

class QScreen;

namespace quillo {

class ChatViewModel;

class ChatManager {
public:
    static constexpr platform::Duration hotkeyToggleThreshold = std::chrono::milliseconds(300);
    static constexpr const char* windowFrameKey = "windowFrame";
    // A move or resize has ended once the frame has kept still this long.
    static constexpr platform::Duration frameSaveDelay = std::chrono::milliseconds(500);

    explicit ChatManager(std::shared_ptr<AppConfig> appConfig);
    ~ChatManager();
    ChatManager(const ChatManager&) = delete;
    ChatManager& operator=(const ChatManager&) = delete;

    const std::shared_ptr<AppConfig>& appConfig() const { return appConfig_; }
    // Empty until the chat window is built.
    platform::ui::FloatingKeyWindow* window() const { return window_; }
    ChatView* chatView() const { return chatView_; }
    const std::shared_ptr<ChatViewModel>& chatViewModel() const { return chatViewModel_; }
    bool isWindowVisible() const { return window_ && window_->isVisible(); }
    // Shown and actually put on the display.
    bool isWindowOnScreen() const;

    void initAfterThreadsLoaded();
    void hotkeyDown(platform::TimePoint pressedAt);
    void hotkeyUp(platform::TimePoint releasedAt);
    void toggleApp();
    void showApp(bool initiatedByToggleHotkey);
    void hide();
    // A move or resize of the window: the frame is kept on the screen and
    // saved once it keeps still.
    void windowFrameChanged();
    void saveWindowFrame();
    std::optional<std::string> savedWindowFrame() const;
    void windowDidResignKey();

    // The first screen whose geometry holds the pointer, else the primary.
    static QScreen* screenWithMouse();
    // The available areas of the screens.
    static std::vector<QRect> screenAreas();

private:
    class WindowEvents;

    // Shown, on the display and active.
    bool isInFront() const;
    // Hides the window when it is in front, else shows it.
    void toggle(bool inFront);
    void saveWhenStill(platform::Duration delay);
    void frameChangeEnded();

    std::shared_ptr<AppConfig> appConfig_;
    QPointer<platform::ui::FloatingKeyWindow> window_;
    bool showWhenBuilt_ = false;
    QPointer<ChatView> chatView_;
    std::shared_ptr<ChatViewModel> chatViewModel_;
    std::optional<platform::TimePoint> hotkeyDownTime_;
    bool wasInFrontAtPress_ = false;
    std::optional<platform::TimePoint> frameSaveDeadline_;
    std::string savedFrame_;
    platform::CancellableSet cancellables_;
    platform::AnyCancellable threadsLoaded_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    Injected<EventPublisher> eventPublisher_;
    Injected<ThreadManager> threadManager_;
};

}  // namespace quillo
