#pragma once
// The root model of the chat window: the thread it shows, whether a chat key
// exists, and the four child models (composer, message list, its hidden
// measuring model, thread tabs). Takes the editor's selection and active file
// when the chat hot key brings the window up over the editor, and opens a new
// thread on Ctrl+N.
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/core/reactive.hpp"
#include "platform/workspace/workspace.hpp"
#include "quillo/chat_store/thread.hpp"
#include "quillo/chat_store/thread_list.hpp"
#include "quillo/shell/dependency_injector.hpp"
#include "quillo/shell/event_publisher.hpp"
#include "quillo/xcode/running_xcode_app.hpp"

namespace quillo {

class MessageComposerViewModel;
class MessageListViewModel;
class MessageListViewShadowModel;
class NavigationBarViewModel;

class ChatViewModel : public platform::ObservableObject {
public:
    // Main thread.
    explicit ChatViewModel(std::shared_ptr<Thread> thread);
    ~ChatViewModel() override;
    ChatViewModel(const ChatViewModel&) = delete;
    ChatViewModel& operator=(const ChatViewModel&) = delete;

    platform::Published<std::shared_ptr<Thread>> thread;
    platform::Published<bool> haveApiKey{this, false};
    platform::PassthroughSubject<> chatWindowDidResignKey;

    MessageComposerViewModel& composerViewModel() const { return *composerViewModel_; }
    const std::shared_ptr<MessageComposerViewModel>& composer() const { return composerViewModel_; }
    const std::shared_ptr<MessageListViewModel>& messageListViewModel() const { return messageListViewModel_; }
    const std::shared_ptr<MessageListViewShadowModel>& shadowModel() const { return shadowModel_; }
    NavigationBarViewModel& navigationBarViewModel() const { return *navigationBarViewModel_; }

    void takeXcodeContext(const platform::workspace::RunningApplicationRef& previousApplication,
                          bool initiatedByToggleHotkey);
    // Whether the cover asking for a key shows: it does when the provider
    // of the moment needs a stored key and the keyring has none for it, or
    // after it refused for lack of one until an answer succeeds. Follows every change of the stored
    // provider and of its key, without a restart.
    void checkApiKey();
    void startNewThread();

private:
    // Checks again when the provider is stored, its key is stored or the
    // keyring's answer for it changes, and covers after a refusal until an
    // answer succeeds.
    void followKey();
    // The followed editor's selection and file, into the composer, as it
    // shows them once read afresh.
    void takeEditorContext(pid_t editor);
    void insertEditorContext(pid_t editor);
    // An editor that did not answer the chat key's reads (a loaded machine)
    // is read once it answers again, which tells its focus afresh; leaving
    // the chat first forgets it.
    void readOnceEditorAnswers(pid_t editor);
    void forgetEditorRead();
    void leave();

    std::shared_ptr<MessageComposerViewModel> composerViewModel_;
    std::shared_ptr<MessageListViewShadowModel> shadowModel_;
    std::shared_ptr<MessageListViewModel> messageListViewModel_;
    std::unique_ptr<NavigationBarViewModel> navigationBarViewModel_;
    platform::CancellableSet cancellables_;
    // The keyring item of the provider last checked, and whether it refused
    // for lack of a key since.
    std::string keyItem_;
    bool refused_ = false;
    std::optional<pid_t> editorToRead_;
    // Times the chat was left: an editor's read asked for before is not taken.
    uint64_t timesLeft_ = 0;
    platform::AnyCancellable editorAnswer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    Injected<EventPublisher> eventPublisher_;
    Injected<ThreadManager> threadManager_;
    Injected<RunningXcodeApp> runningXcodeApp_;
};

}  // namespace quillo
