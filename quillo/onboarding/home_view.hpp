#pragma once
// The Home window's content: one onboarding page for the model's current
// step (welcome, accessibility permission, completion set-up, completion,
// hot-key tutorial, features list) on a background that follows the
// appearance. A page's hook runs each time its step comes on screen.
#include <QWidget>
#include <memory>

#include "platform/core/reactive.hpp"
#include "quillo/onboarding/onboarding_view_model.hpp"

namespace quillo {

class OnboardingView : public QWidget {
public:
    explicit OnboardingView(std::shared_ptr<OnboardingViewModel> viewModel, QWidget* parent = nullptr);

    // The page of the current step.
    QWidget* page() const { return page_; }
    static constexpr QSize kPageSize{500, 1000};

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showStep(const OnboardingViewModel::OnboardingStep& step);
    QWidget* makeWelcomePage();
    QWidget* makePermissionPage();
    QWidget* makeCompletionPage();
    QWidget* makeTutorialPage();

    std::shared_ptr<OnboardingViewModel> viewModel_;
    QWidget* page_ = nullptr;
    platform::CancellableSet subscriptions_;
};

class HomeView : public QWidget {
public:
    explicit HomeView(std::shared_ptr<OnboardingViewModel> onboardingViewModel, QWidget* parent = nullptr);

    const std::shared_ptr<OnboardingViewModel>& viewModel() const { return viewModel_; }
    OnboardingView* onboardingView() const { return onboardingView_; }

private:
    std::shared_ptr<OnboardingViewModel> viewModel_;
    OnboardingView* onboardingView_;
};

// Our images of the onboarding ("vrex_keyboard", "ax_icon_80w",
// "vrex_icon_80w") at a size, aspect kept.
QPixmap onboardingImage(const char* name, QSize size);

}  // namespace quillo
