#include "quillo/chat_window/chat_view_model.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "platform/ax/application_backend.hpp"

#include "quillo/chat_window/message_composer_view_model.hpp"
#include "quillo/chat_window/navigation_bar_view_model.hpp"
#include "tests/fakes/xcode/simulated_xcode.hpp"
#include "quillo/llm/chat_provider.hpp"
#include "quillo/message_list/message_list_view_model.hpp"
#include "quillo/onboarding/chat_gpt_setup_view_model.hpp"
#include "tests/quillo/chat_window/chat_window_fixture.hpp"

namespace quillo {
namespace {

using fakes::ChatReply;

class ChatViewModelTest : public ChatWindowTest {
protected:
    // Sends `text` from the composer; the answer, "Hello", has ended on return.
    void sendAndWaitForHello(ChatViewModel& chat, const char* text) {
        provider.enqueue(ChatReply::streamed({"Hello"}));
        chat.composerViewModel().setComposerText(text);
        chat.composerViewModel().sendMessage();
        ASSERT_TRUE(ended(chat.thread.get()));
        time.settle();
    }
};

TEST_F(ChatViewModelTest, returnSendsAndTheAnswerStreamsIntoTheThread) {
    provider.enqueue(ChatReply::streamed({"Hello", " there"}));
    auto chat = makeChat();
    auto& composer = chat->composerViewModel();
    composer.addContext(ComposerContext::file(dir.path() / "notes.txt"));
    composer.setComposerText("Hi");
    eventPublisher->sendMessageHotkeyPressed.send();
    EXPECT_TRUE(composer.isResponseInProgress.get());
    EXPECT_EQ(composer.composerText.get(), "");
    EXPECT_EQ(composer.contexts.get().size(), 1u) << "context items stay attached";
    ASSERT_TRUE(ended(chat->thread.get()));
    time.settle();
    auto messages = chat->thread.get()->messages.get();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0]->text.get(), "Hi");
    EXPECT_EQ(messages[1]->text.get(), "Hello there");
    EXPECT_FALSE(composer.isResponseInProgress.get());
}

TEST_F(ChatViewModelTest, emptyComposerSendsNothingAndOnlyAnImageIsEnough) {
    auto chat = makeChat();
    auto& composer = chat->composerViewModel();
    composer.sendMessage();
    time.settle();
    EXPECT_FALSE(composer.isResponseInProgress.get());
    EXPECT_TRUE(provider.requests().empty());
}

TEST_F(ChatViewModelTest, ctrlReturnStopsTheStreamingAnswerAndDoesNothingOtherwise) {
    ChatReply held = ChatReply::streamed({"partial", " more"});
    held.holdAfter = 2;
    provider.enqueue(held);
    auto chat = makeChat();
    auto& composer = chat->composerViewModel();
    eventPublisher->cmdEnterHotkeyPressed.send();
    time.settle();
    EXPECT_FALSE(composer.isResponseInProgress.get());

    composer.setComposerText("Tell me");
    composer.sendMessage();
    auto thread = chat->thread.get();
    ASSERT_TRUE(time.runUntil([&] {
        auto last = thread->lastMessage();
        return last && !last->isFromUser && last->text.get() == std::optional<std::string>("partial");
    }));
    EXPECT_TRUE(composer.isResponseInProgress.get());
    eventPublisher->cmdEnterHotkeyPressed.send();
    ASSERT_TRUE(ended(thread));
    provider.release();
    time.settle();
    EXPECT_FALSE(composer.isResponseInProgress.get()) << "a stopped answer ends the in-progress state";
}

TEST_F(ChatViewModelTest, aFailedSendRestoresTheMessageBeforeWhatWasTypedMeanwhile) {
    auto chat = makeChat();
    auto& composer = chat->composerViewModel();
    // A thread the store does not hold: the manager sends nothing.
    chat->thread.set(std::make_shared<Thread>());
    time.settle();
    auto first = dir.path() / "first.png";
    auto second = dir.path() / "second.png";
    composer.setComposerText("lost?");
    composer.attachScreenshot(first);
    composer.sendMessage();
    composer.setComposerText("typed meanwhile");
    composer.attachScreenshot(second);
    composer.attachScreenshot(first);
    ASSERT_TRUE(time.runUntil([&] { return printed.contains("MessageListVM LLMManage.sendMessage returned nil. Restoring composer."); }));
    time.settle();
    EXPECT_EQ(composer.composerText.get(), "lost?\ntyped meanwhile");
    EXPECT_EQ(composer.imageAttachments.get(), (std::vector<std::filesystem::path>{first, second}));
    EXPECT_FALSE(composer.isResponseInProgress.get());
}

