#pragma once
// The services the chat window needs, registered as the application does,
// on the chat store of the current data folder, with the network pointed at
// a closed local port. Returns once the stored threads are loaded.
#include <memory>

#include "bench/support/main_thread_timing.hpp"
#include "quillo/chat_store/app_database.hpp"
#include "quillo/chat_store/thread_list.hpp"
#include "quillo/llm/llm_manager.hpp"
#include "quillo/llm/llm_networker.hpp"
#include "quillo/markdown/code_highlighter.hpp"
#include "quillo/onboarding/chat_setup_window.hpp"
#include "quillo/shell/dependency_injector.hpp"
#include "quillo/xcode/activity_monitor.hpp"
#include "quillo/xcode/running_xcode_app.hpp"

namespace bench_support {

inline std::shared_ptr<quillo::ThreadManager> registerChatServices() {
    using namespace quillo;
    AppDatabase::reopenShared();
    DependencyInjector::registerService(std::make_shared<EventPublisher>());
    DependencyInjector::registerService(std::make_shared<ActivityMonitor>());
    DependencyInjector::registerService(std::make_shared<RunningXcodeApp>());
    DependencyInjector::registerService(std::make_shared<AuthContext>());
    DependencyInjector::registerService(std::make_shared<LLMNetworker>("http://127.0.0.1:9"));
    DependencyInjector::registerService(std::make_shared<CodeHighlighter>());
    DependencyInjector::registerService(std::make_shared<ThreadStore>());
    DependencyInjector::registerService(std::make_shared<ThreadLoader>());
    auto threadManager = std::make_shared<ThreadManager>();
    DependencyInjector::registerService(threadManager);
    DependencyInjector::registerService(std::make_shared<LLMManager>());
    DependencyInjector::registerService<ChatSetupWindowManager>(std::make_shared<ChatSetupWindow>());
    runUntil([&] { return threadManager->initialThreadsLoaded.get(); });
    return threadManager;
}

}  // namespace bench_support
