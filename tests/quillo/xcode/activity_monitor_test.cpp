#include <gtest/gtest.h>

#include <atomic>

#include "platform/core/manual_time.hpp"
#include "platform/core/task.hpp"
#include "quillo/xcode/activity_monitor.hpp"

namespace quillo {
namespace {

using platform::seconds;

TEST(ActivityMonitorTest, CountsAsActiveAtCreationAndIdlesWithTime) {
    platform::ManualTime time;
    ActivityMonitor monitor;
    EXPECT_EQ(monitor.idleTime(), 0.0);
    time.advance(seconds(59.5));
    EXPECT_DOUBLE_EQ(monitor.idleTime(), 59.5);
    monitor.markActivity();
    EXPECT_EQ(monitor.lastActivityTime(), platform::Clock::current().date());
    EXPECT_EQ(monitor.lastActivityUptime(), platform::Clock::current().now());
    EXPECT_EQ(monitor.idleTime(), 0.0);
}

// An idle gate in a background task is held back while activity keeps coming.
TEST(ActivityMonitorTest, BackgroundGateWaitsForAQuietInterval) {
    platform::ManualTime time;
    ActivityMonitor monitor;
    std::atomic<bool> ranWork{false};
    auto gate = platform::Task<>::run([&] {
        while (monitor.idleTime() < 5) {
            if (!platform::sleepFor(seconds(5 - monitor.idleTime()))) return;
        }
        ranWork = true;
    });
    for (int update = 0; update < 10; ++update) {
        time.advance(seconds(1));
        monitor.markActivity();
    }
    EXPECT_FALSE(ranWork);
    time.advance(seconds(4.9));
    EXPECT_FALSE(ranWork);
    time.advance(seconds(0.1));
    EXPECT_TRUE(ranWork);
    gate.wait();
}

}  // namespace
}  // namespace quillo
