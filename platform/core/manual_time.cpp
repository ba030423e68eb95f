#include "platform/core/manual_time.hpp"

#include <algorithm>
#include <thread>

#include "platform/core/main_queue.hpp"
#include "platform/core/waiting.hpp"

namespace platform {

ManualTime::ManualTime() : clock_(std::make_shared<ManualClock>()) {
    MainQueue::discardAll();
    MainQueue::adoptCurrentThread();
    Clock::setCurrent(clock_);
}

ManualTime::~ManualTime() {
    clock_->releaseAll();
    MainQueue::discardAll();
    Clock::setCurrent(nullptr);
}

bool ManualTime::settle(std::chrono::milliseconds realBound) {
    auto giveUp = std::chrono::steady_clock::now() + realBound;
    int quietRounds = 0;
    for (;;) {
        int ran = MainQueue::runReady();
        bool quiet = ran == 0 && detail::runnableWorkers().load() == 0 && !MainQueue::hasReady();
        // Two quiet looks in a row: a worker that handed work to the main
        // queue and parked has been seen in both states by then.
        quietRounds = quiet ? quietRounds + 1 : 0;
        if (quietRounds >= 2) return true;
        if (std::chrono::steady_clock::now() > giveUp) return false;
        if (!quiet) std::this_thread::yield();
    }
}

void ManualTime::advance(Duration d) {
    const TimePoint target = clock_->now() + d;
    for (;;) {
        settle();
        std::optional<TimePoint> next = clock_->nextSleeperDeadline();
        if (auto q = MainQueue::nextDeadline(); q && (!next || *q < *next)) next = q;
        if (!next || *next > target) break;
        clock_->setNow(std::max(*next, clock_->now()));
    }
    clock_->setNow(target);
    settle();
}

bool ManualTime::runUntil(const std::function<bool()>& condition, std::chrono::milliseconds realBound) {
    auto giveUp = std::chrono::steady_clock::now() + realBound;
    for (;;) {
        settle(std::chrono::milliseconds(50));
        if (condition()) return true;
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace platform