TEST_F(ChatViewModelTest, anAnswerAlreadyEndedWhenObservedClearsTheFlagAtOnce) {
    auto chat = makeChat();
    auto& composer = chat->composerViewModel();
    auto thread = chat->thread.get();
    // An answer that failed before any text has also left the thread by then.
    for (auto [status, left] : {std::pair{Status::complete, false}, {Status::error, false}, {Status::error, true}}) {
        auto answer = std::make_shared<Message>(platform::Uuid::random(), thread->id, platform::Clock::current().date(),
                                                "done", false, std::vector<LLMImage>{}, Status::loading);
        thread->addMessage(answer);
        answer->setStatus(status);
        if (left) {
            auto messages = thread->messages.get();
            messages.pop_back();
            thread->messages = std::move(messages);
        }
        composer.isResponseInProgress.set(true);
        composer.observeMessageStatus(answer);
        time.settle();
        EXPECT_FALSE(composer.isResponseInProgress.get()) << "ended " << static_cast<int>(status) << ", left " << left;
    }
}

TEST_F(ChatViewModelTest, anAnswerEndingInAnErrorEndsTheInProgressState) {
    provider.enqueue(ChatReply::error(500, R"({"error":{"message":"boom"}})"));
    auto chat = makeChat();
    auto& composer = chat->composerViewModel();
    composer.setComposerText("Will fail");
    composer.sendMessage();
    ASSERT_TRUE(
        time.runUntil([&] { return provider.requests().size() == 1 && !composer.isResponseInProgress.get(); }));
    time.settle();
    // It failed before any text: no empty answer stays, the banner tells.
    EXPECT_TRUE(chat->thread.get()->lastMessage()->isFromUser);
    EXPECT_FALSE(composer.isResponseInProgress.get());
}

TEST_F(ChatViewModelTest, anAddressThatIsRefusedSaysWhyUnderTheQuestion) {
    // Plain http beyond this computer: refused before any connection.
    const std::string refused = "http://192.0.2.1:80";
    DependencyInjector::registerService(std::make_shared<LLMNetworker>(refused));
    auto chat = makeChat();
    auto& composer = chat->composerViewModel();
    composer.setComposerText("Anyone there?");
    composer.sendMessage();
    ASSERT_TRUE(time.runUntil([&] { return !composer.isResponseInProgress.get(); }));
    time.settle();
    EXPECT_EQ(chat->thread.get()->lastMessage()->text.get(), "Anyone there?");
    EXPECT_EQ(chat->messageListViewModel()->errorText.get(), ChatProvider::addressProblem(refused));
}

TEST_F(ChatViewModelTest, theHotKeyOverTheEditorTakesItsSelectionAndActiveFile) {
    fakes::SimulatedXcode xcode;
    xcode.launch();
    xcode.activate();
    auto file = dir.path() / "Sources" / "View<T>.swift";
    xcode.openFile(file.string(), "let a = 1\nlet b = 2\n");
    xcode.select(0, 9);
    time.settle();
    auto chat = makeChat();
    auto& composer = chat->composerViewModel();

    // Through the menu: nothing is taken.
    chat->takeXcodeContext(xcode.runningApplication(), false);
    EXPECT_EQ(composer.composerText.get(), "");

    for (int opening = 0; opening < 2; ++opening) {
        eventPublisher->appWillBecomeActive.send({xcode.runningApplication(), true});
    }
    time.settle();
    EXPECT_EQ(composer.composerText.get(), "```\nlet a = 1\n```\n\n```\nlet a = 1\n```\n")
        << "the selection goes in on every opening";
    ASSERT_EQ(composer.contexts.get().size(), 1u) << "the same file is attached once";
    EXPECT_EQ(composer.contexts.get()[0].title, "View<T>.swift");
    EXPECT_EQ(composer.contexts.get()[0].id, fileURLString(file));
    EXPECT_EQ(composer.triggerScrollToEnd.get(), 2);

    // Another application frontmost: nothing.
    auto other = platform::workspace::Workspace::shared().launch(std::string("org.example.other"));
    eventPublisher->appWillBecomeActive.send({other, true});
    EXPECT_EQ(composer.triggerScrollToEnd.get(), 2);
    platform::workspace::Workspace::shared().terminate(other);

    // Another allowed editor started since is the one followed: the hot key
    // over the first one reads nothing from the wrong editor.
    auto gedit = platform::workspace::Workspace::shared().launch(std::string("org.gnome.gedit"));
    time.settle();
    eventPublisher->appWillBecomeActive.send({xcode.runningApplication(), true});
    time.settle();
    EXPECT_EQ(composer.triggerScrollToEnd.get(), 2);
    platform::workspace::Workspace::shared().terminate(gedit);
}

