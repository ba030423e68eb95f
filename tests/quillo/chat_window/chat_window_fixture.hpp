#pragma once
// The chat window's surroundings for a test: the real chat store on a
// database in a temporary data folder, every service the window reaches,
// the fake provider on 127.0.0.1 with a key in the test keyring, the manual
// clock and captured printed lines.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/defaults/user_defaults.hpp"
#include "quillo/chat_store/thread_list.hpp"
#include "quillo/chat_window/chat_view_model.hpp"
#include "quillo/chat_window/message_composer_view_model.hpp"
#include "quillo/chat_window/navigation_bar_view_model.hpp"
#include "quillo/llm/llm_manager.hpp"
#include "quillo/llm/llm_networker.hpp"
#include "quillo/markdown/code_highlighter.hpp"
#include "quillo/onboarding/chat_setup_window.hpp"
#include "quillo/xcode/activity_monitor.hpp"
#include "quillo/xcode/running_xcode_app.hpp"
#include "tests/fakes/chat_provider/fake_chat_provider.hpp"
#include "tests/quillo/chat_store/chat_store_fixture.hpp"
#include "tests/support/chat_key.hpp"
#include "tests/support/scratch.hpp"

namespace quillo {

// The defaults store is opened once per process: its folder is set once for
// the whole program, and each test clears the keys it uses.
struct PrivateConfigFolder : ::testing::Environment {
    PrivateConfigFolder() { setenv("XDG_CONFIG_HOME", (root.path() / "config").c_str(), 1); }
    testing_support::TempDir root;
};
inline ::testing::Environment* const privateConfigFolder =
    ::testing::AddGlobalTestEnvironment(new PrivateConfigFolder);

class ChatWindowTest : public ChatStoreTest {
protected:
    using Status = Message::Status;

    ChatWindowTest() {
        platform::UserDefaults::standard().removeObject("windowFrame");
        testing_support::setChatKey("sk-chat");
        DependencyInjector::registerService(activityMonitor);
        DependencyInjector::registerService(runningXcodeApp);
        DependencyInjector::registerService(authContext);
        DependencyInjector::registerService(networker);
        DependencyInjector::registerService(std::make_shared<CodeHighlighter>());
        DependencyInjector::registerService(threadStore);
        DependencyInjector::registerService(threadLoader);
        threadManager = std::make_shared<ThreadManager>();
        DependencyInjector::registerService(threadManager);
        DependencyInjector::registerService(llmManager);
        DependencyInjector::registerService(chatSetupWindowManager);
        EXPECT_TRUE(time.runUntil([&] { return threadManager->initialThreadsLoaded.get(); }));
    }

    ~ChatWindowTest() override {
        if (chatSetupWindowManager->window) delete chatSetupWindowManager->window.data();
        time.settle();
    }

    std::shared_ptr<ChatViewModel> makeChat() {
        auto chat = std::make_shared<ChatViewModel>(threadManager->getLastThread());
        time.settle();
        return chat;
    }

    // A finished message at the end of the thread, as the history holds it.
    void addFinished(Thread& thread, std::string text, bool fromUser) {
        auto message = std::make_shared<Message>(platform::Uuid::random(), thread.id, platform::Clock::current().date(),
                                                 std::move(text), fromUser, std::vector<LLMImage>{}, Status::loading);
        thread.addMessage(message);
        message->setStatus(Status::complete);
    }

    // Waits until the answer has ended (the provider is a real server).
    bool ended(const std::shared_ptr<Thread>& thread) {
        return time.runUntil([&] {
            auto last = thread->lastMessage();
            return last && !last->isFromUser && last->status().get() != Status::loading;
        });
    }

    fakes::FakeChatProvider provider;
    std::shared_ptr<ActivityMonitor> activityMonitor = std::make_shared<ActivityMonitor>();
    std::shared_ptr<RunningXcodeApp> runningXcodeApp = std::make_shared<RunningXcodeApp>();
    std::shared_ptr<AuthContext> authContext = std::make_shared<AuthContext>();
    std::shared_ptr<LLMNetworker> networker = std::make_shared<LLMNetworker>(provider.baseURL());
    std::shared_ptr<ThreadStore> threadStore = std::make_shared<ThreadStore>();
    std::shared_ptr<ThreadLoader> threadLoader = std::make_shared<ThreadLoader>();
    std::shared_ptr<ThreadManager> threadManager;
    std::shared_ptr<LLMManager> llmManager = std::make_shared<LLMManager>();
    std::shared_ptr<ChatSetupWindowManager> chatSetupWindowManager = std::make_shared<ChatSetupWindow>();
};

}  // namespace quillo
