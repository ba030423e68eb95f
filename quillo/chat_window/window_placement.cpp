#include "quillo/chat_window/window_placement.hpp"

#include <cmath>
#include <cstdio>
#include <sstream>

namespace quillo {

QRect defaultWindowFrame(const QRect& availableGeometry, const QSize& size) {
    return {availableGeometry.right() + 1 - size.width(), availableGeometry.top(), size.width(), size.height()};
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
        if (!std::isfinite(value) || value < 0) return std::nullopt;
    }
    QRect all;
    for (const auto& screen : screens) all = all.united(screen);
    if (width < 1 || height < 1 || width > all.width() || height > all.height()) return std::nullopt;
    if (x > all.right() || y > all.bottom()) return std::nullopt;
    QRect frame(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)), static_cast<int>(std::lround(width)),
                static_cast<int>(std::lround(height)));
    for (const auto& screen : screens) {
        if (screen.intersects(frame)) return frame;
    }
    return std::nullopt;
}

QRect initialWindowFrame(const std::optional<std::string>& saved, const std::vector<QRect>& screens,
                         const QRect& availableUnderPointer, const QSize& defaultSize) {
    if (saved) {
        if (auto frame = parseWindowFrame(*saved, screens)) return *frame;
    }
    return defaultWindowFrame(availableUnderPointer, defaultSize);
}

}  // namespace quillo
