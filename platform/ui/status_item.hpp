#pragma once
// The status item: an icon in the desktop's tray with a menu.
//
// The menu is a plain model (MenuItem, Menu) that tests read and drive
// without a display; StatusItemManager turns it into a QSystemTrayIcon and a
// QMenu and keeps them in step with it. The manager owns both and deletes
// them itself, never through the application object: a tray icon deleted
// inside ~QApplication crashes.
//
//     auto menu = std::make_shared<Menu>();
//     menu->add(MenuItem::make("Open", [](MenuItem&) { open(); }, "g"));
//     menu->add(MenuItem::separator());
//     StatusItemManager tray;
//     tray.show(QIcon(":/icon.svg"), menu);
#include <QIcon>
#include <QRect>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/reactive.hpp"

class QMenu;
class QSystemTrayIcon;

namespace platform::ui {

class Menu;
class StatusNotifierItem;

class MenuItem {
public:
    // Runs on the main thread with the item that was chosen.
    using Action = std::function<void(MenuItem& sender)>;

    static std::shared_ptr<MenuItem> make(std::string title, Action action = {}, std::string keyEquivalent = {});
    static std::shared_ptr<MenuItem> separator();
    static std::shared_ptr<MenuItem> submenu(std::string title, std::shared_ptr<Menu> menu);

    const std::string& title() const { return title_; }
    bool isSeparator() const { return separator_; }
    // A letter: the global hot key (Super with the letter) that does what
    // the item does, shown beside its title as the user presses it.
    const std::string& keyEquivalent() const { return keyEquivalent_; }
    const std::shared_ptr<Menu>& submenu() const { return submenu_; }
    // An item without an action or submenu is shown disabled.
    bool isEnabled() const { return !separator_ && (action_ || submenu_); }
    bool hasAction() const { return static_cast<bool>(action_); }

    bool isChecked() const { return checked_; }
    void setChecked(bool checked);
    bool isCheckable() const { return checkable_; }
    void setCheckable(bool checkable);

    // What choosing the item does; nothing for a disabled item.
    void trigger();

    // Any change of state shown by the item.
    const PassthroughSubject<>& changed() const { return changed_; }

private:
    MenuItem() = default;
    std::string title_;
    Action action_;
    std::string keyEquivalent_;
    std::shared_ptr<Menu> submenu_;
    bool separator_ = false;
    bool checked_ = false;
    bool checkable_ = false;
    PassthroughSubject<> changed_;
};

class Menu {
public:
    void add(std::shared_ptr<MenuItem> item) { items_.push_back(std::move(item)); }
    const std::vector<std::shared_ptr<MenuItem>>& items() const { return items_; }
    // The first item with the title, searching submenus too; null when none.
    std::shared_ptr<MenuItem> item(const std::string& title) const;
    // The titles in order, separators as "-".
    std::vector<std::string> titles() const;

private:
    std::vector<std::shared_ptr<MenuItem>> items_;
};

class StatusItemManager {
public:
    StatusItemManager();
    ~StatusItemManager();
    StatusItemManager(const StatusItemManager&) = delete;
    StatusItemManager& operator=(const StatusItemManager&) = delete;

    // Shows the icon with the menu and tool tip, replacing what was shown.
    void show(const QIcon& icon, std::shared_ptr<Menu> menu, const QString& toolTip = {});
    // Deletes the icon and its menu.
    void removeTrayIcon();

    // Null until show().
    QSystemTrayIcon* trayIcon() const { return tray_.get(); }
    QMenu* qmenu() const { return qmenu_.get(); }
    const std::shared_ptr<Menu>& menu() const { return menu_; }
    // Whether a tray host runs and shows the icon, and where (a
    // status-notifier host does not say where: an empty rectangle).
    bool isDocked() const;
    QRect geometry() const;
    // Sent when a status-notifier host that came after show() shows the icon.
    const PassthroughSubject<>& docked() const { return docked_; }

private:
    void fill(QMenu& target, const Menu& model);

    std::shared_ptr<Menu> menu_;
    std::unique_ptr<QMenu> qmenu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::unique_ptr<StatusNotifierItem> notifier_;
    CancellableSet subscriptions_;
    PassthroughSubject<> docked_;
};

}  // namespace platform::ui
