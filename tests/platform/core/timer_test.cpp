// Timers on the main queue, driven by the manual clock, and descriptors
// watched by the run loop.
#include "platform/core/timer.hpp"

#include <sys/eventfd.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/main_queue.hpp"
#include "platform/core/manual_time.hpp"

using namespace platform;

namespace {

// What fired, and when (seconds of manual time since the test began).
struct Fired {
    explicit Fired(ManualTime& t) : time(t), start(t.now()) {}
    ManualTime& time;
    TimePoint start;
    std::vector<std::string> seen;
    std::function<void()> note(std::string name) {
        return [this, name] {
            seen.push_back(name + "@" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(time.now() - start).count()));
        };
    }
};

TEST(TimerTest, firesOnceAtItsLatestDeadlineOnTheMainQueue) {
    struct Case {
        const char* name;
        std::function<void(Timer&)> schedule;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"due in 10 s", [](Timer& t) { t.scheduleAfter(seconds(10)); }, {"t@10"}},
        {"moved later", [](Timer& t) { t.scheduleAfter(seconds(10)); t.scheduleAfter(seconds(30)); }, {"t@30"}},
        {"moved earlier", [](Timer& t) { t.scheduleAfter(seconds(30)); t.scheduleAfter(seconds(10)); }, {"t@10"}},
        {"cancelled", [](Timer& t) { t.scheduleAfter(seconds(10)); t.cancel(); }, {}},
        {"cancelled, then due again", [](Timer& t) { t.scheduleAfter(seconds(10)); t.cancel(); t.scheduleAfter(seconds(20)); }, {"t@20"}},
        {"already due", [](Timer& t) { t.scheduleAfter(seconds(-5)); }, {"t@0"}},
    };
    for (const auto& c : cases) {
        ManualTime time;
        Fired fired(time);
        Timer timer(fired.note("t"));
        c.schedule(timer);
        time.advance(seconds(100));
        EXPECT_EQ(fired.seen, c.expected) << c.name;
        EXPECT_FALSE(timer.isScheduled()) << c.name;
        // No thread waits for a timer, and no wake-up is left behind.
        EXPECT_EQ(time.clock().sleeperCount(), 0) << c.name;
        EXPECT_FALSE(MainQueue::nextDeadline()) << c.name;
    }
}

TEST(TimerTest, timersDueTogetherAllFireInTheOrderTheyWereSet) {
    ManualTime time;
    Fired fired(time);
    Timer first(fired.note("first")), second(fired.note("second")), third(fired.note("third"));
    third.scheduleAfter(seconds(6));
    first.scheduleAfter(seconds(5));
    second.scheduleAfter(seconds(5));
    time.advance(seconds(10));
    EXPECT_EQ(fired.seen, (std::vector<std::string>{"first@5", "second@5", "third@6"}));
}

// The heartbeat's way: the block sets its timer again, and moving it on
// many times between wake-ups leaves one wake-up, not one per move.
TEST(TimerTest, aTimerSetAgainFromItsBlockKeepsItsIntervalAndMovesCostNoWakeUps) {
    ManualTime time;
    Fired fired(time);
    std::optional<Timer> beat;
    beat.emplace([&] {
        fired.note("beat")();
        beat->scheduleAfter(seconds(5));
    });
    beat->scheduleAfter(seconds(5));
    time.advance(seconds(16));
    EXPECT_EQ(fired.seen, (std::vector<std::string>{"beat@5", "beat@10", "beat@15"}));

    Timer quiet(fired.note("quiet"));
    for (int i = 1; i <= 1000; ++i) quiet.scheduleAt(time.now() + seconds(10) + std::chrono::milliseconds(i));
    time.advance(seconds(1));
    beat.reset();  // its wake-up still queued finds it gone
    time.advance(seconds(20));
    EXPECT_EQ(fired.seen, (std::vector<std::string>{"beat@5", "beat@10", "beat@15", "quiet@27"}));
    EXPECT_FALSE(MainQueue::nextDeadline());
}

TEST(RunLoopTest, runsTheBlockOfAWatchedDescriptorWhenItBecomesReadable) {
    MainQueue::discardAll();
    // Watched for the rest of the run (there is no unwatching): it stays
    // open and quiet, and the block holds what it uses.
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(fd, 0);
    struct Seen {
        std::vector<eventfd_t> values;
        bool onLoop = false;
    };
    auto seen = std::make_shared<Seen>();
    RunLoop::watchReadable(fd, [fd, seen] {
        eventfd_t value = 0;
        if (::eventfd_read(fd, &value) != 0) return;
        seen->values.push_back(value);
        seen->onLoop = MainQueue::isMainThread();
        RunLoop::stop();
    });
    std::thread writer([fd] { ::eventfd_write(fd, 7); });
    RunLoop::run();
    writer.join();
    EXPECT_EQ(seen->values, (std::vector<eventfd_t>{7}));
    EXPECT_TRUE(seen->onLoop);
}

}  // namespace
