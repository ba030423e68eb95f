#include "quillo/onboarding/onboarding_button.hpp"
#include "quillo/shell/view_colors.hpp"

#include <QVBoxLayout>

namespace quillo {

OnboardingButton::OnboardingButton(const QString& text, bool disabled, std::function<void()> action, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 17, 0, 10);
    button_ = new onboarding::PlateButton(text, &OnboardingButton::style, this);
    button_->setEnabled(!disabled);
    layout->addWidget(button_, 0, Qt::AlignCenter);
    connect(button_, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action) action();
    });
}

onboarding::PlateButton::Style OnboardingButton::style(bool dark) {
    onboarding::PlateButton::Style style;
    style.fill = onboarding::grey(61);
    style.text = viewColor(ViewColor::setupButtonText, dark);
    style.rimWidth = dark ? 1 : 0;
    style.rimInset = 1;
    style.horizontalPadding = 12;
    return style;
}

}  // namespace quillo
