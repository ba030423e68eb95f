#pragma once
// A translucent background behind a panel's content, standing in for the
// platform's blurred material: a rounded fill in the material's colour of the
// current appearance, repainted when the appearance changes. In a panel cut
// to its shape (no compositing manager) it fills exactly that shape, opaque.
//
//     auto* background = new VisualEffectView(VisualEffectView::Material::hudWindow,
//                                             VisualEffectView::BlendingMode::behindWindow,
//                                             VisualEffectView::State::active, panel);
#include <QWidget>

namespace platform::ui {

class VisualEffectView : public QWidget {
public:
    enum class Material { windowBackground, popover, hudWindow, sidebar, menu };
    enum class BlendingMode { behindWindow, withinWindow };
    // Inactive draws the material as an inactive window shows it: opaque.
    enum class State { followsWindowActiveState, active, inactive };

    VisualEffectView(Material material, BlendingMode blendingMode, State state, QWidget* parent = nullptr);

    // Sets all three, as every update of the view does.
    void update(Material material, BlendingMode blendingMode, State state);

    Material material() const { return material_; }
    BlendingMode blendingMode() const { return blendingMode_; }
    State state() const { return state_; }

    // The fill of the current settings and appearance.
    QColor fillColor() const;

    void setCornerRadius(qreal radius);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Material material_;
    BlendingMode blendingMode_;
    State state_;
    qreal cornerRadius_ = 0;
};

}  // namespace platform::ui
