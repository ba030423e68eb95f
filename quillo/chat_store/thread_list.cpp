#include "quillo/chat_store/thread_list.hpp"

#include <algorithm>
#include <string>

#include "platform/core/logger.hpp"
#include "platform/core/main_queue.hpp"
#include "platform/core/task.hpp"
#include "quillo/chat_store/app_database.hpp"

namespace quillo {

namespace {

// Adds a thread made in this run at the end of the list. The thread goes in
// before its id, so every listed id has its thread.
void appendToStore(ThreadStore& store, const std::shared_ptr<Thread>& thread) {
    auto threads = store.threads.get();
    threads[thread->id] = thread;
    store.threads.set(std::move(threads));
    auto sorted = store.sortedThreads.get();
    sorted.push_back(thread->id);
    store.sortedThreads.set(std::move(sorted));
}

std::shared_ptr<Thread> makeNewThread() {
    return std::make_shared<Thread>(platform::Uuid::random(), platform::Clock::current().date(), generateThreadTitle(),
                                    false);
}

}  // namespace

// Loader

void ThreadLoader::syncLoadMoreThreads(int64_t n) {
    numThreadsLoadedTarget_ = std::max(numThreadsLoadedTarget_, n);
    const auto loaded = static_cast<int64_t>(threadStore_->sortedThreads.get().size());
    platform::printLine("ThreadLoader syncLoadMoreThreads currentNumThreadLoaded=" + std::to_string(loaded) +
                        " target=" + std::to_string(numThreadsLoadedTarget_));
    if (loaded >= numThreadsLoadedTarget_) return;
    auto threads = loadThreads(numThreadsLoadedTarget_ - loaded, loaded);
    platform::withContinuation<void>([&](platform::Continuation<void> done) {
        platform::MainQueue::async([this, threads, done] {
            insertThreadsIntoStore(threads);
            done.resume();
        });
    });
}

std::vector<std::shared_ptr<Thread>> ThreadLoader::loadThreads(int64_t limit, int64_t offset) {
    platform::printLine("ThreadLoader loadThreads limit=" + std::to_string(limit) + " offset=" +
                        std::to_string(offset) + " currentNumThreadsLoaded=" +
                        std::to_string(threadStore_->sortedThreads.get().size()));
    if (limit <= 0) return {};
    const auto& database = AppDatabase::shared().dbWriter();
    std::vector<std::shared_ptr<Thread>> threads;
    try {
        auto records = database.read([&](db::Database& db) {
            return db.fetchAll<ThreadRecord>(statements::threadPage, {limit, std::max<int64_t>(offset, 0)});
        });
        // Newest first in the page; the list runs oldest first.
        for (auto record = records.rbegin(); record != records.rend(); ++record) {
            threads.push_back(std::make_shared<Thread>(record->id, record->createdOn, record->title, true));
        }
    } catch (const std::exception& error) {
        platform::printLine(error.what());
        return {};
    }
    try {
        database.read([&](db::Database& db) {
            for (auto& thread : threads) {
                auto records = db.fetchAll<MessageRecord>(statements::newestMessagesOfThread, {thread->id});
                std::vector<std::shared_ptr<Message>> messages;
                messages.reserve(records.size());
                // Rows come newest first; equal dates keep their insertion
                // order once reversed.
                for (auto record = records.rbegin(); record != records.rend(); ++record) {
                    auto message = std::make_shared<Message>(record->id, record->threadId, record->createdOn,
                                                             std::move(record->text), record->isFromUser,
                                                             std::vector<LLMImage>{}, Message::Status::complete);
                    try {
                        std::vector<LLMImage> images;
                        db.forEachRow(statements::imagesOfMessage, {message->id}, [&](const db::Row& row) {
                            images.emplace_back(row.get<platform::Uuid>("id"), row.get<platform::Date>("createdOn"));
                            return true;
                        });
                        message->images.set(std::move(images));
                    } catch (const std::exception& error) {
                        platform::printLine(error.what());
                    }
                    messages.push_back(std::move(message));
                }
                std::stable_sort(messages.begin(), messages.end(),
                                 [](const auto& a, const auto& b) { return a->createdOn < b->createdOn; });
                thread->messages.set(std::move(messages));
            }
        });
    } catch (const std::exception& error) {
        platform::printLine(error.what());
        return {};
    }
    return threads;
}

void ThreadLoader::insertThreadsIntoStore(const std::vector<std::shared_ptr<Thread>>& loaded) {
    auto& store = *threadStore_;
    auto threads = store.threads.get();
    std::vector<platform::Uuid> ids;
    ids.reserve(loaded.size());
    for (const auto& thread : loaded) {
        threads[thread->id] = thread;
        ids.push_back(thread->id);
    }
    store.threads.set(std::move(threads));
    // An older page goes in front of the ids already there.
    auto sorted = store.sortedThreads.get();
    sorted.insert(sorted.begin(), ids.begin(), ids.end());
    store.sortedThreads.set(std::move(sorted));
}

// Manager

ThreadManager::ThreadManager() {
    platform::MainQueue::async([this] {
        platform::Task<>::run([this] {
            threadLoader_->syncLoadMoreThreads(numInitialThreadsToLoad);
            platform::MainQueue::async([this] { finishInitialLoad(); });
        });
    });
    threadStore_->sortedThreads.sinkOnMain([this](const std::vector<platform::Uuid>& ids) { sortedThreads = ids; })
        .store(cancellables_);
    threadStore_->threads.sinkOnMain([this](const ThreadMap& threads) { threads_ = threads; }).store(cancellables_);
}

void ThreadManager::finishInitialLoad() {
    auto& store = *threadStore_;
    const size_t count = store.sortedThreads.get().size();
    if (count > 0) {
        platform::printLine("ThreadManager init - " + std::to_string(count) + " threads loaded.");
    } else {
        platform::printLine("ThreadManager init threadList is empty");
        appendToStore(store, makeNewThread());
    }
    threads_ = store.threads.get();
    sortedThreads = store.sortedThreads.get();
    initialThreadsLoaded = true;
}

std::shared_ptr<Thread> ThreadManager::createNewThread() {
    auto thread = makeNewThread();
    appendToStore(*threadStore_, thread);
    newThreadCreated.send(thread->id);
    eventPublisher_->newThread.send(thread);
    return thread;
}

std::shared_ptr<Thread> ThreadManager::getLastThread() const { return threads_.at(sortedThreads.get().back()); }

}  // namespace quillo
