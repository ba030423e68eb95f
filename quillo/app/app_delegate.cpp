#include "quillo/app/app_delegate.hpp"

#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QIcon>
#include <QMenu>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>
#include <QPointer>
#include <QPushButton>
#include <cstdlib>
#include <mutex>
#include "platform/core/logger.hpp"

#include "platform/ax/ax.hpp"
#include "platform/core/error.hpp"
#include "platform/core/main_queue.hpp"
#include "platform/core/task.hpp"
#include "platform/defaults/user_defaults.hpp"
#include "platform/ui/desktop_icons.hpp"
#include "quillo/autocomplete/autocomplete_window_manager.hpp"
#include "quillo/chat_window/chat_manager.hpp"
#include "quillo/chat_window/chat_view_model.hpp"
#include "quillo/chat_window/message_composer_view_model.hpp"
#include "quillo/llm/llm_manager.hpp"
#include "quillo/shell/dependency_injector.hpp"
#include "quillo/shell/event_publisher.hpp"
#include "quillo/shell/home_manager.hpp"
#include "shared/log_categories.hpp"
#include "shared/preferences.hpp"
#include "shared/service_manager.hpp"

// Resources of a static library are registered by hand.
static void registerAppResources() { Q_INIT_RESOURCE(app); }

namespace quillo {

namespace {

using platform::ui::Menu;
using platform::ui::MenuItem;

void logLoginItemFailure(const std::string& description) {
    log::services().error("SMAppService failed to register app for launch at login. error=%{public}s", description);
}

}  // namespace

AppDelegate::Environment AppDelegate::Environment::standard() {
    Environment environment;
    environment.arguments = QCoreApplication::arguments();
    environment.loginItem = [] {
        return platform::launch::LoginItem(desktopFileName, platform::launch::programOfProcess(getpid()),
                                           {launchedAtLoginArgument}, "Quillo", iconName);
    };
    environment.registerBackgroundService = [] {
        return ServiceManager::usesAppService() ? ServiceManager::registerWithSMAppService()
                                                : ServiceManager::registerWithLegacy();
    };
#ifdef QUILLO_VERSION
    environment.shortVersion = QUILLO_VERSION;
#endif
    environment.makeUpdater = [](std::shared_ptr<AutoUpdater> delegate) {
        return makeUpdaterController(std::move(delegate), [] { platform::ui::Application::shared().terminate(); });
    };
    return environment;
}

AppDelegate::AppDelegate(Environment environment)
    : appConfig(std::make_shared<AppConfig>()),
      autoUpdater(std::make_shared<AutoUpdater>()),
      environment_(std::move(environment)) {}

// The status item goes first, while the application object still exists.
AppDelegate::~AppDelegate() { statusItem.reset(); }

void AppDelegate::applicationDidFinishLaunching() {
    log::onboarding().info("applicationDidFinishLaunching");
    Preferences::setDefaults();
    platform::Logger::setRevealsPrivate(Preferences::logMessageText());

    const char* previews = std::getenv("XCODE_RUNNING_FOR_PREVIEWS");
    if (previews && std::string(previews) == "1") {
        DependencyInjector::registerServices();
        return;
    }

    // The tray icon first: it needs none of the services or windows, and is
    // what the user waits to see. Its menu acts only once Qt's loop runs,
    // after the rest of the start-up below.
    if (environment_.makeUpdater) {
        updaterController = environment_.makeUpdater(autoUpdater);
        checkForUpdates = [controller = updaterController.get()] { controller->checkForUpdates(); };
    }
    enableLaunchAtLoginOnce();
    setupStatusBarMenu();

    DependencyInjector::registerServices();
    WindowManager windows;
    windows.chatManager = std::make_shared<ChatManager>(appConfig);
    windows.autocompleteWindowManager = std::make_shared<AutocompleteWindowManager>();
    windowManager.emplace(std::move(windows));

    platform::printLine(std::string("AXIsProcessTrusted: ") + (platform::ax::isProcessTrusted() ? "true" : "false"));

    installIconUnlessPackaged();
    registerBackgroundService();

    bool atLogin = wasLaunchedAtLogin();
    bool welcomeDone = Preferences::didCompleteWelcomeOnboardingStep();
    bool justRelaunched = Preferences::didAutoUpdaterJustRelaunch();
    if (!atLogin && !welcomeDone && !justRelaunched) {
        DependencyInjector::resolve<HomeManager>().show();
    } else {
        log::onboarding().info(
            "applicationDidFinishLaunching did not show Home view. wasLaunchedAtLogin=%{bool,public}d "
            "didCompleteWelcomeOnboardingStep=%{bool,public}d didAutoUpdaterJustRelaunch=%{bool,public}d",
            atLogin, welcomeDone, justRelaunched);
    }

    platform::MainQueue::asyncAfter(platform::seconds(3.0), [] { Preferences::setDidAutoUpdaterJustRelaunch(false); });
    if (auto command = commandIn(environment_.arguments)) perform(*command);
}

void AppDelegate::enableLaunchAtLoginOnce() {
    auto item = environment_.loginItem();
    if (Preferences::didAutoEnableLaunchAtLoginOnce() ||
        item.status() != platform::launch::LoginItem::Status::notRegistered) {
        // An entry an older release wrote may name another path or lack
        // what lets the desktop skip it once the program is gone.
        try {
            item.rewriteIfStale();
        } catch (const platform::Error& error) {
            logLoginItemFailure(error.what());
        }
        return;
    }
    try {
        item.registerItem();
        Preferences::setDidAutoEnableLaunchAtLoginOnce(true);
    } catch (const platform::Error& error) {
        logLoginItemFailure(error.what());
    }
}

std::shared_ptr<Menu> AppDelegate::makeStatusMenu() {
    auto menu = std::make_shared<Menu>();
    menu->add(MenuItem::make("Open Quillo", [this](MenuItem&) { menuOpen(); }, "g"));
    menu->add(MenuItem::separator());
    if (environment_.shortVersion) menu->add(MenuItem::make("Version " + *environment_.shortVersion));

    auto settings = std::make_shared<Menu>();
    auto autocomplete = MenuItem::make("Enable Autocomplete", [this](MenuItem& sender) { toggleAutocomplete(sender); });
    autocomplete->setChecked(Preferences::isAutocompleteEnabled());
    settings->add(autocomplete);
    auto launchAtLogin = MenuItem::make("Launch at Login", [this](MenuItem& sender) { toggleLaunchAtLogin(sender); });
    launchAtLogin->setChecked(environment_.loginItem().status() == platform::launch::LoginItem::Status::enabled);
    settings->add(launchAtLogin);
    menu->add(MenuItem::submenu("Settings", settings));

    menu->add(MenuItem::make("Report bugs to " + bugReportAddress()));
    MenuItem::Action check;
    if (checkForUpdates) {
        check = [this](MenuItem&) {
            autoUpdater->answerNextCheck([](const std::string& answer) {
                platform::MainQueue::async([answer] { showUpdateAnswer(answer); });
            });
            checkForUpdates();
        };
    }
    menu->add(MenuItem::make("Check for Updates...", check));
    menu->add(MenuItem::separator());
    menu->add(MenuItem::make("Quit", [this](MenuItem&) { menuQuit(); }));
    return menu;
}

QWidget* AppDelegate::showUpdateAnswer(const std::string& answer) {
    // An ordinary window: while it is open the tray menu opens and the chat
    // takes what is typed.
    auto* window = new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    window->setObjectName(QStringLiteral("updateAnswer"));
    window->setWindowTitle(QStringLiteral("Check for Updates"));
    window->setAttribute(Qt::WA_DeleteOnClose);
    auto* text = new QLabel(QString::fromStdString(answer));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    auto* ok = new QPushButton(QStringLiteral("OK"));
    QObject::connect(ok, &QPushButton::clicked, window, &QWidget::close);
    auto* layout = new QVBoxLayout(window);
    layout->addWidget(text);
    layout->addWidget(ok, 0, Qt::AlignRight);
    // Wide enough for its title in the window manager's bar.
    window->setMinimumWidth(std::max(360, window->fontMetrics().horizontalAdvance(window->windowTitle()) * 2));
    window->show();
    platform::ui::Application::shared().activate(window);
    return window;
}

QIcon AppDelegate::trayIcon() {
    registerAppResources();
    return QIcon(":/quillo/app/vrex_menu_bar_icon.svg");
}

void AppDelegate::setupStatusBarMenu() {
    statusItem = std::make_unique<platform::ui::StatusItemManager>();
    statusItem->show(trayIcon(), makeStatusMenu(), "Quillo");
    // Stock GNOME and some Wayland desktops show no tray: the menu's items
    // (Quit, Settings, updates) stay within reach from Home.
    platform::MainQueue::asyncAfter(trayHostWait, [item = statusItem.get(), menu = QPointer<QMenu>(statusItem->qmenu())] {
        if (!menu || item->isDocked()) return;
        log::services().info("No tray host took the tray icon: its menu is in the Home window's menu button");
        DependencyInjector::resolve<HomeManager>().offerMenu(menu);
    });
    statusItem->docked()
        .sink([] {
            log::services().info("A status-notifier host shows the tray icon: its menu is no longer in Home");
            DependencyInjector::resolve<HomeManager>().withdrawMenu();
        })
        .store(subscriptions_);
}

namespace {

// The icon set is written with Qt's image writer, which goes with the
// application: the program's end waits for a set being written (a few
// milliseconds) and lets no other start, rather than have the writer's
// thread crash the ending program.
struct IconWriting {
    std::mutex mutex;
    bool ended = false;
};

IconWriting& iconWriting() {
    static auto* writing = new IconWriting;  // used by the writer's thread until the program ends
    return *writing;
}

}  // namespace

// Rendering and writing the icon set is disk work: it is done off the main thread.
void AppDelegate::installIconUnlessPackaged() {
    const QString packaged = QCoreApplication::applicationDirPath() + "/../share/icons/hicolor/scalable/apps/" + iconName + ".svg";
    platform::Task<>::run([packaged] {
        std::lock_guard lock(iconWriting().mutex);
        if (iconWriting().ended || QFile::exists(packaged)) return;
        try {
            platform::ui::installHicolorIcon(":/quillo/onboarding/vrex_icon_80w.svg", platform::ui::userHicolorFolder(),
                                             iconName);
        } catch (const platform::Error& error) {
            log::services().error("Icon install error=%{public}s", error.what());
        }
    });
}

void AppDelegate::registerBackgroundService() {
    auto& eventPublisher = DependencyInjector::resolve<EventPublisher>();
    auto registerService = environment_.registerBackgroundService;
    platform::Task<>::run([&eventPublisher, registerService] {
        bool registered = registerService();
        platform::MainQueue::async([&eventPublisher, registered] {
            if (registered) eventPublisher.serviceRegistered.send();
        });
    });
}

bool AppDelegate::wasLaunchedAtLogin() const { return environment_.arguments.contains(launchedAtLoginArgument); }

std::optional<std::string> AppDelegate::commandIn(const QStringList& arguments) {
    for (const char* command : {"toggle-chat", "show-home", "accept-completion", "quit"}) {
        if (arguments.contains(QString("--") + command)) return command;
    }
    return std::nullopt;
}

bool AppDelegate::perform(const std::string& command) {
    platform::printLine("AppDelegate perform " + command);
    auto& bus = DependencyInjector::resolve<EventPublisher>();
    if (command == "toggle-chat") {
        // A quick press and release of the chat key.
        const auto now = platform::Clock::current().now();
        bus.chatWindowHotkeyDown.send(now);
        bus.chatWindowHotkeyUp.send(now);
    } else if (command == "accept-completion") {
        bus.autocompleteHotkeyPressed.send();
    } else if (command == "show-home") {
        applicationShouldHandleReopen(false);
    } else if (command == "quit") {
        menuQuit();
    } else {
        platform::printLine("AppDelegate perform: no such command");
        return false;
    }
    return true;
}

void AppDelegate::applicationDidBecomeActive() {
    platform::printLine("applicationDidBecomeActive");
    DependencyInjector::resolve<EventPublisher>().appDidBecomeActive.send();
    if (platform::ui::Application::shared().activationPolicy() == platform::ui::ActivationPolicy::regular) {
        DependencyInjector::resolve<HomeManager>().show();
    }
}

void AppDelegate::applicationDidResignActive() {
    platform::printLine("applicationDidResignActive");
    DependencyInjector::resolve<EventPublisher>().appDidResignActive.send();
}

void AppDelegate::applicationDidHide() {
    platform::printLine("applicationDidHide");
    DependencyInjector::resolve<EventPublisher>().appDidHide.send();
}

bool AppDelegate::applicationShouldHandleReopen(bool) {
    platform::printLine("applicationShouldHandleReopen");
    platform::ui::Application::shared().setActivationPolicy(platform::ui::ActivationPolicy::regular);
    DependencyInjector::resolve<HomeManager>().show();
    return false;
}

bool AppDelegate::applicationShouldTerminateAfterLastWindowClosed() {
    platform::printLine("applicationShouldTerminateAfterLastWindowClosed");
    return false;
}

void AppDelegate::applicationWillTerminate() {
    DependencyInjector::resolve<LLMManager>().storeUnfinishedAnswers();
    if (windowManager && windowManager->chatManager && windowManager->chatManager->chatViewModel()) {
        windowManager->chatManager->chatViewModel()->composerViewModel().keepDrafts();
    }
    std::lock_guard lock(iconWriting().mutex);
    iconWriting().ended = true;
}

void AppDelegate::menuOpen() { DependencyInjector::resolve<EventPublisher>().windowKeyRequest.send(); }

void AppDelegate::toggleAutocomplete(MenuItem& sender) {
    Preferences::setIsAutocompleteEnabled(!Preferences::isAutocompleteEnabled());
    sender.setChecked(Preferences::isAutocompleteEnabled());
}

void AppDelegate::toggleLaunchAtLogin(MenuItem& sender) {
    auto item = environment_.loginItem();
    bool enabled = item.status() == platform::launch::LoginItem::Status::enabled;
    try {
        if (enabled) {
            item.unregisterItem();
        } else {
            item.registerItem();
        }
        sender.setChecked(!enabled);
    } catch (const platform::Error& error) {
        logLoginItemFailure(error.what());
    }
}

void AppDelegate::menuQuit() { platform::ui::Application::shared().terminate(); }

}  // namespace quillo
