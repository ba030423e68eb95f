#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <atomic>
#include <mutex>

#include "platform/process/process.hpp"
#include "platform/ui/application.hpp"
#include "platform/ui/main_queue_driver.hpp"
#include "platform/ui/panels.hpp"
#include "platform/ui/visual_effect_view.hpp"
#include "platform/defaults/user_defaults.hpp"
#include "quillo/app/app_delegate.hpp"
#include "quillo/shell/dependency_injector.hpp"
#include "quillo/shell/home_manager.hpp"
#include "quillo/shell/screenshot_manager.hpp"
#include "shared/preferences.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/widgets/pictures.hpp"
#include "tests/support/widgets/widget_test.hpp"
#include "tests/support/xvfb.hpp"

namespace quillo {
namespace {

using platform::ui::Appearance;

// The tray host of this program, on the private X server.
struct TrayHost {
    platform::Process process;
    std::mutex mutex;
    std::string output;
    bool contains(const std::string& text) {
        std::lock_guard lock(mutex);
        return output.find(text) != std::string::npos;
    }
};
TrayHost* trayHost = nullptr;
std::shared_ptr<AppDelegate> launchedDelegate;

class OnAnXServer : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != "xcb" || !trayHost) GTEST_SKIP() << "Xvfb is not installed or did not start";
    }
};

// One launch for the program: the application is one per process.
AppDelegate& launched() {
    static std::shared_ptr<AppDelegate> delegate = [] {
        AppDelegate::Environment environment;
        environment.arguments = QStringList{"quillo"};
        environment.loginItem = [] { return platform::launch::LoginItem("com.tollwick.vrex", "/usr/bin/quillo"); };
        environment.registerBackgroundService = [] { return false; };
        environment.shortVersion = "1.2.3";
        auto d = std::make_shared<AppDelegate>(environment);
        platform::ui::Application::shared().setDelegate(d);
        platform::ui::Application::shared().finishLaunching("com.tollwick.vrex");
        launchedDelegate = d;
        return d;
    }();
    return *delegate;
}

TEST_F(OnAnXServer, theTrayIconDocksAndItsMenuOpens) {
    auto& delegate = launched();
    ASSERT_TRUE(delegate.statusItem);
    ASSERT_TRUE(testing_support::spinEventsUntil([&] { return delegate.statusItem->isDocked(); }));
    EXPECT_TRUE(testing_support::spinEventsUntil([] { return trayHost->contains("docked "); }));
    // Qt learns where the host put the icon a moment after it docks; the
    // host's strip stands at the screen's top right.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    ASSERT_TRUE(testing_support::spinEventsUntil(
        [&] { return delegate.statusItem->geometry().center().x() > screen.center().x(); }))
        << "the icon is in the host's strip";
    const QRect icon = delegate.statusItem->geometry();
    EXPECT_GT(icon.width(), 0);

    // A left click on the docked icon opens the menu, as a right click does:
    // the X server's click, as a user's, while the application may still be
    // building its windows.
    QMenu* menu = delegate.statusItem->qmenu();
    ASSERT_TRUE(testing_support::runProgram(
        "xdotool", {"mousemove", std::to_string(icon.center().x()), std::to_string(icon.center().y()), "click", "1"}));
    ASSERT_TRUE(testing_support::spinEventsUntil([&] { return menu->isVisible(); }));
    EXPECT_TRUE(menu->geometry().contains(icon.center())) << "the menu opens at the pointer";
    EXPECT_EQ(menu->actions().at(0)->text(), "Open Quillo\tSuper+G") << "the chat's global key beside it";
    testing_support::spinEventsUntil([] { return false; }, std::chrono::milliseconds(200));  // let it draw
    const QRect item = menu->actionGeometry(menu->actions().at(0));
    testing_support::expectScreenShows(
        *menu, {{"Open Quillo", item.translated(menu->mapToGlobal(QPoint())), QFontInfo(menu->font()).pixelSize()}}, "screen");
    menu->hide();
}

