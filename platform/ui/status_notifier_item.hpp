#pragma once
// The tray icon offered over the session bus to a status-notifier host (KDE,
// GNOME's AppIndicator extension, waybar): an org.kde.StatusNotifierItem
// with its menu as com.canonical.dbusmenu, registered with the
// org.kde.StatusNotifierWatcher now and whenever one appears on the bus.
//
// Qt picks the bus or the X tray for its own tray icon once per process, at
// the first icon: a host that starts after that (beside the autostart
// entries, as desktops often do) would never show Qt's icon. This one is
// for such a host, and stays out of the way when Qt's icon is on the bus.
// Nothing here waits on the bus: the watcher's arrival is a signal and
// every call to the bus is answered later.
#include <QIcon>
#include <QString>
#include <functional>
#include <memory>

namespace platform::ui {

class Menu;

class StatusNotifierItem {
public:
    // `clicked` runs on a click on the icon itself (hosts open the menu on
    // their own); `shownChanged` with whether a host shows the icon.
    StatusNotifierItem(const QIcon& icon, const QString& title, std::shared_ptr<Menu> menu,
                       std::function<void()> clicked, std::function<void(bool shown)> shownChanged);
    ~StatusNotifierItem();
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    // The menu's items changed (checked, enabled): hosts read it again.
    void menuChanged();
    bool isShown() const;

private:
    class Objects;
    std::unique_ptr<Objects> objects_;
};

}  // namespace platform::ui
