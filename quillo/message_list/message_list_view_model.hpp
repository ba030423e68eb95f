#pragma once
// The model of the chat window's message list: one MessageViewModel per
// message of the current thread, in order; follows the answer streaming into
// the thread and turns each change of its text into a scroll request;
// carries the last send error; feeds scroll positions to the auto-scroll
// decision; and, when the measured message width changes, lets the rows size
// themselves and has every height measured again once the width settles.
//
// Thread switches are requested on the main thread, each with a sequence
// number; the switch that applies is always the latest requested.
#include <atomic>
#include <malloc.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/core/reactive.hpp"
#include "platform/core/task.hpp"
#include "quillo/chat_store/app_database.hpp"
#include "quillo/chat_store/thread.hpp"
#include "quillo/llm/llm_manager.hpp"
#include "quillo/markdown/arena_recycler.hpp"
#include "quillo/markdown/parse_memory.hpp"
#include "quillo/message_list/auto_scroll_manager.hpp"
#include "quillo/message_list/message_list_view_shadow_model.hpp"
#include "quillo/message_list/message_view_model.hpp"

namespace quillo {

class MessageListViewModel;

// Performs thread switches in a task, one at a time: a new switch cancels
// the one running.
class ThreadSwitcher {
public:
    static constexpr platform::Duration shadowThreadWaitLimit = std::chrono::milliseconds(300);