TEST_F(OnAnXServer, homeWindowInBothAppearances) {
    launched();
    auto& home = DependencyInjector::resolve<HomeManager>();
    home.show();
    ASSERT_TRUE(home.window);
    ASSERT_TRUE(testing_support::spinEventsUntil([&] { return home.window->isVisible(); }));
    for (auto appearance : {Appearance::light, Appearance::dark}) {
        testing_support::ScopedAppearance scoped(appearance);
        testing_support::spinEventsUntil([] { return false; }, std::chrono::milliseconds(100));
        testing_support::expectScreenShows(*home.window);
    }
}

TEST_F(OnAnXServer, aRegionIsCapturedFromTheScreenIntoAPng) {
    launched();
    auto& manager = DependencyInjector::resolve<ScreenshotManager>();
    auto file = manager.takeScreenshot(QPoint(1200, 30), QPoint(1160, 0));
    ASSERT_TRUE(file);
    QImage image(QString::fromStdString(file->string()));
    EXPECT_EQ(image.size(), QSize(40, 30));
    EXPECT_EQ(image.pixelColor(39, 29), QColor(0x30, 0x30, 0x30)) << "the tray host's strip";
}

TEST_F(OnAnXServer, aPanelWithoutACompositorIsShapedToWhatItPaints) {
    platform::ui::CustomPanelWindow panel;
    ASSERT_TRUE(panel.usesShapeMask()) << "no compositing manager runs on Xvfb";
    auto* background = new platform::ui::VisualEffectView(platform::ui::VisualEffectView::Material::hudWindow,
                                                          platform::ui::VisualEffectView::BlendingMode::behindWindow,
                                                          platform::ui::VisualEffectView::State::active, &panel);
    background->setCornerRadius(16);
    panel.setShapeSource([] { return platform::ui::roundedRectRegion(QRect(0, 0, 200, 100), 16); });
    panel.resize(200, 100);
    background->resize(200, 100);
    panel.move(100, 100);
    panel.show();
    ASSERT_TRUE(testing_support::spinEventsUntil([&] { return panel.paintedSinceShown(); }));
    QRegion mask = panel.shape();
    EXPECT_FALSE(mask.contains(QPoint(1, 1))) << "the transparent corner neither draws nor takes clicks";
    EXPECT_TRUE(mask.contains(QPoint(100, 50)));
    EXPECT_TRUE(mask.contains(QPoint(198, 50)));
    EXPECT_FALSE(QApplication::focusWidget() == &panel);
}

}  // namespace
}  // namespace quillo

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    testing_support::TempDir home;
    setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    std::filesystem::create_directory(home.path() / "runtime");
    std::filesystem::permissions(home.path() / "runtime", std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (home.path() / "runtime").c_str(), 1);
    quillo::TrayHost host;
    if (testing_support::XvfbServer::shared()) {
        host.process.setExecutable(FAKE_TRAY_HOST);
        host.process.setStandardOutput(platform::Process::Stream::pipe);
        host.process.setStandardOutputHandler([&host](std::string_view chunk) {
            std::lock_guard lock(host.mutex);
            host.output.append(chunk);
        });
        host.process.launch();
        QElapsedTimer timer;
        timer.start();
        while (!host.contains("ready") && timer.elapsed() < 10000) usleep(10000);
        if (host.contains("ready")) quillo::trayHost = &host;
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    } else {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    int status = 0;
    {
        QApplication qt(argc, argv);
        platform::ui::driveMainQueueFromQt();
        status = RUN_ALL_TESTS();
        // The tray icon goes while the application object still exists.
        if (quillo::launchedDelegate) {
            quillo::launchedDelegate->statusItem.reset();
            delete quillo::DependencyInjector::resolve<quillo::HomeManager>().window.data();
        }
    }
    if (host.process.isRunning()) {
        host.process.terminate();
        host.process.waitUntilExit();
    }
    testing_support::XvfbServer::stopShared();
    return status;
}
