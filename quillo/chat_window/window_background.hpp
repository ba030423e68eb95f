#pragma once
// The chat window's background: the window material over, in the dark
// appearance, a blue-grey tint. It covers whatever was drawn beneath it in
// the window, so a bar on it hides the messages scrolled under the bar.
#include "platform/ui/visual_effect_view.hpp"

namespace quillo {

class WindowBackground : public platform::ui::VisualEffectView {
public:
    explicit WindowBackground(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace quillo
