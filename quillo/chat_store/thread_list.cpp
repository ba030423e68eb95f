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

namespace {

// One page of a thread's messages with their images, read newest first and
// returned oldest first. A row that cannot be read is skipped; the page
// still ends where its last row was, so the next page starts after it.
MessagePage readMessagePage(db::Database& db, std::string_view sql, const db::StatementArguments& arguments) {
    MessagePage page;
    int64_t rows = 0;
    std::optional<OlderMessages> last;
    db.forEachRow(sql, arguments, [&](const db::Row& row) {
        ++rows;
        last = OlderMessages{row.get<db::DatabaseValue>("createdOn"), row.get<int64_t>("rowid")};
        try {
            auto record = MessageRecord::decode(row);
            std::optional<std::string> interruption;
            if (record.status) {
                interruption = record.status->starts_with(Message::kInterruptedPrefix)
                                   ? record.status->substr(std::string_view(Message::kInterruptedPrefix).size())
                                   : *record.status;
            }
            page.messages.push_back(std::make_shared<Message>(
                record.id, record.threadId, record.createdOn, std::move(record.text), record.isFromUser,
                std::vector<LLMImage>{}, interruption ? Message::Status::error : Message::Status::complete,
                std::move(interruption)));
        } catch (const db::DatabaseError& error) {
            platform::printLine(std::string("ThreadLoader skipped a message row: ") + error.what());
        }
        return true;
    });
    if (rows >= ThreadLoader::initialMessagesLoadCount) page.older = std::move(last);
    for (auto& message : page.messages) {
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
    }
    // Rows come newest first; equal dates keep their insertion order once
    // reversed.
    std::reverse(page.messages.begin(), page.messages.end());
    std::stable_sort(page.messages.begin(), page.messages.end(),
                     [](const auto& a, const auto& b) { return a->createdOn < b->createdOn; });
    return page;
}

}  // namespace

std::vector<std::shared_ptr<Thread>> ThreadLoader::loadThreads(int64_t limit, int64_t offset) {
    platform::printLine("ThreadLoader loadThreads limit=" + std::to_string(limit) + " offset=" +
                        std::to_string(offset) + " currentNumThreadsLoaded=" +
                        std::to_string(threadStore_->sortedThreads.get().size()));
    if (limit <= 0) return {};
    const auto& database = AppDatabase::shared().dbWriter();
    std::vector<std::shared_ptr<Thread>> threads;
    try {
        database.read([&](db::Database& db) {
            db.forEachRow(statements::threadPage, {limit, std::max<int64_t>(offset, 0)}, [&](const db::Row& row) {
                try {
                    auto record = ThreadRecord::decode(row);
                    threads.push_back(std::make_shared<Thread>(record.id, record.createdOn, record.title, true,
                                                               record.draft.value_or("")));
                } catch (const db::DatabaseError& error) {
                    platform::printLine(std::string("ThreadLoader skipped a thread row: ") + error.what());
                }
                return true;
            });
        });
        // Newest first in the page; the list runs oldest first.
        std::reverse(threads.begin(), threads.end());
    } catch (const std::exception& error) {
        platform::printLine(error.what());
        return {};
    }
    try {
        database.read([&](db::Database& db) {
            for (auto& thread : threads) {
                auto page = readMessagePage(db, statements::newestMessagesOfThread, {thread->id});
                thread->olderMessages = std::move(page.older);
                thread->messages.set(std::move(page.messages));
            }
        });
    } catch (const std::exception& error) {
        platform::printLine(error.what());
        return {};
    }
    return threads;
}

MessagePage ThreadLoader::loadOlderMessages(const platform::Uuid& threadId, const OlderMessages& before) {
    try {
        return AppDatabase::shared().dbWriter().read([&](db::Database& db) {
            return readMessagePage(db, statements::messagesOfThreadBefore, {threadId, before.createdOn, before.rowid});
        });
    } catch (const std::exception& error) {
        platform::printLine(error.what());
        return MessagePage{{}, before};
    }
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
