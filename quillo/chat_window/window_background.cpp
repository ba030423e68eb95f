#include "quillo/chat_window/window_background.hpp"

#include <QPainter>

#include "quillo/shell/view_colors.hpp"

namespace quillo {

WindowBackground::WindowBackground(QWidget* parent)
    : VisualEffectView(Material::windowBackground, BlendingMode::behindWindow, State::active, parent) {}

void WindowBackground::paintEvent(QPaintEvent* event) {
    {
        QPainter painter(this);
        // The window is translucent: start from nothing, not from what the
        // widgets below painted.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(rect(), Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.fillRect(rect(), viewColor(ViewColor::windowTint));
    }
    VisualEffectView::paintEvent(event);
}

}  // namespace quillo
