#include "quillo/chat_window/message_composer_view_model.hpp"

#include <algorithm>
#include <utility>

#include "platform/core/logger.hpp"
#include "platform/core/main_queue.hpp"
#include "platform/ui/application.hpp"
#include "quillo/chat_window/chat_view_model.hpp"

namespace quillo {

std::shared_ptr<MessageComposerViewModel> MessageComposerViewModel::make(ChatViewModel& chatViewModel) {
    std::shared_ptr<MessageComposerViewModel> model(new MessageComposerViewModel(chatViewModel));
    model->start(chatViewModel);
    return model;
}

MessageComposerViewModel::MessageComposerViewModel(ChatViewModel&) {
    isVisible.set(platform::ui::Application::shared().isActive());
}

MessageComposerViewModel::~MessageComposerViewModel() {
    statusCancellable_.cancel();
    cancellables_.cancelAll();
}

void MessageComposerViewModel::start(ChatViewModel& chatViewModel) {
    // Handlers reach the model weakly: the main-queue blocks they post may
    // run after a test (or the window) dropped it.
    std::weak_ptr<MessageComposerViewModel> weak = weak_from_this();
    auto later = [weak](auto work) {
        platform::MainQueue::async([weak, work] {
            if (auto self = weak.lock()) work(*self);
        });
    };

    chatViewModel.thread
        .sink([this](const std::shared_ptr<Thread>& thread) {
            statusCancellable_.cancel();
            showDraftOf(thread);
            thread_ = thread;
            syncResponseState(thread);
        })
        .store(cancellables_);
    syncResponseState(thread_);
    composerText.sinkChanges([this](const std::string&) { keepDraftWhenTypingPauses(); }).store(cancellables_);

    auto& bus = eventPublisher_.get();
    bus.appDidBecomeActive
        .sink([this] {
            isComposerFocused.set(true);
            isVisible.set(true);
        })
        .store(cancellables_);
    bus.appDidResignActive.sink([this] { isComposerFocused.set(false); }).store(cancellables_);
    bus.appDidHide.sink([this] { isVisible.set(false); }).store(cancellables_);
    bus.sendMessageHotkeyPressed.sink([this] { sendMessage(); }).store(cancellables_);
    bus.textCopiedForComposer
        .sink([this, later](const std::string& text) {
            platform::printLine("MessageComposerViewModel - received textCopiedForComposer event with text=%s", text);
            later([text](MessageComposerViewModel& self) { self.appendCopiedText(text); });
            eventPublisher_->windowKeyRequest.send();
        })
        .store(cancellables_);
    bus.cmdEnterHotkeyPressed.sink([later] { later([](MessageComposerViewModel& self) { self.stopResponseIfNeeded(); }); })
        .store(cancellables_);
    bus.screenshotTaken
        .sink([later](const std::filesystem::path& url) {
            later([url](MessageComposerViewModel& self) { self.attachScreenshot(url); });
        })
        .store(cancellables_);
    chatViewModel.chatWindowDidResignKey.sink([this] { isComposerFocused.set(false); }).store(cancellables_);
    bus.escHotkeyPressed
        .sink([this] {
            if (isComposerFocused.get()) removeLastContext();
        })
        .store(cancellables_);
}

void MessageComposerViewModel::setComposerText(std::string text) {
    activityMonitor_->markActivity();
    // A question is being typed: what the send needs is made ready
    // meanwhile, so the first send after launch does not wait for it.
    if (!text.empty()) LLMNetworker::prepareToSend();
    composerText.set(std::move(text));
}

void MessageComposerViewModel::replaceComposerText(size_t from, size_t length, std::string_view text) {
    activityMonitor_->markActivity();
    bool empty = false;
    composerText.modify([&](std::string& composed) {
        composed.replace(from, length, text);
        empty = composed.empty();
    });
    if (!empty) LLMNetworker::prepareToSend();
}

void MessageComposerViewModel::sendMessage() {
    if (composerText.get().empty() && imageAttachments.get().empty()) return;
    if (isResponseInProgress.get()) llmManager_->abortCompletion(thread_->id);
    std::string text = composerText.get();
    thread_->sendFromDraft(text);
    auto images = imageAttachments.get();
    // The request is on its way before the composer and the window change.
    auto request = llmManager_->sendMessage(thread_->id, text, images, makeLLMContexts(contexts.get()));
    isResponseInProgress.set(true);
    ++sendsUnderWay_;
    activityMonitor_->markActivity();
    composerText.set("");
    imageAttachments.set({});
    keepDraft(thread_);

    std::weak_ptr<MessageComposerViewModel> weak = weak_from_this();
    platform::Task<>::run([request, weak, thread = thread_, text = std::move(text), images = std::move(images)] {
        std::shared_ptr<Message> answer;
        try {
            answer = request.value();
        } catch (const std::exception& error) {
            platform::printLine(std::string("MessageComposerViewModel send failed: ") + error.what());
        }
        platform::MainQueue::async([weak, thread, answer, text, images] {
            if (auto self = weak.lock()) self->finishSend(thread, answer, text, images);
        });
    });
}

void MessageComposerViewModel::finishSend(const std::shared_ptr<Thread>& thread, const std::shared_ptr<Message>& answer,
                                          std::string text, std::vector<std::filesystem::path> images) {
    --sendsUnderWay_;
    thread->endSend(text, answer != nullptr);
    if (answer) {
        observeMessageStatus(answer);
        keepDraft(thread);
        return;
    }
    platform::printLine("MessageListVM LLMManage.sendMessage returned nil. Restoring composer.");
    // Into the thread it was sent to, shown or not.
    const bool shown = thread->id == thread_->id;
    if (shown) isResponseInProgress.set(false);
    activityMonitor_->markActivity();
    // What the user typed or attached while the message was on its way stays:
    // the message comes back first, the newer input after it.
    std::string typedMeanwhile = shown ? composerText.get() : thread->draft;
    if (!typedMeanwhile.empty()) text += "\n" + typedMeanwhile;
    for (const auto& image : shown ? imageAttachments.get() : thread->draftImages) {
        if (std::find(images.begin(), images.end(), image) == images.end()) images.push_back(image);
    }
    if (shown) {
        composerText.set(std::move(text));
        imageAttachments.set(std::move(images));
    } else {
        thread->draft = std::move(text);
        thread->draftImages = std::move(images);
    }
    keepDraft(thread);
}

void MessageComposerViewModel::showDraftOf(const std::shared_ptr<Thread>& thread) {
    if (thread_ && thread && thread_->id == thread->id) return;
    if (thread_) {
        thread_->draft = composerText.get();
        thread_->draftImages = imageAttachments.get();
        keepDraft(thread_);
    }
    if (!thread) return;
    // The shown draft lives in the composer alone.
    composerText.set(std::exchange(thread->draft, {}));
    imageAttachments.set(std::exchange(thread->draftImages, {}));
}

void MessageComposerViewModel::keepDraft(const std::shared_ptr<Thread>& thread) {
    thread->keepDraft(thread_ && thread->id == thread_->id ? composerText.get() : thread->draft);
}

void MessageComposerViewModel::keepDrafts() {
    if (thread_) keepDraft(thread_);
}

void MessageComposerViewModel::keepDraftWhenTypingPauses() {
    const bool waiting = draftSaveDeadline_.has_value();
    draftSaveDeadline_ = platform::Clock::current().now() + draftSaveDelay;
    if (!waiting) keepDraftAfter(draftSaveDelay);
}

void MessageComposerViewModel::keepDraftAfter(platform::Duration delay) {
    std::weak_ptr<MessageComposerViewModel> weak = weak_from_this();
    platform::MainQueue::asyncAfter(delay, [weak] {
        auto self = weak.lock();
        if (!self || !self->draftSaveDeadline_) return;
        const auto now = platform::Clock::current().now();
        if (now < *self->draftSaveDeadline_) return self->keepDraftAfter(*self->draftSaveDeadline_ - now);
        self->draftSaveDeadline_.reset();
        if (self->thread_) self->keepDraft(self->thread_);
    });
}

void MessageComposerViewModel::stopResponseIfNeeded() {
    if (isResponseInProgress.get()) llmManager_->abortCompletion(thread_->id);
}

void MessageComposerViewModel::removeImageAttachment(const std::filesystem::path& url) {
    std::weak_ptr<MessageComposerViewModel> weak = weak_from_this();
    platform::MainQueue::async([weak, url] {
        auto self = weak.lock();
        if (!self) return;
        auto images = self->imageAttachments.get();
        auto found = std::find(images.begin(), images.end(), url);
        if (found == images.end()) return;
        images.erase(found);
        self->imageAttachments.set(std::move(images));
    });
}

void MessageComposerViewModel::insertCodeBlock(const std::string& text) {
    std::string current = composerText.get();
    std::string fence = codeFence(text);
    if (!current.empty()) current += "\n";
    current += fence + "\n" + text + "\n" + fence + "\n";
    setComposerText(std::move(current));
    triggerScrollToEnd.set(triggerScrollToEnd.get() + 1);
}

void MessageComposerViewModel::appendCopiedText(const std::string& text) {
    std::string fence = codeFence(text);
    setComposerText(composerText.get() + fence + "\n" + text + "\n" + fence);
    triggerScrollToEnd.set(triggerScrollToEnd.get() + 1);
}

void MessageComposerViewModel::attachScreenshot(const std::filesystem::path& url) {
    auto images = imageAttachments.get();
    images.push_back(url);
    imageAttachments.set(std::move(images));
    isComposerFocused.set(true);
}

void MessageComposerViewModel::addContext(const ComposerContext& context) {
    if (auto list = contextActor.add(context)) contexts.set(std::move(*list));
}

void MessageComposerViewModel::removeContext(const std::string& id) {
    size_t before = contexts.get().size();
    contextActor.remove(id);
    auto list = contextActor.list();
    if (list.size() != before) contexts.set(std::move(list));
}

void MessageComposerViewModel::removeLastContext() {
    if (contextActor.removeLast()) contexts.set(contextActor.list());
}

void MessageComposerViewModel::syncResponseState(const std::shared_ptr<Thread>& thread) {
    auto last = thread ? thread->lastMessage() : nullptr;
    if (last && last->status().get() == Message::Status::loading) {
        setInProgressLater(true);
        observeMessageStatus(last);
    } else {
        setInProgressLater(false);
    }
}

void MessageComposerViewModel::observeMessageStatus(const std::shared_ptr<Message>& message) {
    // An answer that ended before we look (a fast provider) ends the
    // in-progress state at once instead of leaving it stuck.
    if (message->status().get() != Message::Status::loading) {
        endResponseIfLast(message);
        return;
    }
    statusCancellable_.cancel();
    std::weak_ptr<Message> observed = message;
    statusCancellable_ = message->status().sinkChanges([this, observed](const Message::Status& status) {
        if (status == Message::Status::loading) return;
        if (auto message = observed.lock()) endResponseIfLast(message);
        statusCancellable_.cancel();
    });
}

void MessageComposerViewModel::endResponseIfLast(const std::shared_ptr<Message>& message) {
    if (!thread_ || message->threadId != thread_->id) return;
    auto last = thread_->lastMessage();
    if (last && last->id == message->id) return setInProgressLater(false);
    // An answer that failed before any text leaves the thread, and may be
    // gone before it is looked at: it was the one under way unless a newer
    // message is on its way.
    if (sendsUnderWay_ > 0) return;
    const auto& messages = thread_->messages.get();
    if (std::none_of(messages.rbegin(), messages.rend(), [&](const auto& m) { return m->id == message->id; }))
        setInProgressLater(false);
}

void MessageComposerViewModel::setInProgressLater(bool inProgress) {
    std::weak_ptr<MessageComposerViewModel> weak = weak_from_this();
    platform::MainQueue::async([weak, inProgress] {
        if (auto self = weak.lock()) self->isResponseInProgress.set(inProgress);
    });
}

}  // namespace quillo