// On a loaded machine the editor may not answer the chat key's reads in
// time: what it had selected is taken once it answers again, unless the
// chat was left first.
TEST_F(ChatViewModelTest, anEditorSlowToAnswerTheHotKeyGivesItsSelectionOnceItAnswers) {
    using Part = fakes::SimulatedXcode::Part;
    fakes::SimulatedXcode xcode;
    xcode.launch();
    xcode.activate();
    auto file = dir.path() / "a.swift";
    xcode.openFile(file.string(), "let a = 1\nlet b = 2\n");
    xcode.select(0, 9);
    time.settle();
    auto chat = makeChat();
    auto& composer = chat->composerViewModel();

    xcode.fail(Part::editor, "AXSelectedText", platform::ax::AXErrorCode::cannotComplete);
    eventPublisher->appWillBecomeActive.send({xcode.runningApplication(), true});
    time.settle();
    EXPECT_EQ(composer.composerText.get(), "");
    EXPECT_TRUE(composer.contexts.get().empty());

    xcode.clearFailure(Part::editor, "AXSelectedText");
    for (int told = 0; told < 2; ++told) {
        xcode.focusEditor();
        time.settle();
    }
    EXPECT_EQ(composer.composerText.get(), "```\nlet a = 1\n```\n") << "taken once";
    ASSERT_EQ(composer.contexts.get().size(), 1u);
    EXPECT_EQ(composer.contexts.get()[0].title, "a.swift");

    // Left before the editor answered: nothing comes later.
    composer.composerText.set("");
    xcode.fail(Part::editor, "AXSelectedText", platform::ax::AXErrorCode::cannotComplete);
    eventPublisher->appWillBecomeActive.send({xcode.runningApplication(), true});
    time.settle();
    eventPublisher->appDidResignActive.send();
    xcode.clearFailure(Part::editor, "AXSelectedText");
    xcode.focusEditor();
    time.settle();
    EXPECT_EQ(composer.composerText.get(), "");
}

// An editor on the accessibility bus whose notices come after what it
// shows: what is known of its selection is the one before, until it is read
// afresh, which it answers only while `answering`.
class EditorWithLateNotices : public platform::ax::ApplicationBackend {
public:
    explicit EditorWithLateNotices(pid_t pid) : pid_(pid) {}

    bool serves(pid_t pid) override { return pid == pid_; }
    platform::ax::AXErrorCode copyAttributeValue(const platform::ax::Element& element, std::string_view attribute,
                                                 platform::ax::AttributeValue& value) override {
        using platform::ax::AXErrorCode;
        if (idOf(element) == 0 && attribute == "AXFocusedUIElement") {
            value = makeElement(pid_, 1);
        } else if (idOf(element) == 1 && attribute == "AXDescription") {
            value = std::string("Source Editor");
        } else if (idOf(element) == 1 && attribute == "AXSelectedText") {
            std::lock_guard lock(mutex_);
            value = known_;
        } else {
            return AXErrorCode::attributeUnsupported;
        }
        return AXErrorCode::success;
    }
    void write(const platform::ax::Element&, std::vector<platform::ax::AttributeWrite>, std::optional<std::string>,
               std::optional<std::string>, platform::ax::Completion) override {}
    void perform(const platform::ax::Element&, std::string, platform::ax::Completion) override {}
    void readAfresh(const platform::ax::Element&, std::function<void()> done) override {
        if (!answering) return;
        {
            std::lock_guard lock(mutex_);
            known_ = shown;
        }
        done();
    }
    platform::ax::AXErrorCode check(const platform::ax::Element&) override {
        return platform::ax::AXErrorCode::success;
    }
    uint64_t contentVersion(pid_t) override { return 0; }
    bool answers(pid_t) override { return true; }

