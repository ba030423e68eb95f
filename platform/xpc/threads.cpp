#include "platform/xpc/threads.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace platform::xpc {

namespace {
std::atomic<int> gRunningThreads{0};

// How long a handler thread waits for a job before it ends. Real time: it
// decides only how long an idle thread lingers, never what a peer sees.
constexpr auto kIdleThreadLife = std::chrono::seconds(5);
}  // namespace

void countRunningThread(int change) { gRunningThreads.fetch_add(change); }

int runningThreads() { return gRunningThreads.load(); }

HandlerThreads::HandlerThreads(size_t threads) : limit_(std::max<size_t>(threads, 1)) {}

HandlerThreads::~HandlerThreads() {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    shared_->queued.notify_all();
}

void HandlerThreads::run(std::function<void()> job) {
    countRunningThread(+1);
    std::lock_guard lock(shared_->mutex);
    shared_->jobs.push_back(std::move(job));
    if (shared_->idle > 0) shared_->queued.notify_one();
    // Idle threads take what they can; a new one only for the rest.
    if (shared_->jobs.size() > shared_->idle && shared_->threads < limit_) {
        ++shared_->threads;
        std::thread(&HandlerThreads::work, shared_).detach();
    }
}

void HandlerThreads::work(std::shared_ptr<Shared> shared) {
    pthread_setname_np(pthread_self(), "xpc-handler");
    std::unique_lock lock(shared->mutex);
    for (;;) {
        if (!shared->jobs.empty()) {
            auto job = std::move(shared->jobs.front());
            shared->jobs.pop_front();
            lock.unlock();
            guarded("job", job);
            job = nullptr;  // its captures go before the job stops counting
            countRunningThread(-1);
            lock.lock();
            continue;
        }
        if (shared->stopping) break;
        ++shared->idle;
        const bool woken = shared->queued.wait_for(lock, kIdleThreadLife, [&] { return !shared->jobs.empty() || shared->stopping; });
        --shared->idle;
        if (!woken) break;
    }
    --shared->threads;
}

}  // namespace platform::xpc
