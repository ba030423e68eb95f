#pragma once
// The chat input's state and actions: the text, the images and context items
// attached to the next message, focus and visibility, and whether an answer
// streams into the current thread. Sends through the LLM manager and puts
// the input back when nothing could be sent.
//
// The text and images are the shown thread's own draft: switching threads
// puts them aside with their thread and shows the other thread's. The text
// is kept in the history once typing pauses, when the thread is left, when
// the program ends and at a send, where the draft holds the message's text
// until the message is stored in its place; the context items stay with the
// composer.
//
// Main thread throughout; the send waits for the manager in a task of its
// own and comes back through the main queue.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/clock.hpp"
#include "platform/core/reactive.hpp"
#include "quillo/chat_store/thread.hpp"
#include "quillo/chat_window/composer_context.hpp"
#include "quillo/llm/llm_manager.hpp"
#include "quillo/shell/dependency_injector.hpp"
#include "quillo/shell/event_publisher.hpp"
#include "quillo/xcode/activity_monitor.hpp"

namespace quillo {

class ChatViewModel;

class MessageComposerViewModel : public platform::ObservableObject,
                                 public std::enable_shared_from_this<MessageComposerViewModel> {
public:
    // A pause of typing this long keeps the draft.
    static constexpr platform::Duration draftSaveDelay = std::chrono::seconds(1);

    static std::shared_ptr<MessageComposerViewModel> make(ChatViewModel& chatViewModel);
    ~MessageComposerViewModel() override;

    platform::Published<bool> isComposerFocused{this, false};
    // Write through setComposerText() or replaceComposerText(), which stamp
    // the activity clock.
    platform::Published<std::string> composerText{this, ""};
    platform::Published<bool> isResponseInProgress{this, false};
    // Raised each time text is appended by the program; the text view
    // scrolls to its end.
    platform::Published<int> triggerScrollToEnd{this, 0};
    platform::Published<bool> isVisible{this, false};
    platform::Published<std::vector<std::filesystem::path>> imageAttachments{this, {}};
    // A copy of the context actor's list, replaced whole after each change.
    platform::Published<std::vector<ComposerContext>> contexts{this, {}};
    ComposerContextListActor contextActor;

    std::shared_ptr<Thread> thread() const { return thread_; }

    void setComposerText(std::string text);
    // Replaces `length` bytes of the text from byte `from` where the text
    // lies: a key typed into a long question copies nothing.
    void replaceComposerText(size_t from, size_t length, std::string_view text);
    // Sends the text, images and contexts; does nothing with neither text
    // nor images; stops an answer still streaming first.
    void sendMessage();
    void stopResponseIfNeeded();
    void removeImageAttachment(const std::filesystem::path& url);
    // Appends the code as a fenced block on lines of its own.
    void insertCodeBlock(const std::string& text);
    void appendCopiedText(const std::string& text);
    void attachScreenshot(const std::filesystem::path& url);
    void addContext(const ComposerContext& context);
    void removeContext(const std::string& id);
    void removeLastContext();

    // Keeps the shown thread's draft in the history now (the others were
    // kept when they were left): the program is ending.
    void keepDrafts();

    void syncResponseState(const std::shared_ptr<Thread>& thread);
    void observeMessageStatus(const std::shared_ptr<Message>& message);

private:
    explicit MessageComposerViewModel(ChatViewModel& chatViewModel);
    void start(ChatViewModel& chatViewModel);
    // Main thread, after the manager answered.
    void finishSend(const std::shared_ptr<Thread>& thread, const std::shared_ptr<Message>& answer, std::string text,
                    std::vector<std::filesystem::path> images);
    // Puts the shown draft aside with its thread and shows the new thread's.
    void showDraftOf(const std::shared_ptr<Thread>& thread);
    // Stores the thread's draft: the text shown or put aside (the thread
    // adds the text of any message to it still on its way).
    void keepDraft(const std::shared_ptr<Thread>& thread);
    void keepDraftWhenTypingPauses();
    void keepDraftAfter(platform::Duration delay);
    void endResponseIfLast(const std::shared_ptr<Message>& message);
    void setInProgressLater(bool inProgress);

    std::shared_ptr<Thread> thread_;
    // Sends whose answer has not reached finishSend yet (main thread).
    int sendsUnderWay_ = 0;
    std::optional<platform::TimePoint> draftSaveDeadline_;
    platform::CancellableSet cancellables_;
    platform::AnyCancellable statusCancellable_;
    Injected<EventPublisher> eventPublisher_;
    Injected<LLMManager> llmManager_;
    Injected<ActivityMonitor> activityMonitor_;
};

}  // namespace quillo