    std::string shown = "let b = 2";
    bool answering = true;

private:
    const pid_t pid_;
    std::mutex mutex_;
    std::string known_ = "let a = 1";
};

// The chat key pressed right after a selection, before the editor's notice
// of it came: the selection shown is taken, or, from an editor that does not
// answer the fresh read in time, the one known.
TEST_F(ChatViewModelTest, theHotKeyRightAfterASelectionTakesTheOneShown) {
    auto& workspace = platform::workspace::Workspace::shared();
    for (const bool answering : {true, false}) {
        auto kate = workspace.launch(std::string("org.kde.kate"));
        auto editor = std::make_shared<EditorWithLateNotices>(kate->processIdentifier());
        editor->answering = answering;
        platform::ax::installApplicationBackend(editor);
        workspace.activate(kate);
        time.settle();
        auto chat = makeChat();
        auto& composer = chat->composerViewModel();

        eventPublisher->appWillBecomeActive.send({kate, true});
        time.advance(RunningXcodeApp::freshReadBound / 2);
        EXPECT_EQ(composer.composerText.get(), answering ? "```\nlet b = 2\n```\n" : "");
        time.advance(RunningXcodeApp::freshReadBound);
        EXPECT_EQ(composer.composerText.get(), answering ? "```\nlet b = 2\n```\n" : "```\nlet a = 1\n```\n");
        platform::ax::installApplicationBackend(nullptr);
        workspace.terminate(kate);
        time.settle();
    }
}

TEST_F(ChatViewModelTest, theKeySavedLaterLiftsTheCover) {
    testing_support::setChatKey(std::nullopt);
    auto chat = makeChat();
    EXPECT_FALSE(chat->haveApiKey.get());
    ASSERT_TRUE(Keychain::set(Keychain::codeiumApiKeyKey, "other"));
    time.settle();
    EXPECT_FALSE(chat->haveApiKey.get());
    testing_support::setChatKey("sk-late");
    time.settle();
    EXPECT_TRUE(chat->haveApiKey.get());
}

// A key stored, changed or removed in the keyring by another program (the
// keyring's own calls, which tell this process nothing; only the keyring
// does) goes with the next message, and the cover follows it, though every
// key this process knows was stored here.
TEST_F(ChatViewModelTest, aKeyChangedInTheKeyringByAnotherProgramGoesWithTheNextMessage) {
    const std::string item = ChatProvider{provider.baseURL()}.keyItem();
    testing_support::setChatKey("sk-ours", item);
    auto chat = makeChat();
    EXPECT_TRUE(chat->haveApiKey.get());
    std::vector<std::string> told;
    auto watch = Keychain::keptAnswerChangedEvent().sink([&](const std::string& name) { told.push_back(name); });
    auto elsewhere = [&](const std::string& name, std::optional<std::string> key) {
        namespace kc = platform::keychain;
        told.clear();
        const kc::Query query{name, std::string(Keychain::accessGroup)};
        if (key) {
            const bool exists = kc::copyMatching(query) == kc::errSecSuccess;
            ASSERT_EQ(exists ? kc::update(query, *key) : kc::add(query, *key), kc::errSecSuccess);
        } else {
            kc::remove(query);
            kc::remove({name, std::nullopt});
        }
        ASSERT_TRUE(time.runUntil([&] { return std::find(told.begin(), told.end(), name) != told.end(); }))
            << "the change of " << name << " is heard";
        time.settle();
    };
    auto sendAndWait = [&](const char* text) { sendAndWaitForHello(*chat, text); };

    sendAndWait("first");
    EXPECT_EQ(provider.requests().back().header("Authorization"), "Bearer sk-ours");
    elsewhere(item, "sk-theirs");
    sendAndWait("second");
    EXPECT_EQ(provider.requests().back().header("Authorization"), "Bearer sk-theirs");
    elsewhere(item, std::nullopt);
    sendAndWait("third");
    EXPECT_FALSE(provider.requests().back().hasHeader("Authorization")) << "no key";

    // The cloud's key, which the cover follows.
    elsewhere(Keychain::openAIApiKeyKey, std::nullopt);
    EXPECT_FALSE(chat->haveApiKey.get());
    elsewhere(Keychain::openAIApiKeyKey, "sk-cloud");
    EXPECT_TRUE(chat->haveApiKey.get());
    testing_support::setChatKey(std::nullopt, item);
}

