#include "quillo/chat_window/chat_view_model.hpp"

#include "platform/core/logger.hpp"
#include "platform/core/main_queue.hpp"
#include "quillo/chat_window/message_composer_view_model.hpp"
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
    cancellables_.cancelAll();
}

void ChatViewModel::takeXcodeContext(const platform::workspace::RunningApplicationRef& previousApplication,
                                     bool initiatedByToggleHotkey) {
    if (!previousApplication || !previousApplication->bundleIdentifier()) return;
    if (*previousApplication->bundleIdentifier() != RunningXcodeApp::xcodeBundleIdentifier) return;
    auto xcode = runningXcodeApp_->runningApp();
    if (!xcode || xcode->isTerminated()) return;
    if (!initiatedByToggleHotkey) return;

    // Read now, while the editor is still the frontmost application.
    if (auto text = runningXcodeApp_->getSelectedText()) composerViewModel_->insertCodeBlock(*text);
    if (auto url = runningXcodeApp_->getActiveFileURL()) composerViewModel_->addContext(ComposerContext::file(*url));
}

void ChatViewModel::checkApiKey() {
    if (Keychain::get(Keychain::openAIApiKeyKey)) {
        haveApiKey.set(true);
        return;
    }
    keychainCancellable_.cancel();
    std::weak_ptr<bool> alive = alive_;
    keychainCancellable_ = Keychain::setKeyEvent().sink([this, alive](const std::string& name) {
        if (name != Keychain::openAIApiKeyKey) return;
        platform::MainQueue::async([this, alive] {
            if (alive.lock()) haveApiKey.set(true);
        });
        keychainCancellable_.cancel();
    });
}

void ChatViewModel::startNewThread() { thread.set(threadManager_->createNewThread()); }

}  // namespace quillo
