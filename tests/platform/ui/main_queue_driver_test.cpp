#include "platform/ui/main_queue_driver.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/core/clock.hpp"
#include "platform/core/main_queue.hpp"
#include "tests/support/widgets/widget_test.hpp"

namespace {

using platform::MainQueue;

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
    ASSERT_TRUE(testing_support::spinEventsUntil([&] { return order.size() == 100; }));
    EXPECT_FALSE(offMain);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

TEST_F(MainQueueDriver, aDelayedBlockRunsOnceItsTimeHasComeWithoutFurtherPosts) {
    bool ran = false;
    MainQueue::asyncAfter(std::chrono::milliseconds(30), [&] { ran = true; });
    EXPECT_TRUE(testing_support::spinEventsUntil([&] { return ran; }));
}

TEST_F(MainQueueDriver, aDelayedBlockWaitsForTheCurrentClock) {
    auto clock = std::make_shared<platform::ManualClock>();
    platform::Clock::setCurrent(clock);
    bool ran = false;
    MainQueue::asyncAfter(platform::seconds(3600), [&] { ran = true; });
    bool marker = false;
    MainQueue::async([&] { marker = true; });
    ASSERT_TRUE(testing_support::spinEventsUntil([&] { return marker; }));
    EXPECT_FALSE(ran);
    clock->setNow(clock->now() + platform::seconds(3600));
    MainQueue::async([] {});
    EXPECT_TRUE(testing_support::spinEventsUntil([&] { return ran; }));
}

// A stream whose every piece posts the next (each a little work) must not
// starve Qt's own events: a timer due meanwhile fires before it ends.
TEST_F(MainQueueDriver, blocksThatKeepComingLeaveQtsEventsTheirTurn) {
    constexpr int kPieces = 20'000;
    int ran = 0;
    int ranWhenTimerFired = -1;
    std::function<void()> piece = [&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(100);
        while (std::chrono::steady_clock::now() < until) {
        }
        if (++ran < kPieces && ranWhenTimerFired < 0) MainQueue::async(piece);
    };
    QTimer::singleShot(0, [&] { ranWhenTimerFired = ran; });
    MainQueue::async(piece);
    ASSERT_TRUE(testing_support::spinEventsUntil([&] { return ranWhenTimerFired >= 0; }));
    // The driver gives Qt its turn after 8 ms of blocks: at 100 us a piece,
    // the timer fires within two slices of the stream, never after all of it.
    constexpr int kPiecesInASlice = 8'000 / 100;
    EXPECT_LE(ranWhenTimerFired, 2 * (kPiecesInASlice + 1));
    MainQueue::discardAll();
}

// Blocks that send Qt's posted events themselves, as showing a widget does,
// each longer than a slice: Qt would send the next pump in the same pass of
// its posted events, and the next, so its timers (and X events) would wait
// for the whole stream. A timer due meanwhile fires within two blocks.
TEST_F(MainQueueDriver, blocksThatSendPostedEventsThemselvesStillLeaveQtsEventsTheirTurn) {
    constexpr int kBlocks = 30;
    QObject receiver;
    int ran = 0;
    int ranWhenTimerFired = -1;
    std::function<void()> block = [&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(9);
        while (std::chrono::steady_clock::now() < until) {
        }
        if (++ran < kBlocks) MainQueue::async(block);
        QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
        QCoreApplication::sendPostedEvents(&receiver);
    };
    // A timer of Qt's own, not a posted call: it fires from the loop's
    // timers, as X events come from the X connection.
    QTimer::singleShot(1, Qt::PreciseTimer, [&] { ranWhenTimerFired = ran; });
    MainQueue::async(block);
    ASSERT_TRUE(testing_support::spinEventsUntil([&] { return ranWhenTimerFired >= 0; }));
    EXPECT_LE(ranWhenTimerFired, 2);
    MainQueue::discardAll();
}

// While a worker posts faster than the main thread runs the blocks, and the
// blocks leave delayed blocks due at once behind them (throttles of a
// streaming answer), an event Qt posts meanwhile (a Stop pressed) runs
// before the next slice of blocks, not after the stream.
TEST_F(MainQueueDriver, anEventPostedWhileBlocksKeepComingRunsBeforeTheNextSlice) {
    std::atomic<int> ran{0};
    auto block = [&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
        while (std::chrono::steady_clock::now() < until) {
        }
        ++ran;
        MainQueue::asyncAfter(std::chrono::milliseconds(1), [] {});
    };
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        while (!stop) {
            MainQueue::async(block);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    const bool streaming = testing_support::spinEventsUntil([&] { return ran > 100; });
    const int ranWhenPosted = ran;
    int ranWhenHandled = -1;
    QTimer::singleShot(0, [&] { ranWhenHandled = ran; });
    const bool handled = testing_support::spinEventsUntil([&] { return ranWhenHandled >= 0; });
    stop = true;
    worker.join();
    MainQueue::discardAll();
    ASSERT_TRUE(streaming);
    ASSERT_TRUE(handled);
    // A slice is 8 ms: at 1 ms a block, at most one slice of them.
    EXPECT_LE(ranWhenHandled - ranWhenPosted, 9);
}

}  // namespace
