#pragma once
// The chat input's state and actions: the text, the images and context items
// attached to the next message, focus and visibility, and whether an answer
// streams into the current thread. Sends through the LLM manager and puts
// the input back when nothing could be sent.
//
// Main thread throughout; the send waits for the manager in a task of its
// own and comes back through the main queue.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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
    static std::shared_ptr<MessageComposerViewModel> make(ChatViewModel& chatViewModel);
    ~MessageComposerViewModel() override;

    platform::Published<bool> isComposerFocused{this, false};
    // Write through setComposerText(), which stamps the activity clock.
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

    void syncResponseState(const std::shared_ptr<Thread>& thread);
    void observeMessageStatus(const std::shared_ptr<Message>& message);

private:
    explicit MessageComposerViewModel(ChatViewModel& chatViewModel);
    void start(ChatViewModel& chatViewModel);
    // Main thread, after the manager answered.
    void finishSend(const std::shared_ptr<Message>& answer, std::string text,
                    std::vector<std::filesystem::path> images);
    void endResponseIfLast(const std::shared_ptr<Message>& message);
    void setInProgressLater(bool inProgress);

    std::shared_ptr<Thread> thread_;
    // Sends whose answer has not reached finishSend yet (main thread).
    int sendsUnderWay_ = 0;
    platform::CancellableSet cancellables_;
    platform::AnyCancellable statusCancellable_;
    Injected<EventPublisher> eventPublisher_;
    Injected<LLMManager> llmManager_;
    Injected<ActivityMonitor> activityMonitor_;
};

}  // namespace quillo
