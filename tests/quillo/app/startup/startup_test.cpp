#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QToolButton>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <fstream>
#include <optional>

#include "platform/core/logger.hpp"
#include "platform/core/manual_time.hpp"
#include "platform/defaults/user_defaults.hpp"
#include "platform/ui/application.hpp"
#include "platform/ui/color_scheme_detector.hpp"
#include "quillo/chat_store/app_database.hpp"
#include "quillo/onboarding/chat_setup_window.hpp"
#include "quillo/onboarding/home_view.hpp"
#include "quillo/app/app_delegate.hpp"
#include "quillo/shell/dependency_injector.hpp"
#include "quillo/shell/event_publisher.hpp"
#include "quillo/shell/home_manager.hpp"
#include "quillo/xcode/running_xcode_app.hpp"
#include "shared/config.hpp"
#include "shared/preferences.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/widgets/pictures.hpp"
#include "tests/support/widgets/widget_test.hpp"

namespace quillo {
namespace {

using platform::launch::LoginItem;
using platform::ui::Appearance;

// Own settings, data and runtime folders for the whole program: the
// defaults store is opened once per process, and the service client the
// start-up wakes must find no other program's service.
struct PrivateFolders : ::testing::Environment {
    PrivateFolders() {
        setenv("XDG_CONFIG_HOME", (root.path() / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (root.path() / "data").c_str(), 1);
        std::filesystem::create_directory(root.path() / "runtime");
        chmod((root.path() / "runtime").c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", (root.path() / "runtime").c_str(), 1);
    }
    testing_support::TempDir root;
};
[[maybe_unused]] auto* const folders = ::testing::AddGlobalTestEnvironment(new PrivateFolders);

std::filesystem::path autostartFolder() { return platform::launch::configHome() / "autostart"; }

class Startup : public ::testing::Test {
protected:
    void SetUp() override {
        auto& defaults = platform::UserDefaults::standard();
        for (const char* key : {Preferences::didCompleteWelcomeOnboardingStepKey,
                                Preferences::didAutoEnableLaunchAtLoginOnceKey,
                                Preferences::didAutoUpdaterJustRelaunchKey, Preferences::isAutocompleteEnabledKey,
                                AppDelegate::bugReportAddressKey}) {
            defaults.removeObject(key);
        }
        std::filesystem::remove_all(autostartFolder());
        AppDatabase::reopenShared();
        platform::ui::Application::shared().setActivationPolicy(platform::ui::ActivationPolicy::accessory);
    }

    void TearDown() override {
        if (delegate_) {
            if (DependencyInjector::registeredKeys().size() > 0) {
                auto& home = DependencyInjector::resolve<HomeManager>();
                if (home.window) home.window->close();
            }
            delegate_->statusItem.reset();
        }
        time.settle();
    }

    AppDelegate::Environment environment(QStringList arguments = {}) {
        AppDelegate::Environment environment;
        environment.arguments = std::move(arguments);
        environment.loginItem = [] { return LoginItem("com.tollwick.vrex", "/usr/bin/quillo", {"--launched-at-login"}); };
        environment.registerBackgroundService = [this] { return registrationSucceeds; };
        environment.shortVersion = "1.2.3";
        return environment;
    }

    AppDelegate& launch(QStringList arguments = {}) {
        delegate_ = std::make_shared<AppDelegate>(environment(std::move(arguments)));
        delegate_->applicationDidFinishLaunching();
        time.settle();
        return *delegate_;
    }

    HomeManager& home() { return DependencyInjector::resolve<HomeManager>(); }
    bool homeShows() { return home().window && home().window->isVisible(); }

    platform::ManualTime time;
    bool registrationSucceeds = true;
    std::shared_ptr<AppDelegate> delegate_;
};

TEST_F(Startup, createsEveryServiceInOrderThenTheWindowsStatusItemAndHomeWindow) {
    auto& delegate = launch();
    auto keys = DependencyInjector::registeredKeys();
    std::vector<std::string> expected{"EventPublisher", "HotkeyManager", "ActivityMonitor", "ColorSchemeDetector",
                                      "RunningXcodeApp", "AuthContext", "LLMNetworker", "CodeHighlighter",
                                      "ThreadStore", "ThreadLoader", "ScreenshotManager", "Shortcuts",
                                      "ThreadManager", "LLMManager", "HomeManager", "ChatSetupWindowManager"};
    EXPECT_EQ(keys, expected);

    EXPECT_TRUE(DependencyInjector::resolve<platform::ui::ColorSchemeDetector>().window) << "the detector window";
    ASSERT_TRUE(delegate.windowManager);
    EXPECT_TRUE(delegate.windowManager->chatManager);
    EXPECT_TRUE(delegate.windowManager->autocompleteWindowManager);
    ASSERT_TRUE(delegate.statusItem);
    EXPECT_TRUE(delegate.statusItem->trayIcon());
    EXPECT_TRUE(homeShows());
    EXPECT_EQ(platform::ui::Application::shared().activationPolicy(), platform::ui::ActivationPolicy::regular);
}

// The tray icon is what a launch shows first: its menu is made before the
// chat and completion windows are built.
TEST_F(Startup, theTrayIconComesBeforeTheWindows) {
    auto env = environment();
    std::optional<bool> windowsBuiltAtTheMenu;
    env.loginItem = [this, &windowsBuiltAtTheMenu, loginItem = env.loginItem] {
        // Read last for the menu's "Launch at Login".
        windowsBuiltAtTheMenu = delegate_->windowManager.has_value();
        return loginItem();
    };
    delegate_ = std::make_shared<AppDelegate>(std::move(env));
    delegate_->applicationDidFinishLaunching();
    time.settle();
    ASSERT_TRUE(windowsBuiltAtTheMenu.has_value());
    EXPECT_FALSE(*windowsBuiltAtTheMenu);
    EXPECT_TRUE(delegate_->windowManager && delegate_->windowManager->chatManager) << "built right after";
}

TEST_F(Startup, thePreviewsVariableStopsRightAfterTheServices) {
    {
        testing_support::ScopedEnv previews("XCODE_RUNNING_FOR_PREVIEWS", "1");
        auto& delegate = launch();
        EXPECT_NO_FATAL_FAILURE(DependencyInjector::resolve<ChatSetupWindowManager>());
        EXPECT_FALSE(delegate.windowManager);
        EXPECT_FALSE(delegate.statusItem);
        EXPECT_FALSE(homeShows());
        EXPECT_FALSE(std::filesystem::exists(autostartFolder())) << "no login item";
        Preferences::setDidAutoUpdaterJustRelaunch(true);
        time.advance(platform::seconds(5));
        EXPECT_TRUE(Preferences::didAutoUpdaterJustRelaunch()) << "no reset of the relaunch flag";
    }
    testing_support::ScopedEnv other("XCODE_RUNNING_FOR_PREVIEWS", "0");
    auto& full = launch();
    EXPECT_TRUE(full.windowManager);
    EXPECT_TRUE(full.statusItem);
}

TEST_F(Startup, theStatusMenuHoldsItsItemsInOrderWithTheirStates) {
    platform::UserDefaults::standard().set(AppDelegate::bugReportAddressKey, std::string("bugs@example.org"));
    auto& delegate = launch();
    auto menu = delegate.statusItem->menu();
    EXPECT_EQ(menu->titles(), (std::vector<std::string>{"Open Quillo", "-", "Version 1.2.3", "Settings",
                                                        "Report bugs to bugs@example.org", "Check for Updates...", "-",
                                                        "Quit"}));
    EXPECT_EQ(menu->item("Open Quillo")->keyEquivalent(), "g");
    EXPECT_FALSE(menu->item("Version 1.2.3")->isEnabled());
    EXPECT_FALSE(menu->item("Report bugs to bugs@example.org")->isEnabled());
    for (auto& item : menu->items()) {
        if (item->title() != "Open Quillo") {
            EXPECT_TRUE(item->keyEquivalent().empty()) << item->title();
        }
    }

    auto autocomplete = menu->item("Enable Autocomplete");
    auto launchAtLogin = menu->item("Launch at Login");
    ASSERT_TRUE(autocomplete && launchAtLogin);
    EXPECT_TRUE(autocomplete->isChecked()) << "registered default";
    EXPECT_TRUE(launchAtLogin->isChecked()) << "registered at this first launch";

    autocomplete->trigger();
    EXPECT_FALSE(Preferences::isAutocompleteEnabled());
    EXPECT_FALSE(autocomplete->isChecked());
    autocomplete->trigger();
    EXPECT_TRUE(Preferences::isAutocompleteEnabled());
    EXPECT_TRUE(autocomplete->isChecked());

    launchAtLogin->trigger();
    EXPECT_FALSE(launchAtLogin->isChecked());
    EXPECT_EQ(delegate.makeStatusMenu()->item("Launch at Login")->isChecked(), false);
    launchAtLogin->trigger();
    EXPECT_TRUE(launchAtLogin->isChecked());

    int requests = 0;
    auto sub = DependencyInjector::resolve<EventPublisher>().windowKeyRequest.sink([&] { ++requests; });
    menu->item("Open Quillo")->trigger();
    EXPECT_EQ(requests, 1);
}

TEST_F(Startup, theBugReportLineIsAlwaysThereWithItsDefaultAddress) {
    auto& delegate = launch();
    EXPECT_TRUE(delegate.statusItem->menu()->item("Report bugs to support@quillo.dev"));
}

TEST_F(Startup, theLoginItemIsRegisteredOnceAndTheFlagSetOnlyOnSuccess) {
    launch();
    LoginItem item = environment().loginItem();
    ASSERT_EQ(item.status(), LoginItem::Status::enabled);
    std::ifstream entry(item.entryPath());
    std::string text((std::istreambuf_iterator<char>(entry)), {});
    EXPECT_NE(text.find("--launched-at-login"), std::string::npos);
    EXPECT_TRUE(Preferences::didAutoEnableLaunchAtLoginOnce());

    item.unregisterItem();
    launch();
    EXPECT_EQ(item.status(), LoginItem::Status::notRegistered) << "the user turned it off; not again";

    Preferences::setDidAutoEnableLaunchAtLoginOnce(false);
    std::filesystem::remove_all(autostartFolder());
    std::ofstream(autostartFolder()) << "not a folder";
    platform::LogCapture logs;
    launch();
    EXPECT_FALSE(Preferences::didAutoEnableLaunchAtLoginOnce());
    EXPECT_TRUE(logs.records().size() > 0);
    bool logged = false;
    for (auto& message : logs.messages())
        logged = logged || message.rfind("SMAppService failed to register app for launch at login. error=", 0) == 0;
    EXPECT_TRUE(logged);
    std::filesystem::remove(autostartFolder());
}

TEST_F(Startup, anEnabledLoginItemIsLeftAloneAndTheFlagStaysFalse) {
    environment().loginItem().registerItem();
    launch();
    EXPECT_FALSE(Preferences::didAutoEnableLaunchAtLoginOnce());
}

// An entry an older release wrote (no TryExec, the program's path then) is
// written anew at start, once or not.
TEST_F(Startup, aLoginItemAnOlderReleaseWroteIsRewrittenAtStart) {
    LoginItem item = environment().loginItem();
    for (bool onceBefore : {false, true}) {
        Preferences::setDidAutoEnableLaunchAtLoginOnce(onceBefore);
        std::filesystem::create_directories(autostartFolder());
        std::ofstream(item.entryPath()) << "[Desktop Entry]\nType=Application\nName=Quillo\n"
                                           "Exec=/opt/quillo/quillo --launched-at-login\n";
        launch();
        std::ifstream entry(item.entryPath());
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(entry)), {}), item.entryText()) << onceBefore;
    }
}

TEST_F(Startup, theHomeWindowShowsOnlyWhenNoneOfItsThreeConditionsHolds) {
    struct Case {
        bool atLogin, welcomeDone, justRelaunched;
    };
    for (auto c : {Case{false, false, false}, Case{true, false, false}, Case{false, true, false},
                   Case{false, false, true}}) {
        SetUp();
        Preferences::setDidCompleteWelcomeOnboardingStep(c.welcomeDone);
        Preferences::setDidAutoUpdaterJustRelaunch(c.justRelaunched);
        platform::LogCapture logs;
        launch(c.atLogin ? QStringList{"quillo", "--launched-at-login"} : QStringList{"quillo"});
        bool expected = !c.atLogin && !c.welcomeDone && !c.justRelaunched;
        EXPECT_EQ(homeShows(), expected) << c.atLogin << c.welcomeDone << c.justRelaunched;
        EXPECT_EQ(delegate_->wasLaunchedAtLogin(), c.atLogin);
        std::string line = std::string("applicationDidFinishLaunching did not show Home view. wasLaunchedAtLogin=") +
                           (c.atLogin ? "true" : "false") + " didCompleteWelcomeOnboardingStep=" + (c.welcomeDone ? "true" : "false") +
                           " didAutoUpdaterJustRelaunch=" + (c.justRelaunched ? "true" : "false");
        EXPECT_EQ(logs.contains(line), !expected) << line;
        TearDown();
    }
}

TEST_F(Startup, theRelaunchFlagIsClearedThreeSecondsIntoTheLaunch) {
    Preferences::setDidAutoUpdaterJustRelaunch(true);
    launch();
    EXPECT_FALSE(homeShows());
    time.advance(platform::seconds(2.9));
    EXPECT_TRUE(Preferences::didAutoUpdaterJustRelaunch());
    time.advance(platform::seconds(0.1));
    EXPECT_FALSE(Preferences::didAutoUpdaterJustRelaunch());
}

TEST_F(Startup, serviceRegisteredFollowsOnlyASuccessfulRegistration) {
    for (bool succeeds : {false, true}) {
        registrationSucceeds = succeeds;
        delegate_ = std::make_shared<AppDelegate>(environment());
        int sent = 0;
        platform::AnyCancellable sub;
        // Subscribed right after the services exist, before the task runs.
        DependencyInjector::registerServices();
        sub = DependencyInjector::resolve<EventPublisher>().serviceRegistered.sink([&] { ++sent; });
        delegate_->registerBackgroundService();
        time.settle();
        EXPECT_EQ(sent, succeeds ? 1 : 0);
    }
}

TEST_F(Startup, activationReopeningAndTheLastWindow) {
    auto& delegate = launch({"quillo", "--launched-at-login"});
    auto& bus = DependencyInjector::resolve<EventPublisher>();
    std::vector<std::string> events;
    platform::CancellableSet subs;
    bus.appDidBecomeActive.sink([&] { events.push_back("active"); }).store(subs);
    bus.appDidResignActive.sink([&] { events.push_back("resigned"); }).store(subs);
    bus.appDidHide.sink([&] { events.push_back("hidden"); }).store(subs);

    platform::PrintCapture printed;
    delegate.applicationDidBecomeActive();
    EXPECT_FALSE(homeShows()) << "accessory: the chat window came up, not the Home window";
    delegate.applicationDidResignActive();
    delegate.applicationDidHide();
    EXPECT_EQ(events, (std::vector<std::string>{"active", "resigned", "hidden"}));

    EXPECT_FALSE(delegate.applicationShouldHandleReopen(false));
    EXPECT_TRUE(homeShows());
    EXPECT_EQ(platform::ui::Application::shared().activationPolicy(), platform::ui::ActivationPolicy::regular);
    EXPECT_FALSE(delegate.applicationShouldTerminateAfterLastWindowClosed());
    EXPECT_EQ(printed.lines(), (std::vector<std::string>{"applicationDidBecomeActive", "applicationDidResignActive",
                                                         "applicationDidHide", "applicationShouldHandleReopen",
                                                         "applicationShouldTerminateAfterLastWindowClosed"}));
}

TEST_F(Startup, theEditorTrackerSeesTheEditorResignWhenQuilloComesForward) {
    launch({"quillo", "--launched-at-login"});
    auto& application = platform::ui::Application::shared();
    application.setDelegate(delegate_);
    application.finishLaunching("com.tollwick.vrex");
    application.setActive(false);
    time.settle();

    auto& workspace = platform::workspace::Workspace::shared();
    auto editor = workspace.launch(std::string(Config::Constants::xcodeBundleIdentifier));
    workspace.activate(editor);
    time.settle();
    auto& tracker = DependencyInjector::resolve<RunningXcodeApp>();
    ASSERT_TRUE(tracker.isActive());
    int resigned = 0;
    auto sub = DependencyInjector::resolve<EventPublisher>().xcodeDidBecomeInactive.sink([&] { ++resigned; });

    application.setActive(true);
    time.settle();
    EXPECT_FALSE(tracker.isActive());
    EXPECT_GE(resigned, 1);
    EXPECT_EQ(workspace.frontmostApplication(), application.runningApplication());
    application.setActive(false);
    workspace.terminate(editor);
    time.settle();
}

TEST_F(Startup, theHomeWindowIsBuiltOnceWhileOpenAndAfreshAfterClosing) {
    launch();
    QWidget* first = home().window;
    ASSERT_TRUE(first);
    auto firstModel = first->findChild<HomeView*>()->viewModel();
    home().show();
    EXPECT_EQ(home().window, first);
    EXPECT_FALSE(firstModel->isSubscribedToHotkey()) << "only once its page appears";

    first->close();
    EXPECT_FALSE(home().window);
    EXPECT_EQ(platform::ui::Application::shared().activationPolicy(), platform::ui::ActivationPolicy::accessory);
    home().show();
    ASSERT_TRUE(home().window);
    EXPECT_NE(home().window->findChild<HomeView*>()->viewModel(), firstModel);
}

TEST_F(Startup, onAScreenShorterThanTheHomeWindowItsTopStaysOnTheScreen) {
    launch();
    ASSERT_TRUE(home().window);
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_LT(available.height(), home().windowSize.height()) << "the offscreen screen is the short one";
    const QRect frame = home().window->frameGeometry();
    EXPECT_EQ(frame.top(), available.top());
    // Centred across, give or take the frame the window is placed by.
    EXPECT_NEAR(frame.left() - available.left(), available.right() - frame.right(), 4);
}

TEST_F(Startup, homeWindowInBothAppearances) {
    launch();
    for (auto appearance : {Appearance::light, Appearance::dark}) {
        testing_support::ScopedAppearance scoped(appearance);
        ASSERT_TRUE(home().window);
        // 500 x 1000, or as high as the screen allows, frame included.
        EXPECT_EQ(home().window->width(), 500);
        EXPECT_EQ(home().window->frameGeometry().height(),
                  std::min(1000 + home().window->frameGeometry().height() - home().window->height(),
                           home().window->screen()->availableGeometry().height()));
        testing_support::expectPicture(*home().window);
    }
}

}  // namespace
}  // namespace quillo

