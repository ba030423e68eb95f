#include "platform/core/worker_pool.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/core/task.hpp"
#include "platform/core/waiting.hpp"

namespace platform {

struct WorkerPool::Impl {
    std::mutex mutex;
    std::deque<std::function<void()>> blocks;
    std::vector<Parking*> idle;
    size_t workers = 0;
    size_t limit = 1;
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
            Parking parking;
            idle.push_back(&parking);
            parking.park(lock);
            std::erase(idle, &parking);
        }
    }
};

WorkerPool::WorkerPool(size_t workers) : impl_(std::make_shared<Impl>()) { impl_->limit = std::max<size_t>(workers, 1); }

WorkerPool::~WorkerPool() {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    for (auto* parking : impl_->idle) parking->wake();
    impl_->idle.clear();
}

void WorkerPool::async(std::function<void()> block) {
    std::lock_guard lock(impl_->mutex);
    impl_->blocks.push_back(std::move(block));
    if (!impl_->idle.empty()) {
        impl_->idle.back()->wake();
        impl_->idle.pop_back();
    } else if (impl_->workers < impl_->limit) {
        ++impl_->workers;
        detail::startWorkerThread([impl = impl_] { impl->loop(); });
    }
}

}  // namespace platform
