#pragma once
// Blocking waits of worker threads, counted so that the manual-time harness
// knows when every worker is parked on one of our own primitives (a sleep, a
// task value, a continuation, an actor, an empty serial queue) and time may
// move on. A waker hands its "runnable" count over to the thread it wakes, so
// the count never dips to zero between the wake-up and the thread running.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>

namespace platform {

namespace detail {
// Number of tracked worker threads that are runnable (not parked).
std::atomic<int>& runnableWorkers();
// Marks the calling thread as a worker for the lifetime of the guard.
class WorkerScope {
public:
    WorkerScope();
    ~WorkerScope();
    WorkerScope(const WorkerScope&) = delete;
    WorkerScope& operator=(const WorkerScope&) = delete;
};
bool isWorkerThread();
}  // namespace detail

// One thread's place in a wait. It lives on the waiting thread's stack and is
// woken under the owner's mutex, or by a stop request of its token.
class Parking {
public:
    Parking() : worker_(detail::isWorkerThread()) {}

    // Call with the owner's mutex held.
    void wake() {
        claim();
        cv_.notify_all();
    }
    bool woken() const { return woken_.load(); }

    // Blocks until wake(), a stop request, or the real deadline. The lock
    // must hold the owner's mutex; it is released while parked.
    template <class Lock>
    void park(Lock& lock, std::stop_token stop = {},
              std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) {
        if (woken_.load()) return;
        if (worker_) detail::runnableWorkers().fetch_sub(1);
        {
            std::stop_callback onStop(stop, [this] { claim(); });
            auto done = [&] { return woken_.load(); };
            if (deadline) {
                cv_.wait_until(lock, stop, *deadline, done);
            } else {
                cv_.wait(lock, stop, done);
            }
        }
        claim();  // left on the deadline: take the count back
    }

private:
    // Whoever ends the wait first hands the thread its runnable count.
    void claim() {
        if (!woken_.exchange(true) && worker_) detail::runnableWorkers().fetch_add(1);
    }

    std::condition_variable_any cv_;
    std::atomic<bool> woken_{false};
    bool worker_;
};

}  // namespace platform
