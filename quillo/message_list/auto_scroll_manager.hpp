#pragma once
// Whether the message list keeps following its end, decided from the bottom
// edge of the visible area and the height of the content: scrolling up stops
// following (a move the list makes itself is only recorded), coming back near the end resumes it, and a change within the
// cooldown of the previous change is dropped.
#include <optional>

#include "platform/core/clock.hpp"
#include "platform/core/task.hpp"

namespace quillo {

class AutoScrollManager {
public:
    static constexpr double autoScrollBottomThreshold = 50.0;
    static constexpr platform::Duration autoScrollCooldown = std::chrono::seconds(1);

    // The decision for a visible bottom edge the user scrolled to; records
    // the edge.
    bool update(double visibleBottom);
    // Records an edge the list moved to by itself (content placed again,
    // the end followed): no decision, as the user did not scroll.
    void recordPosition(double visibleBottom);
    void setContentViewHeight(double height);
    // Back to no content height, no position, following on; the time of the
    // last change stays, so the cooldown spans a thread switch.
    void resetForThreadSwitch();
    // The list went back to a place above the end: no following until the
    // user comes back near the end.
    void stopFollowing();
    bool isAutoScrollEnabled();

private:
    bool shouldAutoScroll(double visibleBottom);

    platform::Actor actor_;
    std::optional<double> contentViewHeight_;
    std::optional<double> prevClipViewMaxYPosition_;
    bool isAutoScrollEnabled_ = true;
    std::optional<platform::TimePoint> lastAutoScrollUpdateTime_;
};

}  // namespace quillo
