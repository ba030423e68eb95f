#pragma once
// The thread tabs of the chat window: one tab per known thread, oldest on
// the left, newest on the right, never closed. The active tab follows the
// window's thread; Ctrl+Shift+[ and ] move one tab left or right without
// wrapping; a click selects a tab; the plus button opens a new thread.
#include <memory>
#include <optional>
#include <vector>

#include "platform/core/reactive.hpp"
#include "quillo/chat_store/thread.hpp"
#include "quillo/chat_store/thread_list.hpp"
#include "quillo/shell/dependency_injector.hpp"
#include "quillo/shell/event_publisher.hpp"
#include "quillo/xcode/activity_monitor.hpp"

namespace quillo {

class ChatViewModel;

class NavigationBarViewModel : public platform::ObservableObject {
public:
    // Main thread.
    explicit NavigationBarViewModel(ChatViewModel& chatViewModel);
    ~NavigationBarViewModel() override;

    // Starts as a placeholder stored nowhere, until the first load.
    platform::Published<std::shared_ptr<Thread>> activeThread;
    platform::Published<std::vector<platform::Uuid>> sortedThreadIds{this, {}};
    platform::Published<std::vector<std::shared_ptr<Thread>>> openTabs{this, {}};

    void initOpenTabs();
    void refreshOpenTabs();
    void switchToPrevTab();
    void switchToNextTab();
    void newTab();
    void selectTab(const std::shared_ptr<Thread>& thread);

private:
    std::optional<size_t> tabIndexOfActive() const;
    std::optional<size_t> globalIndexOf(const platform::Uuid& id) const;
    // Posts work to the main queue that runs only while the model lives.
    void later(std::function<void()> work);

    ChatViewModel& chatViewModel_;
    platform::CancellableSet cancellables_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    Injected<ThreadManager> threadManager_;
    Injected<ThreadStore> threadStore_;
    Injected<EventPublisher> eventPublisher_;
    Injected<ActivityMonitor> activityMonitor_;
};

}  // namespace quillo
