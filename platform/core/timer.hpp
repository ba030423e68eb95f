#pragma once
// A timer on the main queue: it calls its block there once its deadline has
// come, on the current Clock (so ManualTime drives it in tests). Moving or
// cancelling it costs no thread and leaves at most one stale wake-up behind:
// a wake-up that finds the deadline moved later waits again for the new one.
// The block runs on the main thread, so it only decides and hands on; work
// that may wait (a request, the disk) starts there and ends elsewhere.
#include <functional>
#include <memory>

#include "platform/core/clock.hpp"

namespace platform {

class Timer {
public:
    explicit Timer(std::function<void()> block);
    // A wake-up still queued finds the timer gone and does nothing.
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Any thread: the block runs once at the deadline (replacing any earlier
    // one asked for).
    void scheduleAt(TimePoint deadline);
    void scheduleAfter(Duration delay) { scheduleAt(Clock::current().now() + delay); }
    // Any thread: the block does not run until scheduled again.
    void cancel();
    bool isScheduled() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace platform
