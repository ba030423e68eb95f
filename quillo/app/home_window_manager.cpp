#include "quillo/app/home_window_manager.hpp"

#include <algorithm>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include "platform/ui/application.hpp"
#include "quillo/onboarding/home_view.hpp"
#include "quillo/onboarding/onboarding_view_model.hpp"
#include "quillo/shell/shared_view_values.hpp"

namespace quillo {

HomeWindowManager::~HomeWindowManager() { delete window.data(); }

void HomeWindowManager::show() {
    if (!window) {
        auto* home = new QWidget(nullptr, Qt::Window);
        home->setWindowTitle("Quillo");
        home->resize(windowSize);
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            // On a screen shorter than the window its top, title bar
            // included, stays on the screen; the bottom is what is cut.
            const QRect available = screen->availableGeometry();
            QPoint topLeft = available.center() - home->rect().center();
            topLeft.setY(std::max(topLeft.y(), available.top()));
            home->move(topLeft);
        }
        auto model = std::make_shared<OnboardingViewModel>();
        QPointer<QWidget> weak(home);
        model->onFinish = [weak] {
            if (weak) weak->close();
        };
        auto* layout = new QVBoxLayout(home);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new HomeView(model));
        // A hidden window is a closed one.
        onClose(home, [this] { windowWillClose(); });
        window = home;
    }
    auto& application = platform::ui::Application::shared();
    application.activate(window);
    application.setActivationPolicy(platform::ui::ActivationPolicy::regular);
}

void HomeWindowManager::windowWillClose() {
    // Not released on close: the manager deletes it once it is gone from
    // the screen.
    if (window) window->deleteLater();
    window = nullptr;
    platform::ui::Application::shared().setActivationPolicy(platform::ui::ActivationPolicy::accessory);
}

}  // namespace quillo
