#pragma once
// The message list's surroundings for a test: the real chat store on a
// database in a temporary folder, the services the list reaches (event bus,
// thread store, activity clock, sending service), the manual clock and
// captured printed lines.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/core/logger.hpp"
#include "platform/core/manual_time.hpp"
#include "quillo/chat_store/app_database.hpp"
#include "quillo/chat_store/history_writer.hpp"
#include "quillo/chat_store/thread_list.hpp"
#include "quillo/llm/llm_manager.hpp"
#include "quillo/markdown/code_highlighter.hpp"
#include "quillo/message_list/message_list_view_shadow_model.hpp"
#include "quillo/shell/dependency_injector.hpp"
#include "quillo/xcode/activity_monitor.hpp"
#include "tests/support/scratch.hpp"

namespace quillo {

class MessageListTest : public ::testing::Test {
protected:
    using Status = Message::Status;

    MessageListTest() : dataHome_("XDG_DATA_HOME", dir.path().string()) {
        AppDatabase::reopenShared();
        DependencyInjector::registerService(eventPublisher);
        DependencyInjector::registerService(threadStore);
        DependencyInjector::registerService(activityMonitor);
        DependencyInjector::registerService(llmManager);
        DependencyInjector::registerService(codeHighlighter);
        HistoryWriter::shared();  // its thread running before the first write
    }
    ~MessageListTest() override {
        time.settle();
        HistoryWriter::shared().discardUnsaved();
    }

    // A message as the chat makes it: added loading, then completed (which
    // stores it) unless it is to stay loading.
    std::shared_ptr<Message> add(Thread& thread, std::string text, bool isFromUser = false,
                                 Status status = Status::complete) {
        auto message = std::make_shared<Message>(platform::Uuid::random(), thread.id,
                                                 platform::Clock::current().date(), std::move(text), isFromUser,
                                                 std::vector<LLMImage>{}, Status::loading);
        thread.addMessage(message);
        if (status != Status::loading) message->setStatus(status);
        return message;
    }

    // A thread of n messages, user and answer in turn, listed in the store.
    std::shared_ptr<Thread> storedThread(int n) {
        auto thread = std::make_shared<Thread>();
        for (int i = 0; i < n; ++i) add(*thread, "message " + std::to_string(i), i % 2 == 0);
        auto threads = threadStore->threads.get();
        threads[thread->id] = thread;
        threadStore->threads.set(threads);
        auto ids = threadStore->sortedThreads.get();
        ids.push_back(thread->id);
        threadStore->sortedThreads.set(ids);
        time.settle();  // stored
        return thread;
    }

    // Every message of the thread measured at 300 wide, 100 high.
    void measureAll(const std::shared_ptr<MessageListViewShadowModel>& shadow, const Thread& thread) {
        ShadowMessages sizes;
        for (const auto& message : thread.messages.get()) sizes[message->id] = {thread.id, Size{300, 100}};
        shadow->actor.recordSizes(sizes);
    }

    testing_support::TempDir dir;

private:
    testing_support::ScopedEnv dataHome_;

protected:
    platform::ManualTime time;
    platform::PrintCapture printed;
    std::shared_ptr<EventPublisher> eventPublisher = std::make_shared<EventPublisher>();
    std::shared_ptr<ThreadStore> threadStore = std::make_shared<ThreadStore>();
    std::shared_ptr<ActivityMonitor> activityMonitor = std::make_shared<ActivityMonitor>();
    std::shared_ptr<LLMManager> llmManager = std::make_shared<LLMManager>();
    // Code blocks of the answers are coloured through it.
    std::shared_ptr<CodeHighlighter> codeHighlighter = std::make_shared<CodeHighlighter>();
};

}  // namespace quillo