namespace quillo {
namespace {

// Offscreen, no tray host runs: once the host has had its time, the log says
// so once and Home offers the tray menu behind its menu button.
TEST_F(Startup, withoutATrayHostHomeOffersTheTrayMenu) {
    platform::LogCapture logs;
    auto& delegate = launch();
    ASSERT_TRUE(homeShows());
    EXPECT_FALSE(home().window->findChild<QToolButton*>("menuButton")) << "the host still has time";
    time.advance(AppDelegate::trayHostWait);
    QApplication::processEvents();
    auto* button = home().window->findChild<QToolButton*>("menuButton");
    ASSERT_TRUE(button);
    ASSERT_EQ(button->menu(), delegate.statusItem->qmenu());
    QStringList titles;
    for (auto* action : button->menu()->actions()) titles << action->text();
    EXPECT_TRUE(titles.contains("Quit")) << titles.join(", ").toStdString();
    EXPECT_TRUE(titles.contains("Settings")) << titles.join(", ").toStdString();
    EXPECT_TRUE(titles.contains("Check for Updates...")) << titles.join(", ").toStdString();
    const auto said = std::ranges::count_if(logs.messages(), [](const std::string& m) { return m.starts_with("No tray host"); });
    EXPECT_EQ(said, 1);
    testing_support::expectPicture(*home().window, {testing_support::claim(*button, home().window)}, "menuButton");

    // Built again after a close, Home keeps it.
    home().window->close();
    time.settle();
    home().show();
    EXPECT_TRUE(home().window->findChild<QToolButton*>("menuButton"));
}

// A status-notifier host that starts after Quillo shows the icon: the menu
// leaves Home, and stays away when Home is built again.
TEST_F(Startup, aTrayHostThatComesLaterTakesTheMenuBackFromHome) {
    auto& delegate = launch();
    ASSERT_TRUE(homeShows());
    time.advance(AppDelegate::trayHostWait);
    QApplication::processEvents();
    ASSERT_TRUE(home().window->findChild<QToolButton*>("menuButton"));

    delegate.statusItem->docked().send();
    EXPECT_FALSE(home().window->findChild<QToolButton*>("menuButton"));
    home().window->close();
    time.settle();
    home().show();
    EXPECT_FALSE(home().window->findChild<QToolButton*>("menuButton"));
}

}  // namespace
}  // namespace quillo
