#pragma once
// quillo/app: the top of the application: start-up, service registration,
// the tray menu, Home and the updater; the only folder that knows every other.
//
// The menu-bar application's delegate: it performs the whole start-up (every
// service, the window managers, the login item, the status item and its menu,
// the background service's registration, the Home window), and answers
// activation, hiding, reopening and the status menu's actions.
#include <QIcon>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/clock.hpp"
#include "platform/launch/launch.hpp"
#include "platform/ui/application.hpp"
#include "platform/ui/status_item.hpp"
#include "quillo/shell/about.hpp"
#include "quillo/shell/app_config.hpp"
#include "quillo/app/auto_updater.hpp"

class QWidget;

namespace quillo {

class ChatManager;
class AutocompleteWindowManager;

class WindowManager : public platform::ObservableObject {
public:
    std::shared_ptr<ChatManager> chatManager;
    std::shared_ptr<AutocompleteWindowManager> autocompleteWindowManager;
};

class AppDelegate : public platform::ui::ApplicationDelegate {
public:
    // The command-line flag the login item's autostart entry passes.
    static constexpr const char* launchedAtLoginArgument = "--launched-at-login";
    // The name desktops know Quillo by: its desktop entry, its icon.
    static constexpr const char* desktopFileName = "com.tollwick.vrex";
    static constexpr const char* iconName = "quillo";
    // The defaults key of the bug-report address in the status menu.
    static constexpr const char* bugReportAddressKey = ::quillo::bugReportAddressKey;
    static constexpr const char* defaultBugReportAddress = ::quillo::defaultBugReportAddress;
    // How long a tray host has to take the icon before Home offers its menu.
    static constexpr platform::Duration trayHostWait = std::chrono::seconds(5);

    // What the start-up reaches outside the process; tests replace parts.
    struct Environment {
        QStringList arguments;
        // This program as a login item (an XDG autostart entry).
        std::function<platform::launch::LoginItem()> loginItem;
        // Registers the background service's launch agent; true on success.
        // Runs off the main thread.
        std::function<bool()> registerBackgroundService;
        // The short version shown in the menu; nothing leaves the item out.
        std::optional<std::string> shortVersion;
        // The software updater with its delegate attached and started;
        // nothing: no updater, and "Check for Updates..." is disabled.
        std::function<std::unique_ptr<platform::update::UpdaterController>(std::shared_ptr<AutoUpdater>)>
            makeUpdater;
        static Environment standard();
    };

    explicit AppDelegate(Environment environment = Environment::standard());
    ~AppDelegate() override;

    std::optional<WindowManager> windowManager;
    std::shared_ptr<AppConfig> appConfig;
    std::unique_ptr<platform::ui::StatusItemManager> statusItem;
    std::shared_ptr<AutoUpdater> autoUpdater;
    std::unique_ptr<platform::update::UpdaterController> updaterController;
    // What "Check for Updates..." does; the item is disabled without one.
    std::function<void()> checkForUpdates;

    void applicationDidFinishLaunching() override;
    void applicationDidBecomeActive() override;
    void applicationDidResignActive() override;
    void applicationDidHide() override;
    bool applicationShouldHandleReopen(bool hasVisibleWindows) override;
    bool applicationShouldTerminateAfterLastWindowClosed() override;
    // Stores the answers still streaming, as far as they came.
    void applicationWillTerminate() override;

    // Menu actions.
    void menuOpen();
    void toggleAutocomplete(platform::ui::MenuItem& sender);
    void toggleLaunchAtLogin(platform::ui::MenuItem& sender);
    void menuQuit();
    // The answer of a check the user asked for, in a small window of its
    // own that blocks nothing.
    static QWidget* showUpdateAnswer(const std::string& answer);

    // Whether the login item started this launch.
    bool wasLaunchedAtLogin() const;

    // The commands a launch hands the running instance ("quillo
    // --toggle-chat"): where global keys cannot reach every window
    // (Wayland), a key the desktop binds runs them. The command a launch's
    // arguments name, if any: "toggle-chat", "show-home",
    // "accept-completion", "quit".
    static std::optional<std::string> commandIn(const QStringList& arguments);
    // Does what the command names, as its hot key or menu item would.
    // False for a command it does not know.
    bool perform(const std::string& command);

    // The tray icon: a dark pen outlined in white, read on light and dark
    // panels alike.
    static QIcon trayIcon();
    // The status menu as built at launch.
    std::shared_ptr<platform::ui::Menu> makeStatusMenu();
    void setupStatusBarMenu();
    void registerBackgroundService();

private:
    void enableLaunchAtLoginOnce();
    // Unpackaged, the desktop finds the icon in the user's own theme folder.
    void installIconUnlessPackaged();
    Environment environment_;
    platform::CancellableSet subscriptions_;
};

}  // namespace quillo
