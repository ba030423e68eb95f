#include "quillo/chat_window/composer_outline.hpp"

namespace quillo {

std::string sendButtonIconName(bool isResponseInProgress, bool isHoverOnButton) {
    if (isResponseInProgress) return "stop.circle";
    return isHoverOnButton ? "arrow.up.square" : "arrow.up.square.fill";
}

bool isSendButtonDisabled(const std::string& composerText, bool hasImages, bool isResponseInProgress) {
    if (!composerText.empty()) return false;
    if (hasImages) return false;
    return !isResponseInProgress;
}

void ComposerOutline::updateBorder(bool isFocused, platform::TimePoint now) {
    if (!isFocused) {
        borderLineWidth = 0;
        innerShadowOpacity = 0;
        animates = false;
        return;
    }
    animates = !lastAppHideTime || now - *lastAppHideTime >= minTimeElapsedSinceAppHideForAnimation;
    borderLineWidth = maxBorderLineWidth;
    innerShadowOpacity = 1.0;
    if (drawPath == 0) drawPath = 1.0;
}

void ComposerOutline::visibilityChanged(bool isVisible, platform::TimePoint now) {
    if (isVisible) return;
    drawPath = 0;
    lastAppHideTime = now;
}

QPainterPath topLeftStartingRoundedRectangle(const QRectF& rect, double cornerRadius, double inset) {
    QRectF r = rect.adjusted(inset, inset, -inset, -inset);
    const double R = cornerRadius;
    const double d = 2 * R;
    QPainterPath path;
    path.moveTo(r.left() + R, r.top());
    path.lineTo(r.right() - R, r.top());
    path.arcTo(QRectF(r.right() - d, r.top(), d, d), 90, -90);
    path.lineTo(r.right(), r.bottom() - R);
    path.arcTo(QRectF(r.right() - d, r.bottom() - d, d, d), 0, -90);
    path.lineTo(r.left() + R, r.bottom());
    path.arcTo(QRectF(r.left(), r.bottom() - d, d, d), 270, -90);
    path.lineTo(r.left(), r.top() + R);
    path.arcTo(QRectF(r.left(), r.top(), d, d), 180, -90);
    return path;
}

}  // namespace quillo
