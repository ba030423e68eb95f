#include "quillo/xcode/activity_monitor.hpp"

#include <chrono>

namespace quillo {

ActivityMonitor::ActivityMonitor()
    : lastActivityNanoseconds_(platform::Clock::current().date().time_since_epoch().count()),
      lastActivityUptimeNanoseconds_(platform::Clock::current().now().time_since_epoch().count()) {}

platform::Date ActivityMonitor::lastActivityTime() const {
    return platform::Date(platform::Duration(lastActivityNanoseconds_.load(std::memory_order_acquire)));
}

platform::TimePoint ActivityMonitor::lastActivityUptime() const {
    return platform::TimePoint(platform::Duration(lastActivityUptimeNanoseconds_.load(std::memory_order_acquire)));
}

void ActivityMonitor::markActivity() {
    lastActivityUptimeNanoseconds_.store(platform::Clock::current().now().time_since_epoch().count(),
                                         std::memory_order_release);
    lastActivityNanoseconds_.store(platform::Clock::current().date().time_since_epoch().count(),
                                   std::memory_order_release);
}

double ActivityMonitor::idleTime() const {
    auto idle = platform::Clock::current().now() - lastActivityUptime();
    return std::chrono::duration<double>(idle).count();
}

}  // namespace quillo
