#pragma once
// The composer's presentation rules, kept apart from drawing so they are
// tested without a display: the send/stop button's symbol and enabled
// state, the outline's state (drawn again with animation only after the
// window was hidden for 600 s or more, on the Clock), and the shape of the
// animated outline.
#include <QPainterPath>
#include <QRectF>
#include <optional>
#include <string>

#include "platform/core/clock.hpp"

namespace quillo {

std::string sendButtonIconName(bool isResponseInProgress, bool isHoverOnButton);
bool isSendButtonDisabled(const std::string& composerText, bool hasImages, bool isResponseInProgress);

struct ComposerOutline {
    static constexpr double maxBorderLineWidth = 1.0;
    static constexpr platform::Duration minTimeElapsedSinceAppHideForAnimation = std::chrono::seconds(600);

    double borderLineWidth = 0;
    double drawPath = 0;
    double innerShadowOpacity = 0;
    std::optional<platform::TimePoint> lastAppHideTime;
    // Whether the last focusing change is to be animated.
    bool animates = false;

    void updateBorder(bool isFocused, platform::TimePoint now);
    void visibilityChanged(bool isVisible, platform::TimePoint now);
};

// A rounded rectangle whose path starts just right of the top-left corner
// and runs clockwise, so a partial stroke draws from that corner.
QPainterPath topLeftStartingRoundedRectangle(const QRectF& rect, double cornerRadius, double inset);

}  // namespace quillo
