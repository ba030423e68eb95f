#pragma once
// Owner of the Home window, the application's first-run window. While it is
// open the application is a regular application (listed in the taskbar);
// closing it forgets the window and returns to the accessory policy.
#include "quillo/shell/home_manager.hpp"

namespace quillo {

class HomeWindowManager final : public HomeManager {
public:
    HomeWindowManager() = default;
    ~HomeWindowManager() override;

    // Builds the window (with a new onboarding model) when there is none.
    void show() override;
    void offerMenu(QMenu* menu) override;
    void withdrawMenu() override;

private:
    void windowWillClose();
    void addMenuButton();
    QPointer<QMenu> menu_;
};

}  // namespace quillo
