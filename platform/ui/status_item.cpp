#include "platform/ui/status_item.hpp"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>

#include "platform/ui/status_notifier_item.hpp"

namespace platform::ui {

std::shared_ptr<MenuItem> MenuItem::make(std::string title, Action action, std::string keyEquivalent) {
    std::shared_ptr<MenuItem> item(new MenuItem);
    item->title_ = std::move(title);
    item->action_ = std::move(action);
    item->keyEquivalent_ = std::move(keyEquivalent);
    return item;
}

std::shared_ptr<MenuItem> MenuItem::separator() {
    std::shared_ptr<MenuItem> item(new MenuItem);
    item->separator_ = true;
    return item;
}

std::shared_ptr<MenuItem> MenuItem::submenu(std::string title, std::shared_ptr<Menu> menu) {
    std::shared_ptr<MenuItem> item(new MenuItem);
    item->title_ = std::move(title);
    item->submenu_ = std::move(menu);
    return item;
}

void MenuItem::setChecked(bool checked) {
    checkable_ = true;
    if (checked_ == checked) return;
    checked_ = checked;
    changed_.send();
}

void MenuItem::setCheckable(bool checkable) {
    if (checkable_ == checkable) return;
    checkable_ = checkable;
    changed_.send();
}

void MenuItem::trigger() {
    if (isEnabled() && action_) action_(*this);
}

std::shared_ptr<MenuItem> Menu::item(const std::string& title) const {
    for (const auto& item : items_) {
        if (!item->isSeparator() && item->title() == title) return item;
        if (item->submenu()) {
            if (auto found = item->submenu()->item(title)) return found;
        }
    }
    return nullptr;
}

std::vector<std::string> Menu::titles() const {
    std::vector<std::string> titles;
    for (const auto& item : items_) titles.push_back(item->isSeparator() ? "-" : item->title());
    return titles;
}

namespace {

// Every item of the menu and its submenus.
std::vector<std::shared_ptr<MenuItem>> allItems(const Menu& menu) {
    std::vector<std::shared_ptr<MenuItem>> items;
    for (const auto& item : menu.items()) {
        items.push_back(item);
        if (item->submenu()) {
            auto inner = allItems(*item->submenu());
            items.insert(items.end(), inner.begin(), inner.end());
        }
    }
    return items;
}

}  // namespace

StatusItemManager::StatusItemManager() = default;

StatusItemManager::~StatusItemManager() { removeTrayIcon(); }

void StatusItemManager::show(const QIcon& icon, std::shared_ptr<Menu> menu, const QString& toolTip) {
    removeTrayIcon();
    menu_ = std::move(menu);
    qmenu_ = std::make_unique<QMenu>();
    fill(*qmenu_, *menu_);
    tray_ = std::make_unique<QSystemTrayIcon>(icon);
    // Status-notifier hosts show the tool tip as the item's name.
    tray_->setToolTip(toolTip);
    tray_->setContextMenu(qmenu_.get());
    // The icon has no action of its own: any click opens its menu, as a
    // right click already does.
    QObject::connect(tray_.get(), &QSystemTrayIcon::activated, qmenu_.get(),
                     [menu = qmenu_.get()](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger) menu->popup(QCursor::pos());
                     });
    tray_->show();
    // For a status-notifier host that starts later: Qt offers its icon to
    // one only if it ran at the first icon.
    notifier_ = std::make_unique<StatusNotifierItem>(
        icon, toolTip, menu_, [menu = qmenu_.get()] { menu->popup(QCursor::pos()); },
        [this](bool shown) {
            // Where an X tray shows the icon too, it would show twice.
            tray_->setVisible(!shown);
            if (shown) docked_.send();
        });
    for (const auto& item : allItems(*menu_)) {
        item->changed().sink([notifier = notifier_.get()] { notifier->menuChanged(); }).store(subscriptions_);
    }
}

void StatusItemManager::removeTrayIcon() {
    subscriptions_.cancelAll();
    notifier_.reset();
    if (tray_) tray_->hide();
    tray_.reset();
    qmenu_.reset();
}

bool StatusItemManager::isDocked() const {
    if (notifier_ && notifier_->isShown()) return true;
    return tray_ && tray_->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

QRect StatusItemManager::geometry() const { return tray_ ? tray_->geometry() : QRect(); }

void StatusItemManager::fill(QMenu& target, const Menu& model) {
    for (const auto& item : model.items()) {
        if (item->isSeparator()) {
            target.addSeparator();
            continue;
        }
        QString title = QString::fromStdString(item->title());
        QAction* action = nullptr;
        if (item->submenu()) {
            QMenu* sub = target.addMenu(title);
            fill(*sub, *item->submenu());
            action = sub->menuAction();
        } else {
            action = target.addAction(title);
        }
        if (!item->keyEquivalent().empty()) {
            // Text after a tab is drawn as the item's shortcut; the key is
            // grabbed globally, not by the menu.
            action->setText(title + QStringLiteral("\tSuper+") + QString::fromStdString(item->keyEquivalent()).toUpper());
        }
        auto sync = [action = QPointer<QAction>(action), item = std::weak_ptr<MenuItem>(item)] {
            auto model = item.lock();
            if (!action || !model) return;
            action->setEnabled(model->isEnabled());
            action->setCheckable(model->isCheckable());
            action->setChecked(model->isChecked());
        };
        sync();
        item->changed().sink(sync).store(subscriptions_);
        if (!item->submenu()) {
            std::weak_ptr<MenuItem> weak = item;
            QObject::connect(action, &QAction::triggered, action, [weak, sync] {
                if (auto model = weak.lock()) model->trigger();
                // Qt flips a checkable action by itself; the model decides.
                sync();
            });
        }
    }
}

}  // namespace platform::ui