    ~ThreadSwitcher();
    void switchThread(std::shared_ptr<Thread> thread, std::vector<std::shared_ptr<Message>> snapshot,
                      uint64_t sequence, const std::shared_ptr<MessageListViewModel>& viewModel);

private:
    std::mutex mutex_;
    platform::Task<> currentTask_;
};

class MessageListViewModel : public platform::ObservableObject,
                             public std::enable_shared_from_this<MessageListViewModel> {
public:
    static constexpr platform::Duration messageWidthResizeDebounceDelay = std::chrono::seconds(2);
    static constexpr platform::Duration autoScrollUpdatesDisabledPeriod = std::chrono::seconds(1);
    static constexpr platform::Duration loadingBarDelay = std::chrono::seconds(2);
    // An answer ended and none streams for this long: the memory freed
    // meanwhile goes back to the system, off the main thread.
    static constexpr platform::Duration memoryReturnDelay = std::chrono::seconds(60);

    // Main thread. Follows the chat window's current thread; the first
    // switch starts at once.
    static std::shared_ptr<MessageListViewModel> make(
        const platform::Published<std::shared_ptr<Thread>>& currentThread,
        std::shared_ptr<MessageListViewShadowModel> shadowModel);
    ~MessageListViewModel() override;
    MessageListViewModel(const MessageListViewModel&) = delete;
    MessageListViewModel& operator=(const MessageListViewModel&) = delete;

    const std::shared_ptr<MessageListViewShadowModel> shadowModel;

    // Published state, changed on the main thread.
    platform::Published<std::shared_ptr<Thread>> thread;
    platform::Published<std::vector<std::shared_ptr<MessageViewModel>>> messages{this, {}};
    platform::Published<std::optional<std::string>> errorText{this, std::nullopt};
    // Until the first switch has been applied.
    platform::Published<bool> isLoading{this, true};
    // Raised per change of the streamed text and once at its end; the list
    // scrolls and puts it back to 0.
    platform::Published<int> triggerAutoScroll{this, 0};
    // True: every row sizes itself; false: rows take their measured sizes.
    platform::Published<bool> autoMessageWidth{this, false};
    platform::Published<double> loadingProgress{this, 0.0};
    // The loading bar shows only when loading lasts longer than 2 s.
    platform::Published<double> loadingBarOpacity{this, 0.0};

    // Gives freed memory back to the system, the pieces parsed answers were
    // kept in, the memory their parses used and the history's cached pages
    // with it; a test counts the calls.
    std::function<void()> returnFreedMemory = [] {
        md::ArenaRecycler::shared().release();
        md::ParseMemory::release();
        AppDatabase::releaseMemory();
        ::malloc_trim(0);
    };

    // The latest auto-scroll decision (any thread).
    bool isAutoScrollEnabled() const { return isAutoScrollEnabled_; }
    // Main thread: the height of the list's content.
    void updateContentHeight(double height);
    // Main thread: the user scrolled the list; the bottom edge of the
    // visible area.
    void contentViewBoundsDidChange(double visibleBottom);
    // Main thread: the list moved by itself (its content placed again, its
    // end followed): recorded, and never taken for the user scrolling.
    void contentViewWasMoved(double visibleBottom);
    // Main thread: the list went back to where the user left this thread,
    // above its end: it follows the end again once the user scrolls to it.
    void returnedAboveEnd();
    // Main thread: appends a message of the current thread.
    void addNewMessage(const std::shared_ptr<Message>& message);
    // Main thread: the list was scrolled to its top. Reads the previous
    // page of the thread's stored messages in a task and puts its rows in
    // front; nothing while one is read, right after a switch, or when every
    // stored message is listed. The returned task ends once the rows are
    // in.
    platform::Task<> loadOlderMessages();

    // Builds, does not store: the rows of the messages with their measured
    // sizes, drawing at once when `render`. Waits on the store: call from a
    // task.
    std::vector<std::shared_ptr<MessageViewModel>> updateMessages(const std::vector<std::shared_ptr<Message>>& messages,
                                                                  bool render);
    static std::vector<std::shared_ptr<MessageViewModel>> makeMessageViewModels(
        const std::vector<std::shared_ptr<Message>>& messages, const ShadowMessages& sizes, bool render);

private:
    friend class ThreadSwitcher;
    MessageListViewModel(std::shared_ptr<Thread> thread, std::shared_ptr<MessageListViewShadowModel> shadowModel);
    void start(const platform::Published<std::shared_ptr<Thread>>& currentThread);

    void requestSwitch(const std::shared_ptr<Thread>& thread);
    // Main thread: the last step of a switch, unless a later one was
    // requested. The rows are reconciled with the thread's messages as they
    // are now. False when stale.
    bool applySwitch(uint64_t sequence, const std::shared_ptr<Thread>& thread,
                     std::vector<std::shared_ptr<MessageViewModel>> rows, bool autosizing);
    void setThread(const std::shared_ptr<Thread>& thread);
    void subscribeToThread(const std::shared_ptr<Thread>& thread);
    void observeLastMessage(const Thread& thread);
    void observeStreamingMessage(const std::shared_ptr<Message>& message);
    void onNewMessageEvent(const std::shared_ptr<Message>& message);
    // Main thread: takes the message's row out once the message has left
    // the thread.
    void dropRowIfGone(const std::shared_ptr<Message>& message);
    // Main thread: an answer ended; the memory goes back once the chat has
    // been idle for memoryReturnDelay.
    void returnMemoryWhenIdle();
    void handleMessageWidth(double width);
    // Shows a send error of the thread shown (or about every thread); keeps
    // another thread's for when that thread is shown.
    void receiveError(const LLMManager::SendError& error);

    AutoScrollManager autoScrollManager_;
    ThreadSwitcher threadSwitcher_;
    std::atomic<bool> isAutoScrollEnabled_{true};
    std::atomic<int64_t> lastSwitchThreadTime_{-1};  // monotonic nanoseconds; -1: none

    // Main thread.
    uint64_t switchSequence_ = 0;
    bool loadingOlderMessages_ = false;
    platform::Uuid lastRequestedThreadId_;
    // The latest send error of each thread that was not shown when it came.
    std::unordered_map<platform::Uuid, std::string> unseenErrors_;
    double messageWidth_ = 0;
    uint64_t widthChangeGeneration_ = 0;
    uint64_t answersEnded_ = 0;
    std::shared_ptr<Message> streamingMessage_;
    platform::AnyCancellable threadCancellable_;
    platform::AnyCancellable textCancellable_;
    platform::AnyCancellable statusCancellable_;
    platform::CancellableSet cancellables_;
};

}  // namespace quillo
