#include "platform/core/clock.hpp"

#include <vector>

#include "platform/core/waiting.hpp"

namespace platform {

namespace {
// Never destroyed: threads may still sleep while the program exits.
std::mutex& clockMutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}
std::shared_ptr<Clock>& clockSlot() {
    static auto* clock = new std::shared_ptr<Clock>(std::make_shared<RealClock>());
    return *clock;
}
}  // namespace

Clock& Clock::current() { return *currentShared(); }

std::shared_ptr<Clock> Clock::currentShared() {
    std::lock_guard lock(clockMutex());
    return clockSlot();
}

void Clock::setCurrent(std::shared_ptr<Clock> clock) {
    std::lock_guard lock(clockMutex());
    // A replaced clock is kept for the life of the process: a thread may still
    // be inside one of its calls through the reference current() returned.
    static auto* retired = new std::vector<std::shared_ptr<Clock>>;
    retired->push_back(clockSlot());
    clockSlot() = clock ? std::move(clock) : std::make_shared<RealClock>();
}

TimePoint RealClock::now() const {
    return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now());
}

Date RealClock::date() const {
    return std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now());
}

bool RealClock::sleepUntil(TimePoint deadline, std::stop_token stop) {
    std::mutex m;
    std::unique_lock lock(m);
    Parking parking;
    parking.park(lock, stop, std::chrono::steady_clock::time_point(deadline.time_since_epoch()));
    return !stop.stop_requested() && now() >= deadline;
}

struct ManualClock::Sleeper {
    Parking parking;
    bool removed = false;
};

ManualClock::ManualClock(Date start) : start_(start) {}

TimePoint ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

Date ManualClock::date() const {
    std::lock_guard lock(mutex_);
    return start_ + now_.time_since_epoch();
}

bool ManualClock::sleepUntil(TimePoint deadline, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (stop.stop_requested() || released_) return false;
    if (deadline <= now_) return true;
    Sleeper sleeper;
    auto it = sleepers_.emplace(deadline, &sleeper);
    sleeper.parking.park(lock, stop);
    bool reached = now_ >= deadline;
    // setNow() removes the sleepers it wakes; a stopped one removes itself.
    if (!sleeper.removed) sleepers_.erase(it);
    return reached && !released_ && !stop.stop_requested();
}

void ManualClock::setNow(TimePoint t) {
    std::lock_guard lock(mutex_);
    if (t < now_) return;
    now_ = t;
    while (!sleepers_.empty() && sleepers_.begin()->first <= now_) {
        sleepers_.begin()->second->parking.wake();
        sleepers_.begin()->second->removed = true;
        sleepers_.erase(sleepers_.begin());
    }
}

void ManualClock::releaseAll() {
    std::lock_guard lock(mutex_);
    released_ = true;
    for (auto& [deadline, sleeper] : sleepers_) {
        sleeper->parking.wake();
        sleeper->removed = true;
    }
    sleepers_.clear();
}

std::optional<TimePoint> ManualClock::nextSleeperDeadline() const {
    std::lock_guard lock(mutex_);
    for (auto& [deadline, sleeper] : sleepers_) {
        if (!sleeper->parking.woken()) return deadline;
    }
    return std::nullopt;
}

int ManualClock::sleeperCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(sleepers_.size());
}

}  // namespace platform
