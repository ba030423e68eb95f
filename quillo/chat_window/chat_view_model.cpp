#include "quillo/chat_window/chat_view_model.hpp"

#include "platform/core/logger.hpp"
#include "platform/core/main_queue.hpp"
#include "quillo/chat_window/message_composer_view_model.hpp"
#include "quillo/llm/chat_provider.hpp"
#include "quillo/chat_window/navigation_bar_view_model.hpp"
#include "quillo/message_list/message_list_view_model.hpp"
#include "quillo/message_list/message_list_view_shadow_model.hpp"
#include "shared/keychain.hpp"

namespace quillo {

ChatViewModel::ChatViewModel(std::shared_ptr<Thread> initialThread) : thread(this, nullptr) {
    platform::printLine("ChatViewModel init");
    thread.set(std::move(initialThread));
    composerViewModel_ = MessageComposerViewModel::make(*this);
    shadowModel_ = MessageListViewShadowModel::make();
    messageListViewModel_ = MessageListViewModel::make(thread, shadowModel_);
    navigationBarViewModel_ = std::make_unique<NavigationBarViewModel>(*this);
    checkApiKey();
    followKey();

    eventPublisher_->appWillBecomeActive
        .sink([this](const EventPublisher::AppSwitchContext& context) {
            takeXcodeContext(context.previousApplication, context.initiatedByToggleHotkey);
        })
        .store(cancellables_);
    eventPublisher_->appDidResignActive.sink([this] { leave(); }).store(cancellables_);
    eventPublisher_->appDidHide.sink([this] { leave(); }).store(cancellables_);
    std::weak_ptr<bool> alive = alive_;
    eventPublisher_->nHotkeyPressed
        .sink([this, alive] {
            platform::MainQueue::async([this, alive] {
                if (alive.lock()) startNewThread();
            });
        })
        .store(cancellables_);
}

ChatViewModel::~ChatViewModel() {
    editorAnswer_.cancel();
    cancellables_.cancelAll();
}

void ChatViewModel::takeXcodeContext(const platform::workspace::RunningApplicationRef& previousApplication,
                                     bool initiatedByToggleHotkey) {
    if (!previousApplication || !previousApplication->bundleIdentifier()) return;
    if (!RunningXcodeApp::isEditor(*previousApplication)) return;
    auto xcode = runningXcodeApp_->runningApp();
    if (!xcode || xcode->isTerminated()) return;
    // Another editor than the one followed: its selection is not the one read.
    if (xcode->processIdentifier() != previousApplication->processIdentifier()) return;
    if (!initiatedByToggleHotkey) return;

    // Read now, while the editor is still the frontmost application.
    forgetEditorRead();
    takeEditorContext(xcode->processIdentifier());
}

void ChatViewModel::takeEditorContext(pid_t editor) {
    // The editor's notice of a selection made just before the key may come
    // after it.
    std::weak_ptr<bool> alive = alive_;
    runningXcodeApp_->readEditorAfresh([this, alive, editor, left = timesLeft_] {
        if (!alive.lock() || left != timesLeft_) return;
        auto xcode = runningXcodeApp_->runningApp();
        if (xcode && !xcode->isTerminated() && xcode->processIdentifier() == editor) insertEditorContext(editor);
    });
}

void ChatViewModel::insertEditorContext(pid_t editor) {
    auto selection = runningXcodeApp_->getSelectedText();
    if (selection.unanswered) {
        readOnceEditorAnswers(editor);
        return;
    }
    if (selection.text) composerViewModel_->insertCodeBlock(*selection.text);
    if (auto url = runningXcodeApp_->getActiveFileURL()) {
        platform::printLine("ChatViewModel takeXcodeContext file=%s", url->string());
        composerViewModel_->addContext(ComposerContext::file(*url));
    }
}

void ChatViewModel::readOnceEditorAnswers(pid_t editor) {
    platform::printLine("ChatViewModel takeXcodeContext: the editor did not answer; it is read once it does");
    editorToRead_ = editor;
    std::weak_ptr<bool> alive = alive_;
    editorAnswer_ = runningXcodeApp_->axNotification.sink([this, alive](const std::string& name) {
        if (name != "AXFocusedUIElementChanged") return;
        // Off the notice, which must not end its own subscription.
        platform::MainQueue::async([this, alive] {
            if (!alive.lock() || !editorToRead_) return;
            const pid_t editor = *editorToRead_;
            forgetEditorRead();
            auto xcode = runningXcodeApp_->runningApp();
            if (!xcode || xcode->isTerminated() || xcode->processIdentifier() != editor) return;
            takeEditorContext(editor);
        });
    });
}

void ChatViewModel::forgetEditorRead() {
    editorToRead_.reset();
    editorAnswer_.cancel();
}

void ChatViewModel::leave() {
    ++timesLeft_;
    forgetEditorRead();
}

void ChatViewModel::checkApiKey() {
    const ChatProvider provider = ChatProvider::current();
    keyItem_ = provider.keyItem();
    if (!provider.needsStoredKey()) {
        haveApiKey.set(!refused_);
        return;
    }
    // A keyring that does not answer raises no cover: sending says why it
    // cannot go.
    auto show = [this](const Keychain::Answer& key) { haveApiKey.set(!refused_ && (key.value || !key.answered)); };
    if (auto key = Keychain::kept(keyItem_)) return show(*key);
    std::weak_ptr<bool> alive = alive_;
    Keychain::read(keyItem_, [this, alive, item = keyItem_, show](const Keychain::Answer& key) {
        if (alive.lock() && item == keyItem_) show(key);
    });
}

void ChatViewModel::followKey() {
    std::weak_ptr<bool> alive = alive_;
    // Each may come from another thread; all are decided on the main queue.
    auto recheck = [this, alive](std::optional<std::string> item, bool forgetRefusal) {
        platform::MainQueue::async([this, alive, item = std::move(item), forgetRefusal] {
            if (!alive.lock() || (item && *item != keyItem_)) return;
            if (forgetRefusal) refused_ = false;
            checkApiKey();
        });
    };
    ChatProvider::changedEvent().sink([recheck] { recheck(std::nullopt, true); }).store(cancellables_);
    Keychain::setKeyEvent().sink([recheck](const std::string& item) { recheck(item, true); }).store(cancellables_);
    Keychain::keptAnswerChangedEvent()
        .sink([recheck](const std::string& item) { recheck(item, false); })
        .store(cancellables_);
    // A refusal for lack of a key brings the cover back until a key or
    // another server is set up, or an answer shows the server needs none.
    ChatProvider::keyRefusedEvent()
        .sink([this, alive] {
            platform::MainQueue::async([this, alive] {
                if (!alive.lock()) return;
                refused_ = true;
                haveApiKey.set(false);
            });
        })
        .store(cancellables_);
    ChatProvider::answerSucceededEvent()
        .sink([this, alive] {
            platform::MainQueue::async([this, alive] {
                if (!alive.lock() || !refused_) return;
                refused_ = false;
                checkApiKey();
            });
        })
        .store(cancellables_);
}

void ChatViewModel::startNewThread() { thread.set(threadManager_->createNewThread()); }

}  // namespace quillo
