#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/logger.hpp"
#include "platform/core/main_queue.hpp"
#include "platform/core/manual_time.hpp"
#include "platform/core/task.hpp"

using namespace platform;
using namespace std::chrono_literals;

namespace {

struct Journal {
    std::mutex mutex;
    std::vector<std::string> entries;
    void add(std::string e) {
        std::lock_guard lock(mutex);
        entries.push_back(std::move(e));
    }
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return entries;
    }
};

TEST(ManualTimeTest, LongSleepEndsExactlyWhenTimeReachesIt) {
    ManualTime time;
    std::atomic<bool> woke{false};
    auto task = Task<>::run([&] {
        EXPECT_TRUE(sleepFor(seconds(600)));
        woke = true;
    });
    time.advance(seconds(599.999));
    EXPECT_FALSE(woke);
    time.advance(1ms);
    EXPECT_TRUE(woke);
    task.wait();
}

TEST(ManualTimeTest, CancellingASleepingTaskEndsItEarlyWithoutError) {
    ManualTime time;
    auto task = Task<bool>::run([] { return sleepFor(seconds(600)); });
    time.settle();
    task.cancel();
    EXPECT_FALSE(task.value());
    EXPECT_TRUE(task.isCancelled());
}

TEST(ManualTimeTest, DelayedBlocksAndSleepersRunInTimeOrder) {
    ManualTime time;
    Journal journal;
    MainQueue::asyncAfter(seconds(3), [&] { journal.add("main 3s"); });
    MainQueue::asyncAfter(seconds(1), [&] { journal.add("main 1s"); });
    auto task = Task<>::run([&] {
        sleepFor(seconds(1.5));
        journal.add("task 1.5s");
        MainQueue::async([&] { journal.add("posted by task"); });
        sleepFor(seconds(1));
        journal.add("task 2.5s");
    });
    MainQueue::asyncAfter(seconds(2), [&] { journal.add("main 2s"); });
    time.advance(seconds(10));
    task.wait();
    EXPECT_EQ(journal.all(), (std::vector<std::string>{"main 1s", "task 1.5s", "posted by task", "main 2s",
                                                       "task 2.5s", "main 3s"}));
}

TEST(ManualTimeTest, PeriodicLoopTicksOncePerPeriod) {
    ManualTime time;
    std::atomic<int> ticks{0};
    auto loop = Task<>::run([&] {
        while (!isCancelled()) {
            if (!sleepFor(seconds(60))) break;
            ++ticks;
        }
    });
    time.advance(seconds(600));
    EXPECT_EQ(ticks, 10);
    loop.cancel();
    loop.wait();
}

TEST(TaskTest, ValueRethrowsAndCancellationCheckThrows) {
    auto failing = Task<int>::run([]() -> int { throw Error("Test", 7, "boom"); });
    try {
        failing.value();
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), 7);
    }

    ManualTime time;
    auto checked = Task<>::run([] {
        sleepFor(seconds(5));
        checkCancellation();
    });
    time.settle();
    checked.cancel();
    EXPECT_THROW(checked.value(), CancellationError);
    EXPECT_FALSE(isCancelled());  // outside any task
}

TEST(ActorTest, RunsOneOperationAtATimeAndIsFreeWhileOneSleeps) {
    ManualTime time;
    Actor actor;
    Journal journal;
    std::atomic<int> inside{0};
    std::atomic<int> maxInside{0};
    auto op = [&](std::string name, bool sleeps) {
        actor.run([&] {
            int n = ++inside;
            maxInside = std::max(maxInside.load(), n);
            journal.add(name + " begin");
            --inside;
            if (sleeps) sleepFor(seconds(10));  // the actor is free meanwhile
            ++inside;
            journal.add(name + " end");
            --inside;
        });
    };
    auto sleeper = Task<>::run([&] { op("sleeper", true); });
    time.settle();
    auto quick = Task<>::run([&] { op("quick", false); });
    time.settle();
    EXPECT_EQ(journal.all(), (std::vector<std::string>{"sleeper begin", "quick begin", "quick end"}));
    time.advance(seconds(10));
    sleeper.wait();
    quick.wait();
    EXPECT_EQ(journal.all().back(), "sleeper end");
    EXPECT_EQ(maxInside, 1);
}

TEST(ActorTest, ManyTasksNeverOverlap) {
    Actor actor;
    int counter = 0;  // guarded by the actor only
    std::vector<Task<>> tasks;
    for (int t = 0; t < 8; ++t) {
        tasks.push_back(Task<>::run([&] {
            for (int i = 0; i < 1000; ++i) actor.run([&] { ++counter; });
        }));
    }
    for (auto& t : tasks) t.wait();
    EXPECT_EQ(counter, 8000);
}

TEST(ContinuationTest, SecondResumeIsLoggedAndIgnored) {
    LogCapture logs;
    Continuation<int> c;
    std::thread resumer([c] {
        c.resume(1);
        c.resume(2);
    });
    EXPECT_EQ(c.wait(), 1);
    resumer.join();
    EXPECT_TRUE(logs.contains("Continuation resumed more than once; the later resumption is ignored."));
}

TEST(ContinuationTest, ResumeThrowingDeliversTheError) {
    int result = 0;
    EXPECT_THROW(result = withContinuation<int>([](Continuation<int> c) {
                     c.resumeThrowing(Error("D", 3, "x"));
                     c.resume(4);
                 }),
                 Error);
    EXPECT_EQ(result, 0);
}

TEST(SerialQueueTest, RunsBlocksInOrderOnOneThread) {
    SerialQueue queue("test.queue");
    std::vector<int> seen;
    std::thread::id first;
    for (int i = 0; i < 100; ++i) {
        queue.async([&, i] {
            if (i == 0) first = std::this_thread::get_id();
            EXPECT_EQ(std::this_thread::get_id(), first);
            seen.push_back(i);
        });
    }
    queue.sync([] {});
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
}

// A queue's thread counts as running from the queue's making: a block posted
// before the thread first parks is waited for, never stepped over.
TEST(SerialQueueTest, SettlingRunsABlockPostedToAQueueJustMade) {
    ManualTime time;
    for (int attempt = 0; attempt < 200; ++attempt) {
        std::atomic<bool> ran{false};
        SerialQueue queue("fresh.queue");
        queue.async([&] { ran = true; });
        ASSERT_TRUE(time.settle());
        ASSERT_TRUE(ran) << "settled before the block ran, attempt " << attempt;
    }
}

TEST(RunLoopTest, RunsPostedAndDelayedBlocksUntilStopped) {
    std::vector<std::string> seen;
    MainQueue::asyncAfter(std::chrono::milliseconds(20), [&] {
        seen.push_back("later");
        RunLoop::stop();
    });
    std::thread other([&] { MainQueue::async([&] { seen.push_back("posted"); }); });
    other.join();
    RunLoop::run();
    EXPECT_EQ(seen, (std::vector<std::string>{"posted", "later"}));
}

}  // namespace
