#include "platform/core/task.hpp"

#include <deque>

#include "platform/core/logger.hpp"

namespace platform {

namespace {
thread_local std::stop_token tCurrentStop;
thread_local std::vector<Actor*> tHeldActors;
thread_local int tWorkerDepth = 0;
std::atomic<int> gRunnableWorkers{0};
}  // namespace

namespace detail {

std::atomic<int>& runnableWorkers() { return gRunnableWorkers; }

WorkerScope::WorkerScope() {
    if (tWorkerDepth++ == 0) gRunnableWorkers.fetch_add(1);
}

WorkerScope::~WorkerScope() {
    if (--tWorkerDepth == 0) gRunnableWorkers.fetch_sub(1);
}

bool isWorkerThread() { return tWorkerDepth > 0; }

CurrentStopScope::CurrentStopScope(std::stop_token token) : previous_(tCurrentStop) {
    tCurrentStop = std::move(token);
}

CurrentStopScope::~CurrentStopScope() { tCurrentStop = previous_; }

SuspendActors::SuspendActors() : released_(tHeldActors) {
    // Innermost first, so a waiting outer operation never blocks an inner one.
    for (auto it = released_.rbegin(); it != released_.rend(); ++it) (*it)->release();
    tHeldActors.clear();
}

SuspendActors::~SuspendActors() {
    for (Actor* actor : released_) actor->acquire();
    tHeldActors = released_;
}

void reportDoubleResume() {
    static const Logger log("com.tollwick.vrex.platform", "concurrency");
    log.error("Continuation resumed more than once; the later resumption is ignored.");
}

void startWorkerThread(std::function<void()> body) {
    // Counted as runnable from the moment it is started, so the manual-time
    // harness waits for it to reach its first wait.
    gRunnableWorkers.fetch_add(1);
    std::thread([body = std::move(body)]() mutable {
        ++tWorkerDepth;
        body();
        // Its captures go while the thread still counts, so nothing they own
        // is released after the harness (or the program) has stopped waiting.
        body = nullptr;
        --tWorkerDepth;
        gRunnableWorkers.fetch_sub(1);
    }).detach();
}

}  // namespace detail

std::stop_token currentStopToken() { return tCurrentStop; }

bool isCancelled() { return tCurrentStop.stop_requested(); }

void checkCancellation() {
    if (isCancelled()) throw CancellationError();
}

bool sleepFor(Duration d) {
    detail::SuspendActors suspend;
    return Clock::current().sleepFor(d, tCurrentStop);
}

// Actor

Actor::Hold::Hold(Actor& actor) : actor_(actor) {
    if (actor_.isHeldByCurrentThread()) return;
    actor_.acquire();
    acquired_ = true;
    tHeldActors.push_back(&actor_);
}

Actor::Hold::~Hold() {
    if (!acquired_) return;
    std::erase(tHeldActors, &actor_);
    actor_.release();
}

bool Actor::isHeldByCurrentThread() const {
    for (Actor* a : tHeldActors) {
        if (a == this) return true;
    }
    return false;
}

void Actor::acquire() {
    std::unique_lock lock(mutex_);
    if (!busy_) {
        busy_ = true;
        return;
    }
    Parking parking;
    waiting_.push_back(&parking);
    parking.park(lock);  // release() hands the actor over, still busy
}

void Actor::release() {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) {
        busy_ = false;
        return;
    }
    Parking* next = waiting_.front();
    waiting_.erase(waiting_.begin());
    next->wake();
}

// SerialQueue

struct SerialQueue::Impl {
    std::mutex mutex;
    std::deque<std::function<void()>> blocks;
    Parking* idle = nullptr;
    bool stopping = false;
    std::thread thread;

    void loop() {
        detail::WorkerScope worker;
        // The count taken for this thread when the queue started it.
        detail::runnableWorkers().fetch_sub(1);
        std::unique_lock lock(mutex);
        for (;;) {
            if (!blocks.empty()) {
                auto block = std::move(blocks.front());
                blocks.pop_front();
                lock.unlock();
                block();
                // Destroyed unlocked: it may hold the last reference to
                // whatever owns this queue.
                block = nullptr;
                lock.lock();
                continue;
            }
            if (stopping) return;
            Parking parking;
            idle = &parking;
            parking.park(lock);
            idle = nullptr;
        }
    }

    void post(std::function<void()> block) {
        std::lock_guard lock(mutex);
        blocks.push_back(std::move(block));
        if (idle) idle->wake();
    }
};

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), impl_(std::make_shared<Impl>()) {
    // Counted as runnable from the moment it is started, so the manual-time
    // harness waits for a block posted before the thread first parks.
    detail::runnableWorkers().fetch_add(1);
    impl_->thread = std::thread([impl = impl_] { impl->loop(); });
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
        if (impl_->idle) impl_->idle->wake();
    }
    if (impl_->thread.get_id() == std::this_thread::get_id()) {
        impl_->thread.detach();
    } else {
        impl_->thread.join();
    }
}

void SerialQueue::async(std::function<void()> block) { impl_->post(std::move(block)); }

void SerialQueue::sync(std::function<void()> block) {
    Continuation<> done;
    impl_->post([&] {
        block();
        done.resume();
    });
    done.wait();
}

}  // namespace platform
