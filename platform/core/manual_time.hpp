#pragma once
// The test harness for time: installs a ManualClock, makes the calling thread
// the main thread, and moves time forward in deadline order, letting the main
// queue and every worker (tasks, actors, serial queues) run to a standstill
// at each step. A 600 s watchdog is thus tested in milliseconds, the same way
// on every run.
#include <chrono>
#include <functional>
#include <memory>

#include "platform/core/clock.hpp"

namespace platform {

class ManualTime {
public:
    ManualTime();
    ~ManualTime();
    ManualTime(const ManualTime&) = delete;
    ManualTime& operator=(const ManualTime&) = delete;

    ManualClock& clock() { return *clock_; }
    TimePoint now() const { return clock_->now(); }

    // Pumps the main queue until it is empty and every worker is parked on a
    // wait of ours. Returns false if that did not happen within the real
    // bound (a worker blocked elsewhere, e.g. on a real socket).
    bool settle(std::chrono::milliseconds realBound = std::chrono::seconds(10));

    // Moves time forward by d: to each due deadline in turn (sleepers and
    // delayed main-queue blocks), settling after every step.
    void advance(Duration d);

    // Settles and checks the condition until it holds or the real bound ends
    // (for work that waits on real processes or sockets). The bound only ends
    // a wait that went wrong: it is wide, so a machine slowed by load or a
    // sanitizer does not fail a sound test.
    bool runUntil(const std::function<bool()>& condition,
                  std::chrono::milliseconds realBound = std::chrono::seconds(60));

private:
    std::shared_ptr<ManualClock> clock_;
};

}  // namespace platform
