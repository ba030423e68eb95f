#pragma once
// The list of chat threads: ThreadStore holds it, ThreadLoader fills it from
// the database page by page, ThreadManager runs the initial load, makes sure
// a thread exists afterwards, and creates new threads. All three are
// services that live until the process ends.
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/core/reactive.hpp"
#include "platform/core/uuid.hpp"
#include "quillo/chat_store/thread.hpp"
#include "quillo/shell/dependency_injector.hpp"
#include "quillo/shell/event_publisher.hpp"

namespace quillo {

using ThreadMap = std::unordered_map<platform::Uuid, std::shared_ptr<Thread>>;

class ThreadStore : public platform::ObservableObject {
public:
    // Every known thread.
    platform::Published<ThreadMap> threads{this, {}};
    // Their ids, oldest thread first. Each id is a key of threads.
    platform::Published<std::vector<platform::Uuid>> sortedThreads{this, {}};
};

class ThreadLoader {
public:
    static constexpr int64_t initialMessagesLoadCount = 500;

    // Makes the store hold at least n threads, as far as the database has
    // them. Runs in a task; the store changes on the main queue, and this
    // returns once it has.
    void syncLoadMoreThreads(int64_t n);
    // One page of threads, oldest first, each with its newest messages and
    // their images; empty on failure (printed). Runs in a task.
    std::vector<std::shared_ptr<Thread>> loadThreads(int64_t limit, int64_t offset);
    // The page of the thread's stored messages before the given one, with
    // their images; on failure (printed) none, starting at the same place.
    // Runs in a task.
    MessagePage loadOlderMessages(const platform::Uuid& threadId, const OlderMessages& before);

private:
    // Main thread.
    void insertThreadsIntoStore(const std::vector<std::shared_ptr<Thread>>& loaded);

    int64_t numThreadsLoadedTarget_ = 0;
    Injected<ThreadStore> threadStore_;
};

class ThreadManager : public platform::ObservableObject {
public:
    static constexpr int64_t numInitialThreadsToLoad = 200;

    // Main thread. Starts the initial load and the mirroring of the store.
    ThreadManager();

    // Main thread: a new, unstored thread with a generated title, appended
    // to the list.
    std::shared_ptr<Thread> createNewThread();
    // The newest thread. Only after the initial load.
    std::shared_ptr<Thread> getLastThread() const;

    // The store's ids and threads, followed on the main queue.
    platform::Published<std::vector<platform::Uuid>> sortedThreads{this, {}};
    const ThreadMap& threads() const { return threads_; }
    platform::PassthroughSubject<platform::Uuid> newThreadCreated;
    platform::Published<bool> initialThreadsLoaded{this, false};

private:
    void finishInitialLoad();

    platform::CancellableSet cancellables_;
    Injected<EventPublisher> eventPublisher_;
    Injected<ThreadStore> threadStore_;
    Injected<ThreadLoader> threadLoader_;
    ThreadMap threads_;
};

}  // namespace quillo
