#include "quillo/onboarding/chat_setup_window.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include "platform/ui/application.hpp"
#include "quillo/onboarding/chat_setup_views.hpp"
#include "quillo/shell/shared_view_values.hpp"

namespace quillo {

ChatSetupWindow::~ChatSetupWindow() { delete window.data(); }

void ChatSetupWindow::open() {
    if (!window) {
        auto* setup = new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                              Qt::WindowMinimizeButtonHint);
        setup->setFixedSize(windowSize);
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            setup->move(screen->availableGeometry().center() - setup->rect().center());
        }
        auto* layout = new QVBoxLayout(setup);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new ChatSetupStepView);
        onClose(setup, [this] { windowWillClose(); });
        window = setup;
    }
    platform::ui::Application::shared().activate(window);
}

void ChatSetupWindow::windowWillClose() {
    // The manager's reference is what keeps the window; it goes once off
    // the screen.
    if (window) window->deleteLater();
    window = nullptr;
}

}  // namespace quillo
