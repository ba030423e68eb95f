#pragma once
// When the user last did something that background work should not disturb.
// Writers mark activity on the main thread; idle gates read it from
// background tasks, so the time is one atomic value.
#include <atomic>
#include <cstdint>

#include "platform/core/clock.hpp"

namespace quillo {

class ActivityMonitor {
public:
    // Starts as active now.
    ActivityMonitor();

    platform::Date lastActivityTime() const;
    // Sets the last activity to the current time.
    void markActivity();
    // Seconds since the last activity.
    double idleTime() const;

private:
    std::atomic<int64_t> lastActivityNanoseconds_;
};

}  // namespace quillo
