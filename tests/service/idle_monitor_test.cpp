// When the service counts as idle, when it ends and when it gives memory
// back, on the manual clock.
#include "service/idle_monitor.hpp"

#include <atomic>

#include <gtest/gtest.h>

#include "platform/core/main_queue.hpp"
#include "platform/core/manual_time.hpp"

namespace quillo {
namespace {

struct IdleMonitorTest : testing::Test {
    platform::ManualTime time;
    // Shared with the hooks, which a timer's block holds.
    std::shared_ptr<std::atomic<int>> trims = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> exits = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<IdleMonitor> monitor = IdleMonitor::create(
        platform::seconds(600), {[trims = trims] { ++*trims; }, [exits = exits] { ++*exits; }});
};

TEST_F(IdleMonitorTest, aServiceNobodyReachesEndsAfterTheIdleTime) {
    monitor->start();
    time.advance(platform::seconds(599));
    EXPECT_EQ(*exits, 0);
    time.advance(platform::seconds(1));
    EXPECT_EQ(*exits, 1);
}

TEST_F(IdleMonitorTest, endsOnlyAfterTheLastClientLeavesAndItsRequestsAreAnswered) {
    monitor->start();
    auto first = monitor->holdForConnection();
    auto second = monitor->holdForConnection();
    time.advance(platform::seconds(3600));
    EXPECT_EQ(*exits, 0);

    auto request = monitor->holdForRequest();
    first.reset();
    second.reset();
    time.advance(platform::seconds(3600));
    EXPECT_EQ(*exits, 0) << "a request still in flight";

    request.reset();
    EXPECT_TRUE(monitor->isIdle());
    const int trimsBefore = *trims;
    time.advance(IdleMonitor::kSettleBeforeTrim);
    EXPECT_EQ(*trims, trimsBefore + 1) << "memory goes back soon after the service falls idle";
    time.advance(platform::seconds(599));
    EXPECT_EQ(*exits, 1);
}

TEST_F(IdleMonitorTest, aClientThatComesBackRestartsTheIdleTime) {
    monitor->start();
    time.advance(platform::seconds(500));
    monitor->holdForConnection().reset();  // came and went
    time.advance(platform::seconds(500));
    EXPECT_EQ(*exits, 0);
    time.advance(platform::seconds(100));
    EXPECT_EQ(*exits, 1);
}

// Each fall into idleness starts the idle time again on the one timer: no
// thread waits for it, and clients that come and go leave nothing behind.
TEST_F(IdleMonitorTest, clientsThatComeAndGoLeaveOneIdleTimerWaiting) {
    monitor->start();
    for (int i = 0; i < 20; ++i) {
        monitor->holdForConnection().reset();
        time.advance(platform::seconds(1));
    }
    EXPECT_EQ(time.clock().sleeperCount(), 0);
    time.advance(platform::seconds(598));
    EXPECT_EQ(*exits, 0);
    time.advance(platform::seconds(1));
    EXPECT_EQ(*exits, 1);
    time.advance(platform::seconds(3600));
    EXPECT_EQ(*exits, 1);
    EXPECT_FALSE(platform::MainQueue::nextDeadline());
}

TEST_F(IdleMonitorTest, aConnectedClientsPauseGivesMemoryBackOnceWithoutEnding) {
    auto client = monitor->holdForConnection();
    for (int i = 0; i < 3; ++i) {
        auto request = monitor->holdForRequest();
        time.advance(platform::seconds(1));
    }
    EXPECT_EQ(*trims, 0);
    time.advance(IdleMonitor::kQuietBeforeTrim - platform::seconds(1));
    EXPECT_EQ(*trims, 0);
    // A request within the quiet time puts the trim off until after it.
    {
        auto request = monitor->holdForRequest();
        time.advance(platform::seconds(2));
    }
    time.advance(IdleMonitor::kQuietBeforeTrim - platform::seconds(1));
    EXPECT_EQ(*trims, 0);
    time.advance(platform::seconds(1));
    EXPECT_EQ(*trims, 1);
    time.advance(platform::seconds(3600));
    EXPECT_EQ(*trims, 1);
    EXPECT_EQ(*exits, 0);
}

// A reply the service drops (its connection ended) still ends the request.
TEST_F(IdleMonitorTest, aRepliedOrDroppedCallEndsItsRequest) {
    struct Service : HalvaneProtocol {
        HalvaneProtocol::ErrorReply kept;
        void performCalculation(int64_t, int64_t, IntegerReply with) override { with(1); }
        void getCompletion(std::string, platform::Uuid, DataReply) override {}  // dropped
        void cachePrediction(std::string) override {}
        void getMostRecentPrediction(DataReply) override {}
        void startServerIfNeeded() override {}
        void stopServer() override {}
        void restartServer() override {}
        void getServerPort(TextReply) override {}
        void heartbeat(ErrorReply with) override { kept = std::move(with); }
        void terminate() override {}
        void offerAcceptance(std::string, ErrorReply) override {}
        void takeAcceptance(DataReply) override {}
    };
    auto inner = std::make_shared<Service>();
    auto service = countingRequests(inner, monitor);
    auto client = monitor->holdForConnection();
    service->performCalculation(1, 2, [](int64_t) {});
    service->getCompletion("{}", platform::Uuid::random(), [](auto, auto) {});
    service->heartbeat([](auto) {});
    client.reset();
    EXPECT_FALSE(monitor->isIdle()) << "the heartbeat is not answered yet";
    inner->kept(std::nullopt);
    inner->kept = nullptr;
    EXPECT_TRUE(monitor->isIdle());
}

}  // namespace
}  // namespace quillo
