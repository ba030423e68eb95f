#pragma once
// How long a call to one editor over the accessibility bus may take, from
// how the editor has answered: telling an editor that is slow (a loaded
// machine) from one that is hung.
//
// An editor starts on the quick bound. A call that gets no answer within its
// bound pauses the editor (its calls fail at once) and asks it something
// without waiting (a probe). An answer, however late, shows it alive: the
// pause ends and its calls get twice the time that call needed, up to a
// longest bound, until it has answered nothing late for a while (a burst of
// quick answers between slow ones proves nothing). An answer that comes later
// than the longest bound (an editor stopped for a while) is followed by a
// fresh probe, whose own time decides. An editor that answers nothing stays
// paused; once the pause ends it is tried on the quick bound again. So a
// hung editor costs the main thread one quick bound now and then, and a slow
// one is still followed.
#include <optional>

#include "platform/core/clock.hpp"

namespace platform::ax {

class EditorPace {
public:
    static constexpr Duration kQuickBound = std::chrono::milliseconds(125);
    // What a call may take at most: the main thread waits on the editor,
    // and an editor that hangs while slow costs it this once.
    static constexpr Duration kLongestBound = std::chrono::milliseconds(250);
    // How long an editor that has not answered is left alone.
    static constexpr Duration kPause = std::chrono::seconds(5);
    // How long after its last late answer an editor keeps the longer bound.
    static constexpr Duration kSlowFor = std::chrono::seconds(10);

    // Whether calls fail at once.
    bool paused() const;
    // The bound of the next call.
    Duration bound() const;

    // A call answered after `took`. True when this is the first sign of life
    // since a call went unanswered (what the editor did meanwhile is to be
    // read again).
    bool answered(Duration took);
    // A call begun at `started` got no answer within its bound. True when the
    // editor was not paused (a probe is to be sent).
    bool unanswered(TimePoint started);

    enum class ProbeAnswer {
        alive,       // it is followed again (as answered() returning true)
        tooLate,     // a fresh probe is to be sent now
        nothingNew,  // it had answered meanwhile
    };
    // The probe was answered now.
    ProbeAnswer probeAnswered();

    TimePoint pausedUntil_{};
    // The start of the call that went unanswered, until the editor answers.
    std::optional<TimePoint> unansweredSince_;
    // Set once the editor has answered late, until kSlowFor after that.
    std::optional<Duration> slowBound_;
    TimePoint slowUntil_{};
};

}  // namespace platform::ax
