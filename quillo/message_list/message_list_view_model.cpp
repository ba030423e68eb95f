#include "quillo/message_list/message_list_view_model.hpp"

#include <malloc.h>

#include <algorithm>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include "platform/core/logger.hpp"
#include "platform/core/main_queue.hpp"
#include "platform/core/text.hpp"
#include "quillo/chat_store/app_database.hpp"
#include "quillo/chat_store/thread_list.hpp"
#include "quillo/llm/llm_manager.hpp"
#include "quillo/message_list/main_actor.hpp"
#include "quillo/xcode/activity_monitor.hpp"

namespace quillo {

namespace {

// The first 20 characters of the text, quoted, or nil.
std::string textPrefix(const Message& message) {
    auto text = message.text.get();
    if (!text) return "nil";
    return "\"" + std::string(platform::text::graphemeSlice(*text, 0, 20)) + "\"";
}

std::string describe(const std::optional<Size>& size) {
    if (!size) return "nil";
    std::ostringstream out;
    out << "(" << size->width << ", " << size->height << ")";
    return out.str();
}

std::string number(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

void markActivity() { Injected<ActivityMonitor>()->markActivity(); }

}  // namespace

// Switcher

ThreadSwitcher::~ThreadSwitcher() { currentTask_.cancel(); }

void ThreadSwitcher::switchThread(std::shared_ptr<Thread> thread, std::vector<std::shared_ptr<Message>> snapshot,
                                  uint64_t sequence, const std::shared_ptr<MessageListViewModel>& viewModel) {
    std::lock_guard lock(mutex_);
    currentTask_.cancel();
    std::weak_ptr<MessageListViewModel> weak = viewModel;
    auto shadowModel = viewModel->shadowModel;
    currentTask_ = platform::Task<>::run([thread, snapshot, sequence, weak, shadowModel] {
        if (platform::isCancelled()) return;
        auto shadowThread = shadowModel->actor.getShadowThread(thread->id, shadowThreadWaitLimit);
        if (platform::isCancelled()) return;
        // A thread not tracked in time takes the self-sizing path, and is
        // measured from now on.
        if (!shadowThread) shadowModel->trackLater(thread);
        const bool measured = shadowThread && shadowThread->isReady();
        const auto id = thread->id.uuidString();
        const auto count = std::to_string(snapshot.size());
        if (measured) {
            if (!platform::sleepFor(std::chrono::milliseconds(10)) || platform::isCancelled()) return;
            platform::printLine("ThreadSwitcher switching to thread=" + id + " messages.count=" + count);
            auto self = weak.lock();
            if (!self) return;
            auto rows = self->updateMessages(snapshot, false);
            self.reset();
            if (platform::isCancelled()) return;
            std::vector<std::shared_ptr<MessageViewModel>> shown;
            onMainActor([&] {
                auto self = weak.lock();
                if (self && self->applySwitch(sequence, thread, std::move(rows), false)) shown = self->messages.get();
            });
            // Drawing goes on row by row from the last, leaving the main
            // thread free in between.
            for (auto row = shown.rbegin(); row != shown.rend(); ++row) {
                if (platform::isCancelled()) return;
                if (!platform::sleepFor(std::chrono::milliseconds(10)) || platform::isCancelled()) return;
                onMainActor([&] { (*row)->render = true; });
            }
        } else {
            if (!platform::sleepFor(std::chrono::milliseconds(100)) || platform::isCancelled()) return;
            auto self = weak.lock();
            if (!self) return;
            auto rows = self->updateMessages(snapshot, true);
            self.reset();
            if (platform::isCancelled()) return;
            onMainActor([&] {
                auto self = weak.lock();
                if (!self) return;
                if (self->applySwitch(sequence, thread, std::move(rows), true)) {
                    platform::printLine("ThreadSwitcher switching to thread=" + id + " messages.count=" + count +
                                        " autosizing=true");
                }
            });
        }
    });
}

// Model

std::shared_ptr<MessageListViewModel> MessageListViewModel::make(
    const platform::Published<std::shared_ptr<Thread>>& currentThread,
    std::shared_ptr<MessageListViewShadowModel> shadowModel) {
    std::shared_ptr<MessageListViewModel> model(new MessageListViewModel(currentThread.get(), std::move(shadowModel)));
    model->start(currentThread);
    return model;
}

MessageListViewModel::MessageListViewModel(std::shared_ptr<Thread> thread,
                                           std::shared_ptr<MessageListViewShadowModel> shadowModel)
    : shadowModel(std::move(shadowModel)), thread(this, std::move(thread)) {}

MessageListViewModel::~MessageListViewModel() = default;

void MessageListViewModel::start(const platform::Published<std::shared_ptr<Thread>>& currentThread) {
    std::weak_ptr<MessageListViewModel> weak = weak_from_this();
    // Without a thread yet the list loads until the chat window has one.
    if (auto current = thread.get()) {
        platform::printLine("MessageListVM init thread=" + current->id.uuidString());
        requestSwitch(current);
    }
    currentThread
        .sink([weak](const std::shared_ptr<Thread>& delivered) {
            auto self = weak.lock();
            // Compared with the last requested thread, not the one shown: a
            // quick A-B-A ends on A.
            if (!self || !delivered || delivered->id == self->lastRequestedThreadId_) return;
            self->requestSwitch(delivered);
        })
        .store(cancellables_);
    shadowModel->messageWidth
        .sink([weak](double width) {
            if (auto self = weak.lock()) self->handleMessageWidth(width);
        })
        .store(cancellables_);
    Injected<LLMManager>()
        ->sendMessageError.sink([weak](const LLMManager::SendError& error) {
            if (auto self = weak.lock()) self->receiveError(error);
        })
        .store(cancellables_);
    // The notice that messages could not be saved goes once they are.
    Injected<LLMManager>()
        ->unsavedMessagesSaved.sink([weak] {
            auto self = weak.lock();
            if (self && self->errorText.get().value_or("").starts_with(LLMManager::kSaveFailedText)) {
                self->errorText = std::nullopt;
            }
        })
        .store(cancellables_);
    // A damaged history was kept aside, or the history cannot be saved: the
    // user is told once.
    if (auto notice = AppDatabase::takeOpeningNotice()) receiveError({std::nullopt, *notice});
    platform::MainQueue::asyncAfter(loadingBarDelay, [weak] {
        auto self = weak.lock();
        if (self && self->isLoading.get() && self->loadingProgress.get() != 1.0) self->loadingBarOpacity = 1.0;
    });
}

void MessageListViewModel::requestSwitch(const std::shared_ptr<Thread>& target) {
    lastRequestedThreadId_ = target->id;
    const uint64_t sequence = ++switchSequence_;
    autoScrollManager_.resetForThreadSwitch();
    isAutoScrollEnabled_ = true;
    lastSwitchThreadTime_ = platform::Clock::current().now().time_since_epoch().count();
    threadSwitcher_.switchThread(target, target->messages.get(), sequence, shared_from_this());
}

bool MessageListViewModel::applySwitch(uint64_t sequence, const std::shared_ptr<Thread>& target,
                                       std::vector<std::shared_ptr<MessageViewModel>> rows, bool autosizing) {
    if (sequence != switchSequence_) return false;
    // Messages that arrived during the switch join; messages gone leave.
    std::unordered_map<platform::Uuid, std::shared_ptr<MessageViewModel>> built;
    for (auto& row : rows) built.emplace(row->message->id, std::move(row));
    std::vector<std::shared_ptr<MessageViewModel>> reconciled;
    for (const auto& message : target->messages.get()) {
        auto found = built.find(message->id);
        if (found != built.end()) {
            reconciled.push_back(std::move(found->second));
            built.erase(found);
        } else if (message->threadId == target->id) {
            reconciled.push_back(MessageViewModel::make(message, Size{}, true));
        }
    }
    if (!autosizing) {
        platform::printLine("ThreadSwitcher updating messages (count=" + std::to_string(reconciled.size()) +
                            ") for thread=" + target->id.uuidString() + " autosizing=false");
        autoMessageWidth = false;
        messages = std::move(reconciled);
        setThread(target);
        isLoading = false;
    } else {
        isLoading = false;
        autoMessageWidth = true;
        messages = std::move(reconciled);
        setThread(target);
    }
    if (loadingBarOpacity.get() != 0.0) loadingBarOpacity = 0.0;
    return true;
}

void MessageListViewModel::setThread(const std::shared_ptr<Thread>& target) {
    // A send error is about the thread it happened in; the notice that
    // messages could not be saved is about every thread.
    const auto& error = errorText.get();
    if (thread.get() && thread.get() != target && error && !error->starts_with(LLMManager::kSaveFailedText)) {
        errorText = std::nullopt;
    }
    textCancellable_.cancel();
    statusCancellable_.cancel();
    streamingMessage_.reset();
    thread = target;
    if (auto unseen = unseenErrors_.extract(target->id)) errorText = unseen.mapped();
    subscribeToThread(target);
}

void MessageListViewModel::subscribeToThread(const std::shared_ptr<Thread>& target) {
    platform::printLine("MessageListVM subscribeToThread thread=" + target->id.uuidString());
    threadCancellable_.cancel();
    observeLastMessage(*target);
    std::weak_ptr<MessageListViewModel> weak = weak_from_this();
    threadCancellable_ = target->newMessageEvent.sink([weak](const std::shared_ptr<Message>& message) {
        if (auto self = weak.lock()) self->onNewMessageEvent(message);
    });
}

void MessageListViewModel::onNewMessageEvent(const std::shared_ptr<Message>& message) {
    platform::printLine("MessageListVM newMessageEvent message id=%{public}s text=%s", message->id.uuidString(),
                        textPrefix(*message));
    if (message->status().get() == Message::Status::loading) observeStreamingMessage(message);
    platform::MainQueue::async([weak = weak_from_this(), message] {
        auto self = weak.lock();
        if (!self) return;
        self->addNewMessage(message);
        // The notice of unsaved messages stays until they are saved.
        if (!self->errorText.get().value_or("").starts_with(LLMManager::kSaveFailedText)) {
            self->errorText = std::nullopt;
        }
    });
}

void MessageListViewModel::observeLastMessage(const Thread& target) {
    auto last = target.lastMessage();
    if (last && last->status().get() == Message::Status::loading) observeStreamingMessage(last);
}

void MessageListViewModel::observeStreamingMessage(const std::shared_ptr<Message>& message) {
    if (message->status().get() == Message::Status::complete) return;
    textCancellable_.cancel();
    statusCancellable_.cancel();
    streamingMessage_ = message;
    std::weak_ptr<MessageListViewModel> weak = weak_from_this();
    // Each change, not its text: a long answer is not copied at every
    // change only to be dropped. A change delivered after the cancel does
    // nothing.
    auto alive = std::make_shared<std::atomic<bool>>(true);
    auto changes = std::make_shared<platform::AnyCancellable>(
        message->text.sink([weak, alive](const std::optional<platform::SharedText>&) {
            platform::MainQueue::async([weak, alive] {
                auto self = weak.lock();
                if (!self || !alive->load()) return;
                markActivity();
                self->triggerAutoScroll = self->triggerAutoScroll.get() + 1;
            });
        }));
    textCancellable_ = platform::AnyCancellable([alive, changes] {
        alive->store(false);
        changes->cancel();
    });
    statusCancellable_ = message->status().sink([weak, message](Message::Status status) {
        if (status == Message::Status::error) {
            // An answer that failed before any text leaves its thread: its
            // row goes too.
            platform::MainQueue::async([weak, message] {
                if (auto self = weak.lock()) self->dropRowIfGone(message);
            });
        }
        if (status != Message::Status::complete) return;
        auto self = weak.lock();
        if (!self || self->streamingMessage_ != message) return;
        platform::MainQueue::async([weak] {
            auto self = weak.lock();
            if (!self) return;
            self->triggerAutoScroll = self->triggerAutoScroll.get() + 1;
            self->returnMemoryWhenIdle();
        });
        self->streamingMessage_.reset();
        self->textCancellable_.cancel();
        self->statusCancellable_.cancel();
    });
}

void MessageListViewModel::returnMemoryWhenIdle() {
    const uint64_t ended = ++answersEnded_;
    platform::MainQueue::asyncAfter(memoryReturnDelay, [weak = weak_from_this(), ended] {
        auto self = weak.lock();
        // A later answer ended, or one streams: its own end returns it.
        if (!self || ended != self->answersEnded_ || self->streamingMessage_) return;
        platform::Task<>::run(self->returnFreedMemory);
    });
}

void MessageListViewModel::dropRowIfGone(const std::shared_ptr<Message>& message) {
    const auto current = thread.get();
    if (!current || message->threadId != current->id) return;
    const auto inThread = current->messages.get();
    if (std::find(inThread.begin(), inThread.end(), message) != inThread.end()) return;
    auto rows = messages.get();
    const auto gone =
        std::remove_if(rows.begin(), rows.end(), [&](const auto& row) { return row->message == message; });
    if (gone == rows.end()) return;
    rows.erase(gone, rows.end());
    messages = std::move(rows);
}

void MessageListViewModel::addNewMessage(const std::shared_ptr<Message>& message) {
    markActivity();
    platform::printLine("MessageListViewModel addNewMessage mid=%{public}s tid=%{public}s text=%s",
                        message->id.uuidString(), message->threadId.uuidString(), textPrefix(*message));
    // A late event of the thread shown before a switch, or a message already
    // listed by the switch, is not appended.
    auto current = messages.get();
    if (message->threadId != thread.get()->id) return;
    if (std::any_of(current.begin(), current.end(), [&](const auto& row) { return row->message->id == message->id; })) {
        return;
    }
    current.push_back(MessageViewModel::make(message, Size{}, true));
    messages = std::move(current);
}

platform::Task<> MessageListViewModel::loadOlderMessages() {
    auto current = thread.get();
    const auto lastSwitch = lastSwitchThreadTime_.load();
    const bool settling = lastSwitch >= 0 && platform::Clock::current().now() <
                                                 platform::TimePoint(platform::Duration(lastSwitch)) +
                                                     autoScrollUpdatesDisabledPeriod;
    if (!current || !current->olderMessages || loadingOlderMessages_ || isLoading.get() || settling) {
        return platform::Task<>::run([] {});
    }
    loadingOlderMessages_ = true;
    std::weak_ptr<MessageListViewModel> weak = weak_from_this();
    const auto before = *current->olderMessages;
    const uint64_t sequence = switchSequence_;
    return platform::Task<>::run([weak, current, before, sequence] {
        auto page = Injected<ThreadLoader>()->loadOlderMessages(current->id, before);
        auto self = weak.lock();
        if (!self) return;
        // Built here, with the sizes measured so far, so the main thread only
        // puts them in. They draw at once: only a switch draws its rows one
        // by one, and no switch comes to draw these.
        auto rows = self->updateMessages(page.messages, true);
        self->shadowModel->actor.trackOlderMessages(page.messages);
        self.reset();
        onMainActor([&] {
            auto self = weak.lock();
            if (!self) return;
            self->loadingOlderMessages_ = false;
            current->prependPage(std::move(page));
            if (sequence != self->switchSequence_ || self->thread.get() != current) return;
            // Read in place: each copy of a long list touches every row.
            self->messages.read([&](const auto& listed) { rows.insert(rows.end(), listed.begin(), listed.end()); });
            self->messages = std::move(rows);
        });
    });
}

std::vector<std::shared_ptr<MessageViewModel>> MessageListViewModel::updateMessages(
    const std::vector<std::shared_ptr<Message>>& list, bool render) {
    std::vector<platform::Uuid> ids;
    ids.reserve(list.size());
    for (const auto& message : list) ids.push_back(message->id);
    return makeMessageViewModels(list, shadowModel->actor.getShadowMessages(ids), render);
}

std::vector<std::shared_ptr<MessageViewModel>> MessageListViewModel::makeMessageViewModels(
    const std::vector<std::shared_ptr<Message>>& list, const ShadowMessages& sizes, bool render) {
    platform::printLine("makeMessageViewModels messages.count=" + std::to_string(list.size()));
    std::vector<std::shared_ptr<MessageViewModel>> rows;
    rows.reserve(list.size());
    for (const auto& message : list) {
        std::optional<Size> size;
        if (auto found = sizes.find(message->id); found != sizes.end()) size = found->second.size;
        rows.push_back(MessageViewModel::make(message, size, render));
    }
    std::string lastRows;
    for (size_t i = rows.size() > 3 ? rows.size() - 3 : 0; i < rows.size(); ++i) {
        if (!lastRows.empty()) lastRows += ",";
        lastRows += rows[i]->message->id.uuidString() + " " + describe(rows[i]->size.get()) + " " +
                    (rows[i]->render.get() ? "true" : "false");
    }
    platform::printLine(lastRows);
    return rows;
}

void MessageListViewModel::updateContentHeight(double height) { autoScrollManager_.setContentViewHeight(height); }

void MessageListViewModel::contentViewBoundsDidChange(double visibleBottom) {
    const auto lastSwitch = lastSwitchThreadTime_.load();
    const auto now = platform::Clock::current().now();
    // Right after a switch the list settles: its positions are not the user's.
    if (lastSwitch >= 0 &&
        now < platform::TimePoint(platform::Duration(lastSwitch)) + autoScrollUpdatesDisabledPeriod) {
        return;
    }
    markActivity();
    isAutoScrollEnabled_ = autoScrollManager_.update(visibleBottom);
}

void MessageListViewModel::returnedAboveEnd() {
    autoScrollManager_.stopFollowing();
    isAutoScrollEnabled_ = false;
}

void MessageListViewModel::contentViewWasMoved(double visibleBottom) { autoScrollManager_.recordPosition(visibleBottom); }

void MessageListViewModel::handleMessageWidth(double width) {
    platform::printLine("MessageListViewModel newMessageWidth=" + number(width) +
                        " prevMessageWidth=" + number(messageWidth_));
    if (width == messageWidth_) return;
    if (messageWidth_ == 0) {
        messageWidth_ = width;
        return;
    }
    const uint64_t generation = ++widthChangeGeneration_;
    std::weak_ptr<MessageListViewModel> weak = weak_from_this();
    platform::MainQueue::asyncAfter(messageWidthResizeDebounceDelay, [weak, generation] {
        auto self = weak.lock();
        // A later change has restarted the wait.
        if (!self || generation != self->widthChangeGeneration_) return;
        self->shadowModel->reset();
    });
    platform::MainQueue::async([weak] {
        if (auto self = weak.lock()) self->autoMessageWidth = true;
    });
    messageWidth_ = width;
}

void MessageListViewModel::receiveError(const LLMManager::SendError& error) {
    platform::printLine("received error text = %s", error.text);
    platform::MainQueue::async([weak = weak_from_this(), error] {
        auto self = weak.lock();
        if (!self) return;
        const auto& shown = self->thread.get();
        const bool isShown = shown && shown->id == error.threadId && self->lastRequestedThreadId_ == shown->id;
        // Another thread's error waits for that thread to be shown.
        if (error.threadId && !isShown) {
            self->unseenErrors_[*error.threadId] = error.text;
            return;
        }
        self->errorText = error.text;
    });
}

}  // namespace quillo
