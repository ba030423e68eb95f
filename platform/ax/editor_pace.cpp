#include "platform/ax/editor_pace.hpp"

#include <algorithm>

namespace platform::ax {

namespace {
TimePoint now() { return Clock::current().now(); }
}  // namespace

bool EditorPace::paused() const { return now() < pausedUntil_; }

Duration EditorPace::bound() const { return slowBound_ && now() < slowUntil_ ? *slowBound_ : kQuickBound; }

bool EditorPace::answered(Duration took) {
    // Calls made while paused fail at once; one that needs no round trip
    // (a value the library keeps) says nothing of the editor.
    if (paused()) return false;
    if (slowBound_ && now() < slowUntil_ && took > kQuickBound) {
        slowBound_ = std::clamp(2 * took, *slowBound_, kLongestBound);
        slowUntil_ = now() + kSlowFor;
    }
    if (!unansweredSince_) return false;
    // The pause ran out before the probe's answer came: this call shows it
    // alive.
    unansweredSince_.reset();
    return true;
}

bool EditorPace::unanswered(TimePoint started) {
    if (paused()) return false;
    pausedUntil_ = now() + kPause;
    unansweredSince_ = started;
    // Until it answers it may be hung: it gets no longer bound.
    slowBound_.reset();
    return true;
}

EditorPace::ProbeAnswer EditorPace::probeAnswered() {
    if (!unansweredSince_) return ProbeAnswer::nothingNew;
    const Duration latency = now() - *unansweredSince_;
    if (latency > kLongestBound) {
        unansweredSince_ = now();
        return ProbeAnswer::tooLate;
    }
    unansweredSince_.reset();
    slowBound_ = std::clamp(2 * latency, 2 * kQuickBound, kLongestBound);
    slowUntil_ = now() + kSlowFor;
    pausedUntil_ = {};
    return ProbeAnswer::alive;
}

}  // namespace platform::ax
