#include "quillo/onboarding/home_view.hpp"

#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/ui/appearance.hpp"

namespace quillo {

HomeView::HomeView(std::shared_ptr<OnboardingViewModel> onboardingViewModel, QWidget* parent)
    : QWidget(parent), viewModel_(std::move(onboardingViewModel)) {
    auto* layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignCenter);
    title_ = new QLabel(this);
    title_->setTextFormat(Qt::PlainText);
    title_->setAlignment(Qt::AlignCenter);
    QFont titleFont = title_->font();
    titleFont.setPixelSize(26);
    titleFont.setBold(true);
    title_->setFont(titleFont);
    body_ = new QLabel(this);
    body_->setTextFormat(Qt::PlainText);
    body_->setAlignment(Qt::AlignCenter);
    body_->setWordWrap(true);
    QFont bodyFont = body_->font();
    bodyFont.setPixelSize(13);
    body_->setFont(bodyFont);
    button_ = new QPushButton(this);
    layout->addStretch();
    layout->addWidget(title_);
    layout->addSpacing(12);
    layout->addWidget(body_);
    layout->addSpacing(24);
    layout->addWidget(button_, 0, Qt::AlignCenter);
    layout->addStretch();

    connect(button_, &QPushButton::clicked, this, [this] {
        if (viewModel_->onboardingStep.get() == OnboardingViewModel::OnboardingStep::welcome) {
            viewModel_->completeWelcomeStep();
        } else if (viewModel_->onFinish) {
            viewModel_->onFinish();
        }
    });
    QPointer<HomeView> self(this);
    viewModel_->onboardingStep.sink([self](OnboardingViewModel::OnboardingStep step) {
        if (self) self->showStep(step);
    }).store(subscriptions_);
    platform::ui::AppearanceSource::shared().appearance().sink([self](platform::ui::Appearance) {
        if (self) self->update();
    }).store(subscriptions_);
}

void HomeView::showStep(OnboardingViewModel::OnboardingStep step) {
    if (step == OnboardingViewModel::OnboardingStep::welcome) {
        title_->setText("Welcome to Quillo");
        body_->setText("Your coding assistant lives in the tray.\n"
                       "Press Super+G anywhere to open the chat.");
        button_->setText("Get started");
    } else {
        title_->setText("Your Assistant is Ready");
        body_->setText("Press and release Super+G to open the chat.");
        button_->setText("Finish");
        viewModel_->onTutorialViewAppear();
    }
}

void HomeView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), platform::ui::isDarkAppearance() ? QColor(41, 41, 41) : QColor(Qt::white));
}

}  // namespace quillo