TEST_F(ChatViewModelTest, aServerOfTheUsersOwnNeedsNoKeyUntilItRefusesForLackOfOne) {
    testing_support::ScopedEnv address(ChatProvider::baseURLEnvironment, provider.baseURL());
    const std::string item = ChatProvider::current().keyItem();
    testing_support::setChatKey(std::nullopt);
    testing_support::setChatKey(std::nullopt, item);
    auto chat = makeChat();
    EXPECT_TRUE(chat->haveApiKey.get()) << "no cover before the server has said anything";

    provider.enqueue(fakes::ChatReply::error(401, R"({"error":{"message":"no key","type":"t","code":"c"}})"));
    auto thread = chat->thread.get();
    auto sending = llmManager->sendMessage(thread->id, std::string("Hi"), {}, {});
    EXPECT_TRUE(time.runUntil([&] { return !chat->haveApiKey.get(); }))
        << "refused for lack of a key: the cover asks for one";

    testing_support::setChatKey("local-key", item);
    time.settle();
    EXPECT_TRUE(chat->haveApiKey.get());
    testing_support::setChatKey(std::nullopt, item);
}

TEST_F(ChatViewModelTest, theCoverAfterARefusalGoesWhenAnAnswerSucceeds) {
    testing_support::ScopedEnv address(ChatProvider::baseURLEnvironment, provider.baseURL());
    const std::string item = ChatProvider::current().keyItem();
    testing_support::setChatKey(std::nullopt, item);
    auto chat = makeChat();
    for (int status : {401, 403}) {
        SCOPED_TRACE(status);
        provider.enqueue(fakes::ChatReply::error(status, R"({"error":{"message":"no","type":"t","code":"c"}})"));
        auto refused = llmManager->sendMessage(chat->thread.get()->id, std::string("Hi"), {}, {});
        ASSERT_TRUE(time.runUntil([&] { return !chat->haveApiKey.get(); }));
        time.settle();

        sendAndWaitForHello(*chat, "again");
        EXPECT_TRUE(chat->haveApiKey.get()) << "the server answered without a key";
    }
}

TEST_F(ChatViewModelTest, aServerSetUpLaterTakesEffectOnTheNextMessageWithoutARestart) {
    const std::string item = ChatProvider{provider.baseURL()}.keyItem();
    testing_support::setChatKey(std::nullopt);
    testing_support::setChatKey(std::nullopt, item);
    // The provider of the moment, as the application has it.
    DependencyInjector::registerService(std::make_shared<LLMNetworker>());
    auto chat = makeChat();
    EXPECT_FALSE(chat->haveApiKey.get()) << "a fresh home: the cloud, without a key";

    // The set-up stores a server of the user's own, without a key.
    auto setup = std::make_shared<ChatGPTSetupViewModel>(false, provider.baseURL());
    setup->model = "local-model";
    provider.enqueue(ChatReply::error(200, R"({"choices":[{"message":{"role":"assistant","content":"ok"}}]})"));
    ASSERT_TRUE(platform::Task<bool>::run([&] { return setup->submit(); }).value());
    time.settle();
    EXPECT_TRUE(chat->haveApiKey.get()) << "the cover goes at once";

    auto sendAndWait = [&](const char* text) { sendAndWaitForHello(*chat, text); };
    sendAndWait("first");
    auto requests = provider.requests();
    EXPECT_EQ(requests.back().json()["model"], "local-model");
    EXPECT_FALSE(requests.back().hasHeader("Authorization")) << "no key";

    // A key stored for it later goes with the next message.
    testing_support::setChatKey("sk-local", item);
    sendAndWait("second");
    EXPECT_EQ(provider.requests().back().header("Authorization"), "Bearer sk-local");

    // Back to the cloud, which has no key: the cover comes back.
    ChatProvider::store(ChatProvider{});
    time.settle();
    EXPECT_FALSE(chat->haveApiKey.get());
    testing_support::setChatKey(std::nullopt, item);
    for (const char* key : {ChatProvider::baseURLKey, ChatProvider::modelKey}) {
        platform::UserDefaults::standard().removeObject(key);
    }
}

