#include "platform/ui/status_item.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

namespace {

using platform::ui::Menu;
using platform::ui::MenuItem;
using platform::ui::StatusItemManager;

std::shared_ptr<Menu> sampleMenu(int& opened, std::vector<bool>& toggles) {
    auto menu = std::make_shared<Menu>();
    menu->add(MenuItem::make("Open", [&opened](MenuItem&) { ++opened; }, "g"));
    menu->add(MenuItem::separator());
    menu->add(MenuItem::make("Version 1.0"));
    auto settings = std::make_shared<Menu>();
    auto toggle = MenuItem::make("Toggle", [&toggles](MenuItem& sender) {
        sender.setChecked(!sender.isChecked());
        toggles.push_back(sender.isChecked());
    });
    toggle->setChecked(true);
    settings->add(toggle);
    menu->add(MenuItem::submenu("Settings", settings));
    return menu;
}

TEST(MenuModel, titlesStatesAndActionsWithoutADisplay) {
    int opened = 0;
    std::vector<bool> toggles;
    auto menu = sampleMenu(opened, toggles);
    EXPECT_EQ(menu->titles(), (std::vector<std::string>{"Open", "-", "Version 1.0", "Settings"}));
    EXPECT_TRUE(menu->item("Open")->isEnabled());
    EXPECT_EQ(menu->item("Open")->keyEquivalent(), "g");
    EXPECT_FALSE(menu->item("Version 1.0")->isEnabled()) << "an item without an action shows disabled";
    EXPECT_TRUE(menu->item("Settings")->isEnabled());
    EXPECT_FALSE(menu->items()[1]->isEnabled());

    menu->item("Version 1.0")->trigger();
    menu->item("Open")->trigger();
    EXPECT_EQ(opened, 1);

    auto toggle = menu->item("Toggle");
    ASSERT_TRUE(toggle) << "submenus are searched";
    EXPECT_TRUE(toggle->isChecked());
    toggle->trigger();
    toggle->trigger();
    EXPECT_EQ(toggles, (std::vector<bool>{false, true}));
    EXPECT_EQ(menu->item("Missing"), nullptr);
}

TEST(StatusItemManager, theQtMenuMirrorsTheModelAndStaysInStepWithIt) {
    int opened = 0;
    std::vector<bool> toggles;
    auto menu = sampleMenu(opened, toggles);
    StatusItemManager manager;
    manager.show(QIcon(), menu);
    ASSERT_NE(manager.trayIcon(), nullptr);
    ASSERT_NE(manager.qmenu(), nullptr);
    EXPECT_EQ(manager.trayIcon()->contextMenu(), manager.qmenu());
    EXPECT_EQ(manager.qmenu()->parent(), nullptr) << "owned by the manager, not by the application";

    auto actions = manager.qmenu()->actions();
    ASSERT_EQ(actions.size(), 4);
    EXPECT_EQ(actions[0]->text(), "Open\tSuper+G") << "the global key, as it is pressed";
    EXPECT_TRUE(actions[0]->shortcut().isEmpty());
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_FALSE(actions[2]->isEnabled());
    ASSERT_NE(actions[3]->menu(), nullptr);
    QAction* toggle = actions[3]->menu()->actions().at(0);
    EXPECT_TRUE(toggle->isCheckable());
    EXPECT_TRUE(toggle->isChecked());

    actions[0]->trigger();
    EXPECT_EQ(opened, 1);
    toggle->trigger();
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(menu->item("Toggle")->isChecked());

    menu->item("Toggle")->setChecked(true);
    EXPECT_TRUE(toggle->isChecked()) << "a change made in the model reaches the shown menu";

    manager.removeTrayIcon();
    EXPECT_EQ(manager.trayIcon(), nullptr);
    EXPECT_EQ(manager.qmenu(), nullptr);
    menu->item("Toggle")->setChecked(false);  // no shown menu is touched any more
}

TEST(StatusItemManager, withoutATrayHostTheIconIsNotDocked) {
    StatusItemManager manager;
    manager.show(QIcon(), std::make_shared<Menu>(), "Example");
    EXPECT_FALSE(manager.isDocked());
}

}  // namespace
