#include "quillo/onboarding/home_view.hpp"

#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRadialGradient>
#include <QScrollArea>
#include <QVBoxLayout>

#include "platform/ui/appearance.hpp"
#include "platform/ui/display_session.hpp"
#include "platform/ui/symbols.hpp"
#include "quillo/onboarding/autocomplete_setup_views.hpp"
#include "quillo/onboarding/features_setup_view.hpp"
#include "quillo/onboarding/onboarding_button.hpp"
#include "quillo/onboarding/onboarding_style.hpp"
#include "quillo/shell/view_colors.hpp"
#include "shared/log_categories.hpp"

static void registerOnboardingResources() { Q_INIT_RESOURCE(onboarding); }

namespace quillo {

using namespace onboarding;

namespace {

QLabel* imageLabel(const char* name, QSize size, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(onboardingImage(name, size));
    label->setFixedSize(size);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// A page whose content sits in a centred column.
QVBoxLayout* centredColumn(QWidget* page) {
    auto* layout = new QVBoxLayout(page);
    layout->setAlignment(Qt::AlignCenter);
    return layout;
}

// The welcome page draws, in light only, a glow of grey 41/255 behind its
// content.
class WelcomePage : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        if (isDark()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QRadialGradient glow(QRectF(rect()).center(), 400);
        glow.setColorAt(0, grey(41));
        glow.setColorAt(1, Qt::transparent);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(path, glow);
    }
};

}  // namespace

QPixmap onboardingImage(const char* name, QSize size) {
    static const bool registered = (registerOnboardingResources(), true);
    (void)registered;
    return QIcon(QString(":/quillo/onboarding/%1.svg").arg(name)).pixmap(size);
}

OnboardingView::OnboardingView(std::shared_ptr<OnboardingViewModel> viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(std::move(viewModel)) {
    // As large as the window allows, up to the page's size; on a smaller
    // screen the Home window scrolls it.
    setMaximumSize(kPageSize);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QPointer<OnboardingView> self(this);
    viewModel_->onboardingStep
        .sinkChanges([self](const OnboardingViewModel::OnboardingStep& step) {
            if (self) self->showStep(step);
        })
        .store(subscriptions_);
    showStep(viewModel_->onboardingStep.get());
}

void OnboardingView::showStep(const OnboardingViewModel::OnboardingStep& step) {
    if (page_) {
        page_->hide();
        page_->deleteLater();
    }
    switch (step.value) {
        case OnboardingViewModel::OnboardingStep::welcome:
            page_ = makeWelcomePage();
            break;
        case OnboardingViewModel::OnboardingStep::permissions:
            page_ = makePermissionPage();
            log::onboarding().info("onAXPermissionViewAppear");
            viewModel_->subscribeToAXUpdates();
            break;
        case OnboardingViewModel::OnboardingStep::autocompleteSetup:
            page_ = new AutocompleteSetupStepView(viewModel_, this);
            break;
        case OnboardingViewModel::OnboardingStep::onboardingComplete:
            page_ = makeCompletionPage();
            viewModel_->onTutorialViewAppear();
            break;
        case OnboardingViewModel::OnboardingStep::tutorial:
            page_ = makeTutorialPage();
            viewModel_->onTutorialViewAppear();
            break;
        case OnboardingViewModel::OnboardingStep::featuresSetup:
            page_ = new OnboardingFeaturesSetupView(viewModel_, step.featuresToSetUp, this);
            break;
    }
    layout()->addWidget(page_);
    page_->show();
}

void OnboardingView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), viewColor(ViewColor::homeBackground));
}

QWidget* OnboardingView::makeWelcomePage() {
    auto* page = new WelcomePage(this);
    auto* layout = centredColumn(page);
    layout->setSpacing(0);
    layout->addWidget(imageLabel("vrex_keyboard", {400, 300}, page), 0, Qt::AlignHCenter);
    std::weak_ptr<OnboardingViewModel> model = viewModel_;
    layout->addWidget(new OnboardingButton("Get started", false, [model] {
        if (auto m = model.lock()) m->completeWelcomeStep();
    }, page), 0, Qt::AlignHCenter);
    return page;
}