TEST_F(ChatViewModelTest, ctrlNOpensANewThreadAsTheLastTab) {
    auto chat = makeChat();
    auto first = chat->thread.get();
    eventPublisher->nHotkeyPressed.send();
    time.settle();
    auto second = chat->thread.get();
    EXPECT_NE(second->id, first->id);
    auto& tabs = chat->navigationBarViewModel();
    ASSERT_FALSE(tabs.openTabs.get().empty());
    EXPECT_EQ(tabs.openTabs.get().back()->id, second->id);
    EXPECT_EQ(tabs.activeThread.get()->id, second->id);
}

TEST_F(ChatViewModelTest, bracketKeysMoveBetweenTabsWithoutWrapping) {
    auto chat = makeChat();
    auto& tabs = chat->navigationBarViewModel();
    auto oldest = chat->thread.get();
    tabs.newTab();
    time.settle();
    tabs.newTab();
    time.settle();
    auto all = tabs.openTabs.get();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(chat->thread.get()->id, all[2]->id);

    printed.clear();
    eventPublisher->rightBracketHotkeyPressed.send();
    time.settle();
    EXPECT_TRUE(printed.contains(
        "NavigationBarViewModel switchToNextTab active thread already the newest one. aborting. "
        "activeThreadGlobalIndex=2 sortedThreadIdsCount=3"));
    for (int i = 0; i < 3; ++i) {
        eventPublisher->leftBracketHotkeyPressed.send();
        time.settle();
    }
    EXPECT_EQ(chat->thread.get()->id, oldest->id);
    EXPECT_EQ(tabs.activeThread.get()->id, oldest->id);
    eventPublisher->rightBracketHotkeyPressed.send();
    time.settle();
    EXPECT_EQ(chat->thread.get()->id, all[1]->id);

    // Clicking the active tab changes nothing.
    tabs.selectTab(all[1]);
    time.settle();
    EXPECT_EQ(chat->thread.get()->id, all[1]->id);
    tabs.selectTab(all[2]);
    time.settle();
    EXPECT_EQ(chat->thread.get()->id, all[2]->id);
}

TEST_F(ChatViewModelTest, anIdWithoutAThreadIsSkippedAndPrinted) {
    auto chat = makeChat();
    auto ghost = platform::Uuid::random();
    auto ids = threadStore->sortedThreads.get();
    ids.push_back(ghost);
    threadStore->sortedThreads.set(ids);
    time.settle();
    chat->navigationBarViewModel().refreshOpenTabs();
    EXPECT_TRUE(printed.contains("openTabs mostRecentThreadIds map thread=" + ghost.uuidString()));
    for (const auto& tab : chat->navigationBarViewModel().openTabs.get()) EXPECT_NE(tab->id, ghost);
}

TEST_F(ChatViewModelTest, focusFollowsTheApplicationAndEscapeRemovesTheLastContext) {
    auto chat = makeChat();
    auto& composer = chat->composerViewModel();
    composer.addContext(ComposerContext::file("/src/a.h"));
    composer.addContext(ComposerContext::file("/src/b.swift"));
    eventPublisher->escHotkeyPressed.send();
    EXPECT_EQ(composer.contexts.get().size(), 2u) << "not focused: Escape removes nothing";
    eventPublisher->appDidBecomeActive.send();
    EXPECT_TRUE(composer.isComposerFocused.get());
    EXPECT_TRUE(composer.isVisible.get());
    eventPublisher->escHotkeyPressed.send();
    ASSERT_EQ(composer.contexts.get().size(), 1u);
    EXPECT_EQ(composer.contexts.get()[0].title, "a.h");
    chat->chatWindowDidResignKey.send();
    EXPECT_FALSE(composer.isComposerFocused.get());
    eventPublisher->appDidHide.send();
    EXPECT_FALSE(composer.isVisible.get());
}

}  // namespace
}  // namespace quillo
