#include "quillo/shell/view_colors.hpp"

#include "platform/ui/appearance.hpp"

namespace quillo {

QColor qtColor(const Config::Color& color) {
    return QColor::fromRgbF(color.red, color.green, color.blue, color.alpha);
}

QColor qtColor(const Config::AssetColor& color) { return qtColor(isDark() ? color.dark : color.light); }

QColor secondaryTextColor(bool dark) { return dark ? QColor(255, 255, 255, 140) : QColor(0, 0, 0, 153); }

bool isDark() { return platform::ui::AppearanceSource::shared().isDark(); }

}  // namespace quillo
