#include "quillo/onboarding/chat_setup_window.hpp"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/ui/application.hpp"
#include "platform/ui/fitted_window.hpp"
#include "quillo/onboarding/chat_setup_views.hpp"
#include "quillo/shell/dependency_injector.hpp"
#include "quillo/shell/home_manager.hpp"
#include "quillo/shell/shared_view_values.hpp"

namespace quillo {

namespace {

// The Home window while it shows: the set-up window opens beside it.
QWidget* shownHomeWindow() {
    const auto keys = DependencyInjector::registeredKeys();
    if (std::find(keys.begin(), keys.end(), DependencyInjector::keyOf(typeid(HomeManager))) == keys.end()) {
        return nullptr;
    }
    QWidget* home = DependencyInjector::resolve<HomeManager>().window;
    return home && home->isVisible() ? home : nullptr;
}

}  // namespace

ChatSetupWindow::~ChatSetupWindow() { delete window.data(); }

void ChatSetupWindow::open() {
    if (!window) {
        auto* setup = new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                              Qt::WindowMinimizeButtonHint);
        auto* layout = new QVBoxLayout(setup);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new ChatSetupStepView);
        onClose(setup, [this] { windowWillClose(); });
        // Not resizable; on a smaller screen as large as it allows, title
        // bar on it, and the page scrolls. Opened from the chat window: on
        // the screen under the pointer, unless Home shows.
        QWidget* home = shownHomeWindow();
        QScreen* screen = home ? home->screen() : QGuiApplication::screenAt(QCursor::pos());
        platform::ui::fitToScreen(setup, windowSize, screen ? screen : QGuiApplication::primaryScreen(), home);
        // Untitled: Qt would name a window without a title after the
        // application, and window managers name one with an empty name.
        setup->setWindowTitle(" ");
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
