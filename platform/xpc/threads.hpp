#pragma once
// The reader, listener and handler threads, counted while they run, and the
// guard that keeps a failing handler from ending them.
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/xpc/log.hpp"

namespace platform::xpc {

// How many reader and listener threads and handler jobs still run; a
// program (or a test) that ends waits for none, so no handler runs while the
// process exits.
int runningThreads();

void countRunningThread(int change);

// Runs the body on a thread of its own, counted while it runs.
template <class F>
void startCountedThread(F body) {
    countRunningThread(+1);
    std::thread([body = std::move(body)]() mutable {
        body();
        countRunningThread(-1);
    }).detach();
}

// At most a fixed number of threads that run jobs in the order they came;
// a thread idle for a few seconds ends, so a quiet service keeps none. Jobs
// count as running from the moment they are queued.
class HandlerThreads {
public:
    explicit HandlerThreads(size_t threads);
    // Queued jobs still run; idle threads end.
    ~HandlerThreads();
    HandlerThreads(const HandlerThreads&) = delete;
    HandlerThreads& operator=(const HandlerThreads&) = delete;

    void run(std::function<void()> job);

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable queued;
        std::deque<std::function<void()>> jobs;
        size_t threads = 0;
        size_t idle = 0;
        bool stopping = false;
    };
    static void work(std::shared_ptr<Shared> shared);
    const size_t limit_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

template <class F>
void guarded(const char* what, F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        log().error("XPC %{public}s handler failed: %{public}s", what, e.what());
    }
}

}  // namespace platform::xpc
