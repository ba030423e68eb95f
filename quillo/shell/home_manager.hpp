#pragma once
// Owner of the Home window, the application's first-run window. While it is
// open the application is a regular application (listed in the taskbar);
// closing it forgets the window and returns to the accessory policy.
#include <QPointer>
#include <QSize>
#include <QWidget>
#include <memory>

namespace quillo {

class HomeManager {
public:
    HomeManager();
    ~HomeManager();

    QSize windowSize{500, 1000};
    // Empty until first shown, and again once closed.
    QPointer<QWidget> window;

    // Shows the Home window, building it (with a new onboarding model) when
    // there is none, and brings the application forward.
    void show();

private:
    void windowWillClose();
};

}  // namespace quillo
