#pragma once
// The call to action of the onboarding pages: its text verbatim on a grey
// 61/255 plate, with a faint gradient rim in dark, and 17 points of space
// above and 10 below that belong to it but take no clicks.
#include <QWidget>
#include <functional>

#include "quillo/onboarding/onboarding_style.hpp"

namespace quillo {

class OnboardingButton : public QWidget {
    Q_OBJECT
public:
    OnboardingButton(const QString& text, bool disabled, std::function<void()> action, QWidget* parent = nullptr);

    onboarding::PlateButton* button() const { return button_; }
    static onboarding::PlateButton::Style style(bool dark);

private:
    onboarding::PlateButton* button_;
};

}  // namespace quillo
