#include "quillo/app/home_window_manager.hpp"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/ui/application.hpp"
#include "platform/ui/fitted_window.hpp"
#include "quillo/onboarding/home_view.hpp"
#include "quillo/onboarding/onboarding_view_model.hpp"
#include "quillo/shell/shared_view_values.hpp"

namespace quillo {

HomeWindowManager::~HomeWindowManager() { delete window.data(); }

void HomeWindowManager::show() {
    if (!window) {
        // Without a maximise button.
        auto* home = new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                             Qt::WindowMinimizeButtonHint);
        auto model = std::make_shared<OnboardingViewModel>();
        QPointer<QWidget> weak(home);
        model->onFinish = [weak] {
            if (weak) weak->close();
        };
        auto* layout = new QVBoxLayout(home);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(new HomeView(model));
        // A hidden window is a closed one.
        onClose(home, [this] { windowWillClose(); });
        // Not resizable; on a smaller screen as large as it allows, title
        // bar on it, and the page scrolls.
        platform::ui::fitToScreen(home, windowSize, QGuiApplication::primaryScreen());
        // Window lists and Alt+Tab name the window by its title.
        home->setWindowTitle(QStringLiteral("Quillo"));
        window = home;
        addMenuButton();
    }
    auto& application = platform::ui::Application::shared();
    application.activate(window);
    application.setActivationPolicy(platform::ui::ActivationPolicy::regular);
}

void HomeWindowManager::offerMenu(QMenu* menu) {
    menu_ = menu;
    addMenuButton();
}

void HomeWindowManager::withdrawMenu() {
    menu_ = nullptr;
    if (!window) return;
    if (auto* button = window->findChild<QToolButton*>("menuButton")) {
        // Its row, first in the window, goes with it.
        delete window->layout()->itemAt(0)->layout();
        delete button;
    }
}

void HomeWindowManager::addMenuButton() {
    if (!window || !menu_ || window->findChild<QToolButton*>("menuButton")) return;
    auto* button = new QToolButton;
    button->setObjectName("menuButton");
    button->setText("Menu");
    button->setAccessibleName("Quillo menu");
    button->setPopupMode(QToolButton::InstantPopup);
    button->setMenu(menu_);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(8, 8, 8, 0);
    bar->addStretch();
    bar->addWidget(button);
    static_cast<QVBoxLayout*>(window->layout())->insertLayout(0, bar);
}

void HomeWindowManager::windowWillClose() {
    // Not released on close: the manager deletes it once it is gone from
    // the screen.
    if (window) window->deleteLater();
    window = nullptr;
    platform::ui::Application::shared().setActivationPolicy(platform::ui::ActivationPolicy::accessory);
}

}  // namespace quillo
