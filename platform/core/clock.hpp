#pragma once
// The one source of time. Every sleep and every delayed block of the system
// goes through the current Clock, so tests can swap in a ManualClock and move
// time by hand.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace platform {

using Duration = std::chrono::nanoseconds;
// Monotonic time: nanoseconds since the clock's start.
using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;
// Wall time, for stored dates.
using Date = std::chrono::time_point<std::chrono::system_clock, Duration>;

inline constexpr Duration seconds(double s) {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}

class Clock {
public:
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    virtual Date date() const = 0;
    // Blocks until the deadline. Returns false when the stop token ended the
    // sleep early; that is not an error.
    virtual bool sleepUntil(TimePoint deadline, std::stop_token stop) = 0;
    bool sleepFor(Duration d, std::stop_token stop) { return sleepUntil(now() + d, stop); }

    // The clock in force for the whole process.
    static Clock& current();
    static std::shared_ptr<Clock> currentShared();
    static void setCurrent(std::shared_ptr<Clock> clock);
};

class RealClock final : public Clock {
public:
    TimePoint now() const override;
    Date date() const override;
    bool sleepUntil(TimePoint deadline, std::stop_token stop) override;
};

// Time stands still until advanced. Sleepers wake in deadline order, each
// handing its runnable count to the woken thread (see waiting.hpp).
class ManualClock final : public Clock {
public:
    explicit ManualClock(Date start = Date(std::chrono::seconds(1'800'000'000)));
    TimePoint now() const override;
    Date date() const override;
    bool sleepUntil(TimePoint deadline, std::stop_token stop) override;

    // Sets the time (never backwards) and wakes every sleeper that is due.
    void setNow(TimePoint t);
    // The earliest deadline a thread is sleeping until, if any.
    std::optional<TimePoint> nextSleeperDeadline() const;
    // Ends every sleep, now and later, early: for the end of a test, so that
    // threads left sleeping can finish.
    void releaseAll();
    int sleeperCount() const;

private:
    struct Sleeper;
    mutable std::mutex mutex_;
    TimePoint now_{};
    bool released_ = false;
    Date start_;
    std::multimap<TimePoint, Sleeper*> sleepers_;
};

}  // namespace platform
