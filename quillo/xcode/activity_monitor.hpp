#pragma once
// When the user last did something that background work should not disturb.
// Writers mark activity on the main thread; idle gates read it from
// background tasks, so each stamp is one atomic value. Idle time is measured
// on the monotonic clock, so a change of the wall clock never stalls a gate.
#include <atomic>
#include <cstdint>

#include "platform/core/clock.hpp"

namespace quillo {

class ActivityMonitor {
public:
    // Starts as active now.
    ActivityMonitor();

    platform::Date lastActivityTime() const;
    // The same moment on the monotonic clock.
    platform::TimePoint lastActivityUptime() const;
    // Sets the last activity to the current time.
    void markActivity();
    // Seconds since the last activity.
    double idleTime() const;

private:
    std::atomic<int64_t> lastActivityNanoseconds_;
    std::atomic<int64_t> lastActivityUptimeNanoseconds_;
};

}  // namespace quillo
