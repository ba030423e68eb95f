#include "platform/core/worker_pool.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/core/task.hpp"

namespace platform {

struct WorkerPool::Impl {
    // An idle worker's wait: a block for it ends the wait early.
    struct Idle {
        std::stop_source wake;
        bool claimed = false;
    };

    std::mutex mutex;
    std::deque<std::function<void()>> blocks;
    std::vector<Idle*> idle;
    size_t workers = 0;
    size_t limit = 1;
    Duration idleTime;
    bool stopping = false;

    void loop() {
        std::unique_lock lock(mutex);
        for (;;) {
            if (!blocks.empty()) {
                auto block = std::move(blocks.front());
                blocks.pop_front();
                lock.unlock();
                block();
                block = nullptr;  // unlocked: it may own what owns the pool
                lock.lock();
                continue;
            }
            if (stopping) return;
            Idle waiting;
            idle.push_back(&waiting);
            lock.unlock();
            Clock::current().sleepFor(idleTime, waiting.wake.get_token());
            lock.lock();
            // Unclaimed, it is still listed: no block was meant for it.
            if (!waiting.claimed) {
                std::erase(idle, &waiting);
                --workers;
                return;
            }
        }
    }

    // With the mutex held.
    void wakeOne() {
        Idle* waiting = idle.back();
        idle.pop_back();
        waiting->claimed = true;
        waiting->wake.request_stop();
    }
};

WorkerPool::WorkerPool(size_t workers, Duration idleTime) : impl_(std::make_shared<Impl>()) {
    impl_->limit = std::max<size_t>(workers, 1);
    impl_->idleTime = idleTime;
}

WorkerPool::~WorkerPool() {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    while (!impl_->idle.empty()) impl_->wakeOne();
}

void WorkerPool::async(std::function<void()> block) {
    std::lock_guard lock(impl_->mutex);
    impl_->blocks.push_back(std::move(block));
    if (!impl_->idle.empty()) {
        impl_->wakeOne();
    } else if (impl_->workers < impl_->limit) {
        ++impl_->workers;
        detail::startWorkerThread([impl = impl_] { impl->loop(); });
    }
}

}  // namespace platform
