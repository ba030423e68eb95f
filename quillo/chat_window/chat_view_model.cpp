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

    eventPublisher_->appWillBecomeActive
        .sink([this](const EventPublisher::AppSwitchContext& context) {
            takeXcodeContext(context.previousApplication, context.initiatedByToggleHotkey);
        })
        .store(cancellables_);
    eventPublisher_->appDidResignActive.sink([this] { forgetEditorRead(); }).store(cancellables_);
    eventPublisher_->appDidHide.sink([this] { forgetEditorRead(); }).store(cancellables_);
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
    keychainCancellable_.cancel();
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

void ChatViewModel::checkApiKey() {
    const ChatProvider provider = ChatProvider::current();
    keychainCancellable_.cancel();
    if (!provider.needsStoredKey() || provider.storedKey()) {
        haveApiKey.set(true);
        // A refusal for lack of a key brings the cover back.
        std::weak_ptr<bool> alive = alive_;
        keychainCancellable_ = ChatProvider::keyRefusedEvent().sink([this, alive] {
            platform::MainQueue::async([this, alive] {
                if (!alive.lock()) return;
                haveApiKey.set(false);
                awaitKey(ChatProvider::current().keyItem());
            });
        });
        return;
    }
    awaitKey(provider.keyItem());
}

void ChatViewModel::awaitKey(const std::string& item) {
    keychainCancellable_.cancel();
    std::weak_ptr<bool> alive = alive_;
    keychainCancellable_ = Keychain::setKeyEvent().sink([this, alive, item](const std::string& name) {
        if (name != item) return;
        platform::MainQueue::async([this, alive] {
            if (alive.lock()) checkApiKey();
        });
    });
}

void ChatViewModel::startNewThread() { thread.set(threadManager_->createNewThread()); }

}  // namespace quillo
