#include "platform/ui/main_queue_driver.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <thread>

#include "platform/core/clock.hpp"
#include "platform/core/main_queue.hpp"

namespace {

using platform::MainQueue;

// Runs Qt's loop (and nothing else) until the condition holds or 5 s pass.
bool spinUntil(const std::function<bool()>& condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > 5000) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

class MainQueueDriver : public ::testing::Test {
protected:
    void SetUp() override { platform::ui::driveMainQueueFromQt(); }
    void TearDown() override {
        MainQueue::discardAll();
        platform::Clock::setCurrent(std::make_shared<platform::RealClock>());
    }
};

TEST_F(MainQueueDriver, blocksPostedFromAWorkerRunInQtsLoopOnTheMainThreadInOrder) {
    std::vector<int> order;
    std::atomic<bool> offMain{false};
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i) {
            MainQueue::async([&, i] {
                if (!MainQueue::isMainThread()) offMain = true;
                order.push_back(i);
            });
        }
    });
    worker.join();
    ASSERT_TRUE(spinUntil([&] { return order.size() == 100; }));
    EXPECT_FALSE(offMain);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

TEST_F(MainQueueDriver, aDelayedBlockRunsOnceItsTimeHasComeWithoutFurtherPosts) {
    bool ran = false;
    MainQueue::asyncAfter(std::chrono::milliseconds(30), [&] { ran = true; });
    EXPECT_TRUE(spinUntil([&] { return ran; }));
}

TEST_F(MainQueueDriver, aDelayedBlockWaitsForTheCurrentClock) {
    auto clock = std::make_shared<platform::ManualClock>();
    platform::Clock::setCurrent(clock);
    bool ran = false;
    MainQueue::asyncAfter(platform::seconds(3600), [&] { ran = true; });
    bool marker = false;
    MainQueue::async([&] { marker = true; });
    ASSERT_TRUE(spinUntil([&] { return marker; }));
    EXPECT_FALSE(ran);
    clock->setNow(clock->now() + platform::seconds(3600));
    MainQueue::async([] {});
    EXPECT_TRUE(spinUntil([&] { return ran; }));
}

}  // namespace
