// An editor's pace under the manual clock: a scripted editor answers each
// call after a set time, or never, and the reader waits what the pace
// allows, as the accessibility backend does on the main thread.
#include "platform/ax/editor_pace.hpp"

#include <gtest/gtest.h>

#include "platform/core/manual_time.hpp"

using namespace platform::ax;
using namespace std::chrono_literals;
using platform::Duration;

namespace {

// A reader of one scripted editor: `latency` is how long the editor takes
// to answer a call, none for an editor that answers nothing. Each call
// waits at most the pace's bound, or nothing while it is paused.
struct Reader {
    explicit Reader(platform::ManualTime& manual) : time(manual) {}

    platform::ManualTime& time;
    EditorPace pace;
    std::optional<Duration> latency;
    // The probe on its way: the editor answers it in turn, `latency` after
    // the call that went unanswered (or after it goes on, once hung).
    std::optional<platform::TimePoint> probeFrom;
    Duration longestWait{0};
    int lookedAgain = 0;

    // True when the call got its answer.
    bool call() {
        if (pace.paused()) return false;
        const auto started = time.now();
        const Duration bound = pace.bound();
        if (latency && *latency <= bound) {
            time.advance(*latency);
            longestWait = std::max(longestWait, *latency);
            lookedAgain += pace.answered(*latency);
            return true;
        }
        time.advance(bound);
        longestWait = std::max(longestWait, bound);
        if (pace.unanswered(started) && !probeFrom) probeFrom = started;
        return false;
    }
    // The editor goes on after a hang.
    void goesOn(Duration newLatency) {
        latency = newLatency;
        if (probeFrom) probeFrom = time.now();
    }
    // Lets the time pass, answering the probe when the editor gets to it (it
    // answers in order, so after the call that went unanswered).
    void wait(Duration d) {
        const auto end = time.now() + d;
        while (probeFrom && latency && *probeFrom + *latency <= end) {
            if (time.now() < *probeFrom + *latency) time.advance(*probeFrom + *latency - time.now());
            probeFrom.reset();
            switch (pace.probeAnswered()) {
                case EditorPace::ProbeAnswer::alive: ++lookedAgain; break;
                case EditorPace::ProbeAnswer::tooLate: probeFrom = time.now(); break;
                case EditorPace::ProbeAnswer::nothingNew: break;
            }
        }
        if (time.now() < end) time.advance(end - time.now());
    }
};

TEST(EditorPace, aSlowEditorIsFollowedOnALongerBoundUntilItHasAnsweredNothingLateForAWhile) {
    platform::ManualTime time;
    Reader reader(time);
    reader.latency = 2ms;
    EXPECT_TRUE(reader.call());
    EXPECT_EQ(reader.pace.bound(), EditorPace::kQuickBound);

    // Loaded: each answer takes 200 ms. The first call runs out; the late
    // answer to the probe shows the editor alive, and it is read again.
    reader.latency = 200ms;
    EXPECT_FALSE(reader.call());
    EXPECT_TRUE(reader.pace.paused());
    EXPECT_FALSE(reader.call()) << "paused: calls fail at once";
    reader.wait(10ms);
    EXPECT_TRUE(reader.pace.paused());
    reader.wait(200ms);
    EXPECT_FALSE(reader.pace.paused());
    EXPECT_EQ(reader.lookedAgain, 1);
    EXPECT_EQ(reader.pace.bound(), EditorPace::kLongestBound);
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(reader.call()) << i;

    // Quick answers between slow ones keep the longer bound: slow for 200 ms
    // of every second here, as a loaded machine lets it run.
    for (int second = 0; second < 20; ++second) {
        reader.latency = 2ms;
        for (int i = 0; i < 20; ++i) EXPECT_TRUE(reader.call()) << second;
        reader.latency = 200ms;
        EXPECT_TRUE(reader.call()) << second;
        reader.wait(700ms);
    }
    EXPECT_EQ(reader.lookedAgain, 1);

    // Quick for a while: the quick bound again.
    reader.latency = 2ms;
    const auto end = time.now() + EditorPace::kSlowFor;
    while (time.now() < end) {
        EXPECT_TRUE(reader.call());
        reader.wait(100ms);
    }
    EXPECT_EQ(reader.pace.bound(), EditorPace::kQuickBound);
    EXPECT_EQ(reader.lookedAgain, 1);
}

TEST(EditorPace, aHungEditorCostsOneQuickBoundNowAndThenAndIsFollowedOnceItAnswers) {
    platform::ManualTime time;
    Reader reader(time);
    // Slow first, so on a longer bound when it hangs.
    reader.latency = 200ms;
    EXPECT_FALSE(reader.call());
    reader.wait(200ms);
    EXPECT_EQ(reader.pace.bound(), EditorPace::kLongestBound);
    EXPECT_EQ(reader.lookedAgain, 1);

    // Hung for 30 s, read every 50 ms: the first call waits its bound, each
    // later one fails at once or waits the quick bound once a pause is over.
    reader.latency.reset();
    int calls = 0;
    Duration waited{0};
    const auto end = time.now() + 30s;
    while (time.now() < end) {
        const auto before = time.now();
        EXPECT_FALSE(reader.call());
        if (calls++ > 0) {
            EXPECT_LE(time.now() - before, EditorPace::kQuickBound) << calls;
            waited += time.now() - before;
        }
        reader.wait(50ms);
    }
    EXPECT_GT(calls, 500);
    EXPECT_LE(waited, EditorPace::kQuickBound * (30s / EditorPace::kPause + 1));
    EXPECT_EQ(reader.lookedAgain, 1);

    // Going on: its answer to the probe is as old as the hang, so a fresh
    // probe times it, and the editor is read again.
    reader.goesOn(3ms);
    reader.wait(1s);
    EXPECT_EQ(reader.lookedAgain, 2);
    EXPECT_FALSE(reader.pace.paused());
    EXPECT_TRUE(reader.call());
}

TEST(EditorPace, anEditorTooSlowToWaitForIsLeftAloneAsAHungOne) {
    platform::ManualTime time;
    Reader reader(time);
    reader.latency = 300ms;
    EXPECT_FALSE(reader.call());
    reader.wait(4s);
    EXPECT_TRUE(reader.pace.paused()) << "each probe comes back later than the longest bound";
    EXPECT_EQ(reader.lookedAgain, 0);
    reader.wait(EditorPace::kPause);
    EXPECT_FALSE(reader.pace.paused());
    EXPECT_EQ(reader.pace.bound(), EditorPace::kQuickBound);

    // Once the load is gone its next answer has it read again.
    reader.latency = 2ms;
    EXPECT_TRUE(reader.call());
    EXPECT_EQ(reader.lookedAgain, 1);
}

}  // namespace
