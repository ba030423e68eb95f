#pragma once
// The Home window's content: one page for the model's current step.
#include <QWidget>

#include "platform/core/reactive.hpp"
#include "quillo/onboarding/onboarding_view_model.hpp"

class QLabel;
class QPushButton;

namespace quillo {

class HomeView : public QWidget {
public:
    explicit HomeView(std::shared_ptr<OnboardingViewModel> onboardingViewModel, QWidget* parent = nullptr);

    const std::shared_ptr<OnboardingViewModel>& viewModel() const { return viewModel_; }
    QLabel* title() const { return title_; }
    QPushButton* button() const { return button_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showStep(OnboardingViewModel::OnboardingStep step);

    std::shared_ptr<OnboardingViewModel> viewModel_;
    QLabel* title_;
    QLabel* body_;
    QPushButton* button_;
    platform::CancellableSet subscriptions_;
};

}  // namespace quillo
