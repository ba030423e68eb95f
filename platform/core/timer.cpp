#include "platform/core/timer.hpp"

#include <mutex>
#include <optional>
#include <set>

#include "platform/core/main_queue.hpp"

namespace platform {

struct Timer::State : std::enable_shared_from_this<State> {
    std::mutex mutex;
    std::function<void()> block;
    std::optional<TimePoint> deadline;
    // When the wake-ups posted to the main queue come due; only the
    // earliest matters, later ones find nothing to do or wait again.
    std::multiset<TimePoint> wakeUps;
    bool gone = false;

    // With the mutex held: a wake-up for the deadline unless one comes first.
    void wakeForDeadlineLocked() {
        if (!deadline || (!wakeUps.empty() && *wakeUps.begin() <= *deadline)) return;
        const TimePoint at = *deadline;
        wakeUps.insert(at);
        MainQueue::asyncAfter(at - Clock::current().now(), [weak = weak_from_this(), at] {
            if (auto self = weak.lock()) self->wokeUp(at);
        });
    }

    void wokeUp(TimePoint at) {
        std::function<void()> due;
        {
            std::lock_guard lock(mutex);
            wakeUps.erase(wakeUps.find(at));
            if (gone || !deadline) return;
            if (*deadline > Clock::current().now()) {
                wakeForDeadlineLocked();
                return;
            }
            deadline.reset();
            due = block;
        }
        // Unlocked: the block may schedule its timer again.
        due();
    }
};

Timer::Timer(std::function<void()> block) : state_(std::make_shared<State>()) { state_->block = std::move(block); }

Timer::~Timer() {
    std::lock_guard lock(state_->mutex);
    state_->gone = true;
}

void Timer::scheduleAt(TimePoint deadline) {
    std::lock_guard lock(state_->mutex);
    state_->deadline = deadline;
    state_->wakeForDeadlineLocked();
}

void Timer::cancel() {
    std::lock_guard lock(state_->mutex);
    state_->deadline.reset();
}

bool Timer::isScheduled() const {
    std::lock_guard lock(state_->mutex);
    return state_->deadline.has_value();
}

}  // namespace platform
