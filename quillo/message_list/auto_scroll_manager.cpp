#include "quillo/message_list/auto_scroll_manager.hpp"

#include <cmath>

namespace quillo {

bool AutoScrollManager::shouldAutoScroll(double visibleBottom) {
    if (!contentViewHeight_) return true;
    const double y = std::trunc(visibleBottom);
    if (prevClipViewMaxYPosition_ && *prevClipViewMaxYPosition_ == y) return isAutoScrollEnabled_;
    const double h = *contentViewHeight_;
    const bool e = isAutoScrollEnabled_;
    bool decision;
    if (!prevClipViewMaxYPosition_) {
        decision = e;
    } else if (const double p = *prevClipViewMaxYPosition_; p > h) {
        decision = e || y > h - autoScrollBottomThreshold;
    } else if (e) {
        // Any upward movement, however small, stops following.
        decision = y > p;
    } else if (y < p) {
        decision = false;
    } else {
        decision = y > h - autoScrollBottomThreshold;
    }
    prevClipViewMaxYPosition_ = y;
    return decision;
}

bool AutoScrollManager::update(double visibleBottom) {
    return actor_.run([&] {
        const bool decision = shouldAutoScroll(visibleBottom);
        if (decision == isAutoScrollEnabled_) return isAutoScrollEnabled_;
        const auto now = platform::Clock::current().now();
        if (lastAutoScrollUpdateTime_ && now - *lastAutoScrollUpdateTime_ < autoScrollCooldown) {
            return isAutoScrollEnabled_;
        }
        lastAutoScrollUpdateTime_ = now;
        isAutoScrollEnabled_ = decision;
        return isAutoScrollEnabled_;
    });
}

void AutoScrollManager::recordPosition(double visibleBottom) {
    actor_.run([&] { prevClipViewMaxYPosition_ = std::trunc(visibleBottom); });
}

void AutoScrollManager::setContentViewHeight(double height) {
    actor_.run([&] { contentViewHeight_ = height; });
}

void AutoScrollManager::resetForThreadSwitch() {
    actor_.run([&] {
        contentViewHeight_.reset();
        prevClipViewMaxYPosition_.reset();
        isAutoScrollEnabled_ = true;
    });
}

void AutoScrollManager::stopFollowing() {
    actor_.run([&] { isAutoScrollEnabled_ = false; });
}

bool AutoScrollManager::isAutoScrollEnabled() {
    return actor_.run([&] { return isAutoScrollEnabled_; });
}

}  // namespace quillo
