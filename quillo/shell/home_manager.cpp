#include "quillo/shell/home_manager.hpp"

#include <QCloseEvent>
#include <algorithm>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include "platform/ui/application.hpp"
#include "quillo/onboarding/home_view.hpp"
#include "quillo/onboarding/onboarding_view_model.hpp"

namespace quillo {

// The window's "will close": a hidden window is a closed one.
class HomeManager::CloseWatcher : public QObject {
public:
    explicit CloseWatcher(HomeManager& manager, QObject* parent) : QObject(parent), manager_(manager) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Close) manager_.windowWillClose();
        return false;
    }

private:
    HomeManager& manager_;
};

HomeManager::HomeManager() = default;

HomeManager::~HomeManager() { delete window.data(); }

void HomeManager::show() {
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
        home->installEventFilter(new CloseWatcher(*this, home));
        window = home;
    }
    auto& application = platform::ui::Application::shared();
    application.activate(window);
    application.setActivationPolicy(platform::ui::ActivationPolicy::regular);
}

void HomeManager::windowWillClose() {
    // Not released on close: the manager deletes it once it is gone from
    // the screen.
    if (window) window->deleteLater();
    window = nullptr;
    platform::ui::Application::shared().setActivationPolicy(platform::ui::ActivationPolicy::accessory);
}

}  // namespace quillo
