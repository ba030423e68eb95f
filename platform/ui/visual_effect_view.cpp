#include "platform/ui/visual_effect_view.hpp"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "platform/ui/appearance.hpp"
#include "platform/ui/panels.hpp"

namespace platform::ui {

VisualEffectView::VisualEffectView(Material material, BlendingMode blendingMode, State state, QWidget* parent)
    : QWidget(parent), material_(material), blendingMode_(blendingMode), state_(state) {
    setAttribute(Qt::WA_TranslucentBackground);
}

void VisualEffectView::update(Material material, BlendingMode blendingMode, State state) {
    material_ = material;
    blendingMode_ = blendingMode;
    state_ = state;
    QWidget::update();
}

void VisualEffectView::setCornerRadius(qreal radius) {
    cornerRadius_ = radius;
    QWidget::update();
}

QColor VisualEffectView::fillColor() const {
    bool dark = isDarkAppearance();
    QColor color;
    switch (material_) {
        case Material::hudWindow: color = dark ? QColor(30, 30, 30) : QColor(246, 246, 246); break;
        case Material::popover:
        case Material::menu: color = dark ? QColor(40, 40, 40) : QColor(250, 250, 250); break;
        case Material::sidebar: color = dark ? QColor(45, 45, 48) : QColor(232, 232, 235); break;
        case Material::windowBackground: color = dark ? QColor(36, 36, 36) : QColor(236, 236, 236); break;
    }
    // The material lets what is behind it show through, except when drawn
    // as an inactive window, which is opaque.
    color.setAlphaF(state_ == State::inactive ? 1.0 : (blendingMode_ == BlendingMode::behindWindow ? 0.92 : 0.85));
    return color;
}

void VisualEffectView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const auto* panel = dynamic_cast<const CustomPanelWindow*>(window());
    if (panel && panel->usesShapeMask()) {
        // The window is cut to exactly these pixels and nothing shows through
        // them: filled whole and opaque, no half-covered edge comes out dark.
        QColor opaque = fillColor();
        opaque.setAlpha(255);
        painter.setClipRegion(roundedRectRegion(rect(), cornerRadius_));
        painter.fillRect(rect(), opaque);
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    // Past half the shorter side the corners make a pill, as the shape mask
    // has it; the path would cut each radius to its own side's half and
    // draw an ellipse.
    const qreal radius = std::min(cornerRadius_, std::min(width(), height()) / 2.0);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), radius, radius);
    painter.fillPath(path, fillColor());
}

}  // namespace platform::ui