QWidget* OnboardingView::makePermissionPage() {
    auto* page = new QWidget(this);
    auto* column = new QWidget(page);
    column->setFixedWidth(250);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(imageLabel("ax_icon_80w", {80, 80}, column), 0, Qt::AlignHCenter);
    auto* title = new TextLabel(tr("Accessibility"), serifFont("CMU Serif Roman", 28), titleColor, column);
    title->setAlignment(Qt::AlignCenter);
    stack->addWidget(title);
    stack->addSpacing(12);

    auto* box = new RoundedPlate([](bool dark) {
        RoundedPlate::Style style;
        style.stroke = viewColor(ViewColor::homeCardBorder, dark);
        style.strokeWidth = 1;
        return style;
    }, column);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(16, 14, 16, 14);
    boxLayout->addWidget(new TextLabel(tr("Requesting Permission"), systemFont(13), baseTextColor, box));
    boxLayout->addSpacing(2);
    boxLayout->addWidget(new TextLabel(
        tr("Accessibility allows Quillo access to abilities needed to integrate with gedit, GNOME Text Editor, "
           "Mousepad and Kate."), systemFont(12),
        secondaryColor, box));
    boxLayout->addSpacing(4);
    // The desktop's own switch: turning it on lets the editors join the
    // accessibility bus; trust follows the switch.
    auto* allow = new PlateButton(tr("Turn On Assistive Technologies"), contrastPlate(1), box);
    std::weak_ptr<OnboardingViewModel> model = viewModel_;
    connect(allow, &QAbstractButton::clicked, page, [model] {
        if (auto m = model.lock()) m->openAccessibilitySettings();
    });
    boxLayout->addWidget(allow);
    boxLayout->addSpacing(4);
    boxLayout->addWidget(new TextLabel(tr("Turns on your desktop's assistive technologies setting, so that editors "
                                          "share their text with Quillo. Editors already open share it once "
                                          "restarted."),
                                       systemFont(10), secondaryColor, box));
    // On Wayland the frontmost editor cannot be known: say so where it is set up.
    if (platform::ui::isWaylandSession()) {
        boxLayout->addSpacing(4);
        boxLayout->addWidget(new TextLabel(tr("Inline completion needs an X11 session; on Wayland only the chat works."),
                                           systemFont(10), secondaryColor, box));
    }
    stack->addWidget(box);
    auto* layout = new QVBoxLayout(page);
    layout->addStretch();
    layout->addLayout(centredRow(column));
    layout->addStretch();
    return page;
}

QWidget* OnboardingView::makeCompletionPage() {
    auto* page = new QWidget(this);
    auto* layout = centredColumn(page);
    auto* icon = new QWidget(page);
    icon->setFixedSize(83, 83);
    imageLabel("vrex_icon_80w", {80, 80}, icon);
    auto* check = new QLabel(icon);
    check->setPixmap(platform::ui::symbolPixmap("checkmark.circle.fill", {20, 20}, Qt::green));
    check->setGeometry(63, 63, 20, 20);
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    auto* title = new TextLabel(tr("Your Assistant is Ready"), serifFont("CMU Serif Roman", 36), titleColor, page);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    layout->addSpacing(6);
    auto* body = new TextLabel(tr("Open gedit, GNOME Text Editor, Mousepad or Kate to start using Quillo."), systemFont(12), secondaryColor, page);
    body->setFixedWidth(330);
    body->setAlignment(Qt::AlignCenter);
    layout->addWidget(body, 0, Qt::AlignHCenter);
    layout->addSpacing(20);
    std::weak_ptr<OnboardingViewModel> model = viewModel_;
    layout->addWidget(new OnboardingButton("Finish", false, [model] {
        auto m = model.lock();
        if (m && m->onFinish) m->onFinish();
    }, page), 0, Qt::AlignHCenter);
    return page;
}

QWidget* OnboardingView::makeTutorialPage() {
    auto* page = new QWidget(this);
    auto* layout = centredColumn(page);
    layout->addWidget(imageLabel("vrex_keyboard", {400, 300}, page), 0, Qt::AlignHCenter);
    const bool byCommand = viewModel_->bindsChatKeyByCommand;
    auto* title = new TextLabel(byCommand ? tr("Your key, from anywhere") : tr("Super+G, from anywhere"),
                                serifFont("PP Editorial New Regular", 36), titleColor, page);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    layout->addSpacing(6);
    auto* body = new TextLabel(
        byCommand ? tr("Bind a key to quillo --toggle-chat (GNOME: Settings, Keyboard, Custom Shortcuts; KDE: "
                       "System Settings, Shortcuts, Custom). Press it to show or hide the app.")
                  : tr("Press Super+G to bring up the app, and again to hide it. From any app. Try it now "
                       "to finish your onboarding."),
        systemFont(12), secondaryColor, page);
    body->setFixedWidth(330);
    body->setAlignment(Qt::AlignCenter);
    layout->addWidget(body, 0, Qt::AlignHCenter);
    layout->addSpacing(20);
    return page;
}

HomeView::HomeView(std::shared_ptr<OnboardingViewModel> onboardingViewModel, QWidget* parent)
    : QWidget(parent), viewModel_(std::move(onboardingViewModel)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setAlignment(Qt::AlignCenter);
    onboardingView_ = new OnboardingView(viewModel_);
    scroll->setWidget(onboardingView_);
    layout->addWidget(scroll);
}

}  // namespace quillo
