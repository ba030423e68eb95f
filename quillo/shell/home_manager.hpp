#pragma once
// The Home window as every subsystem reaches it: the completion panel's
// set-up button and the tray ask it to show. The application registers the
// implementation, which alone knows the onboarding views it builds.
#include <QMenu>
#include <QPointer>
#include <QSize>
#include <QWidget>

namespace quillo {

class HomeManager {
public:
    virtual ~HomeManager() = default;

    QSize windowSize{500, 1000};
    // Empty until first shown, and again once closed.
    QPointer<QWidget> window;

    // Shows the Home window, building it when there is none, and brings the
    // application forward.
    virtual void show() = 0;
    // Where no tray shows the tray menu, Home offers it behind a menu button.
    virtual void offerMenu(QMenu* menu) = 0;
    // A tray shows it after all: the button goes.
    virtual void withdrawMenu() = 0;
};

}  // namespace quillo
