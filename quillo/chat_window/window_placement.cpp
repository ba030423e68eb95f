#include "quillo/chat_window/window_placement.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace quillo {

namespace {

QRect titleArea(const QRect& frame) {
    return {frame.x(), frame.y(), frame.width(), std::min(frame.height(), kTitleAreaHeight)};
}

}  // namespace

QRect defaultWindowFrame(const QRect& availableGeometry, const QSize& size) {
    return {availableGeometry.right() + 1 - size.width(), availableGeometry.top(), size.width(), size.height()};
}

bool titleAreaIsOn(const QRect& frame, const QRect& screen) {
    const QRect band = titleArea(frame);
    const QRect shown = band.intersected(screen);
    return !band.isEmpty() && shown.height() == band.height() &&
           shown.width() >= std::min(band.width(), kGrabbableWidth);
}

std::optional<QRect> screenOfTitleArea(const QRect& frame, const std::vector<QRect>& screens) {
    std::optional<QRect> best;
    int bestWidth = 0;
    for (const auto& screen : screens) {
        if (!titleAreaIsOn(frame, screen)) continue;
        const int width = titleArea(frame).intersected(screen).width();
        if (width > bestWidth) {
            best = screen;
            bestWidth = width;
        }
    }
    return best;
}

QRect keptOnScreen(const QRect& frame, const QRect& screen) {
    QRect kept = frame;
    kept.setWidth(std::min(kept.width(), screen.width()));
    kept.setHeight(std::min(kept.height(), screen.height()));
    kept.moveTop(std::clamp(kept.top(), screen.top(), screen.bottom() + 1 - kept.height()));
    return kept;
}

std::string formatWindowFrame(const QRect& frame) {
    std::ostringstream text;
    text << "{{" << frame.x() << ", " << frame.y() << "}, {" << frame.width() << ", " << frame.height() << "}}";
    return text.str();
}

std::optional<QRect> parseWindowFrame(std::string_view text, const std::vector<QRect>& screens) {
    if (text.empty() || text.size() > 200) return std::nullopt;
    std::string copy(text);
    double x = 0, y = 0, width = 0, height = 0;
    int consumed = 0;
    if (std::sscanf(copy.c_str(), " {{%lf ,%lf }, {%lf ,%lf }}%n", &x, &y, &width, &height, &consumed) != 4 ||
        static_cast<size_t>(consumed) != copy.size()) {
        return std::nullopt;
    }
    for (double value : {x, y, width, height}) {
        if (!std::isfinite(value)) return std::nullopt;
    }
    QRect all;
    for (const auto& screen : screens) all = all.united(screen);
    if (width < 1 || height < 1 || width > all.width() || height > all.height()) return std::nullopt;
    // Far outside every screen: nothing to round into an int.
    if (std::abs(x) > 1e6 || std::abs(y) > 1e6) return std::nullopt;
    QRect frame(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)),
                static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height)));
    if (!screenOfTitleArea(frame, screens)) return std::nullopt;
    return frame;
}

QRect initialWindowFrame(const std::optional<std::string>& saved, const std::vector<QRect>& screens,
                         const QRect& availableUnderPointer, const QSize& defaultSize) {
    if (saved) {
        if (auto frame = parseWindowFrame(*saved, screens)) {
            return keptOnScreen(*frame, *screenOfTitleArea(*frame, screens));
        }
    }
    return defaultWindowFrame(availableUnderPointer, defaultSize);
}

}  // namespace quillo
