#include "platform/ui/application.hpp"

#include <QApplication>
#include <QWidget>
#include <QWindow>
#include <unistd.h>

namespace platform::ui {

// Follows Qt's application state and the closing of the last window.
class Application::Watcher : public QObject {
public:
    explicit Watcher(Application& application) {
        QObject::connect(qApp, &QGuiApplication::applicationStateChanged, this, [&application](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) {
                application.setActive(true);
            } else {
                application.setActive(false);
                if (state == Qt::ApplicationHidden) application.didHide();
            }
        });
        QObject::connect(qApp, &QGuiApplication::lastWindowClosed, this, [&application] {
            auto delegate = application.delegate();
            if (delegate && delegate->applicationShouldTerminateAfterLastWindowClosed()) application.terminate();
        });
    }
};

Application& Application::shared() {
    // Never destroyed: late callbacks may still reach it while the program
    // exits.
    static Application* application = new Application;
    return *application;
}

Application::Application() {
    // Whether closing the last window ends the program is the delegate's
    // answer, not Qt's.
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

void Application::setDelegate(std::shared_ptr<ApplicationDelegate> delegate) { delegate_ = std::move(delegate); }

void Application::finishLaunching(const std::string& bundleIdentifier) {
    if (launched_) return;
    launched_ = true;
    self_ = workspace::Workspace::shared().launch(bundleIdentifier, getpid());
    if (auto d = delegate()) d->applicationDidFinishLaunching();
    watcher_ = new Watcher(*this);
    watcher_->setParent(qApp);
    if (QGuiApplication::applicationState() == Qt::ApplicationActive) setActive(true);
}

void Application::activate(QWidget* window) {
    if (!window) window = QApplication::activeWindow();
    if (!window) return;
    window->show();
    window->raise();
    window->activateWindow();
    if (auto* handle = window->windowHandle()) handle->requestActivate();
}

void Application::setActive(bool active) {
    if (active == active_) return;
    active_ = active;
    if (self_) {
        if (active) {
            workspace::Workspace::shared().activate(self_);
        } else {
            workspace::Workspace::shared().deactivate(self_);
        }
    }
    auto d = delegate();
    if (!d) return;
    if (active) {
        d->applicationDidBecomeActive();
    } else {
        d->applicationDidResignActive();
    }
}

void Application::didHide() {
    if (auto d = delegate()) d->applicationDidHide();
}

void Application::reopen() {
    bool visible = false;
    for (QWidget* window : QApplication::topLevelWidgets()) visible = visible || window->isVisible();
    if (auto d = delegate()) d->applicationShouldHandleReopen(visible);
}

void Application::terminate() {
    if (auto d = delegate()) d->applicationWillTerminate();
    if (self_) workspace::Workspace::shared().terminate(self_);
    QCoreApplication::quit();
}

}  // namespace platform::ui
