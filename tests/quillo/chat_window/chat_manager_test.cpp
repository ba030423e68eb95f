#include "quillo/chat_window/chat_manager.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include "platform/core/main_queue.hpp"
#include "platform/hotkeys/fake_backend.hpp"
#include "platform/ui/application.hpp"
#include "platform/workspace/workspace.hpp"
#include "quillo/chat_window/message_composer_view.hpp"
#include "quillo/chat_window/chat_view_model.hpp"
#include "quillo/shell/hotkey_manager.hpp"
#include "shared/preferences.hpp"
#include "tests/quillo/chat_window/chat_window_fixture.hpp"

namespace quillo {
namespace {

class ChatManagerTest : public ChatWindowTest {
protected:
    void pressAndRelease(platform::Duration held) {
        eventPublisher->chatWindowHotkeyDown.send(time.now());
        time.advance(held);
        eventPublisher->chatWindowHotkeyUp.send(time.now());
        time.settle();
    }
};

TEST_F(ChatManagerTest, theHotKeyTogglesOnlyWhenReleasedWithinThreeTenthsOfASecond) {
    ChatManager manager(std::make_shared<AppConfig>());
    time.settle();
    ASSERT_NE(manager.window(), nullptr) << "threads were loaded: the window is built at once";
    EXPECT_FALSE(manager.isWindowVisible());

    pressAndRelease(std::chrono::milliseconds(300));
    EXPECT_TRUE(printed.contains("ChatManager hotkeyUp not fast enough"));
    EXPECT_FALSE(manager.isWindowVisible());

    pressAndRelease(std::chrono::milliseconds(299));
    EXPECT_TRUE(manager.isWindowVisible());

    printed.clear();
    eventPublisher->chatWindowHotkeyUp.send(time.now());
    EXPECT_TRUE(printed.contains("ChatManager hotkeyUp not fast enough")) << "a release without a press";
    EXPECT_TRUE(manager.isWindowVisible());

    ASSERT_TRUE(QTest::qWaitForWindowExposed(manager.window()));
    platform::ui::Application::shared().setActive(true);
    pressAndRelease(std::chrono::milliseconds(100));
    EXPECT_FALSE(manager.isWindowVisible()) << "active and shown: the toggle hides";
    platform::ui::Application::shared().setActive(false);
}

// The hold is timed by when the key went down and up, not by when the main
// thread got to each: one held for a second in between (building the window
// over a long history) neither makes a quick press slow nor a slow one quick.
TEST_F(ChatManagerTest, theHoldIsTimedByTheKeysOwnTimesHoweverLateTheMainThreadHandlesThem) {
    using platform::hotkeys::FakeKeyBackend;
    auto keys = FakeKeyBackend::install();
    struct Restore {
        ~Restore() { platform::hotkeys::KeyBackend::setCurrent(nullptr); }
    } restore;
    auto hotkeys = HotkeyManager::create();
    ChatManager manager(std::make_shared<AppConfig>());
    time.settle();
    ASSERT_NE(manager.window(), nullptr);
    const platform::hotkeys::KeyEvent superG{platform::hotkeys::key::g, platform::hotkeys::modifier::command};

    struct Case {
        platform::Duration held;
        bool pressHandledLate;  // else the press is handled at once, the release a second late
        bool toggles;
    } cases[] = {
        {std::chrono::milliseconds(100), false, true},
        {std::chrono::milliseconds(500), true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.held / std::chrono::milliseconds(1)) + " ms");
        const platform::TimePoint pressed = time.now();
        if (!c.pressHandledLate) keys->press(superG, FakeKeyBackend::Target::otherApplication, pressed);
        time.advance(std::chrono::seconds(1));
        if (c.pressHandledLate) keys->press(superG, FakeKeyBackend::Target::otherApplication, pressed);
        keys->release(superG, pressed + c.held);
        time.settle();
        EXPECT_EQ(manager.isWindowVisible(), c.toggles);
        manager.hide();
    }
}

TEST_F(ChatManagerTest, aWindowShownAtStartButNeverPutOnTheDisplayIsShownByTheFirstToggle) {
    Preferences::setDidCompleteWelcomeOnboardingStep(true);
    struct Reset {
        ~Reset() { Preferences::setDidCompleteWelcomeOnboardingStep(false); }
    } reset;
    ChatManager manager(std::make_shared<AppConfig>());
    time.settle();
    auto* window = manager.window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(manager.isWindowVisible()) << "a later start shows the window at once";

    // The display never maps it, while Qt still calls it visible.
    window->hide();
    window->setAttribute(Qt::WA_DontShowOnScreen);
    window->show();
    ASSERT_TRUE(window->isVisible());
    EXPECT_FALSE(manager.isWindowOnScreen());

    platform::ui::Application::shared().setActive(true);
    printed.clear();
    manager.toggleApp();
    EXPECT_TRUE(printed.contains("ChatManager toggleApp window isVisible=false - showing app"));
    EXPECT_TRUE(manager.isWindowVisible()) << "the first toggle must not hide it";

    // Once on the display, the next toggle hides it.
    window->hide();
    window->setAttribute(Qt::WA_DontShowOnScreen, false);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_TRUE(manager.isWindowOnScreen());
    manager.toggleApp();
    EXPECT_FALSE(manager.isWindowVisible());
    platform::ui::Application::shared().setActive(false);
}

TEST_F(ChatManagerTest, theFrameIsSavedOnMoveAndUsedAtTheNextStart) {
    QRect moved;
    {
        ChatManager manager(std::make_shared<AppConfig>());
        time.settle();
        auto* window = manager.window();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->size(), QSize(415, 700));
        manager.showApp(false);
        time.settle();
        moved = QRect(40, 60, 500, 500);
        window->setGeometry(moved);
        time.advance(ChatManager::frameSaveDelay);
        EXPECT_EQ(platform::UserDefaults::standard().stringForKey("windowFrame"), "{{40, 60}, {500, 500}}");
    }
    ChatManager again(std::make_shared<AppConfig>());
    time.settle();
    EXPECT_EQ(again.window()->geometry(), moved);
}

std::string fileText(const std::filesystem::path& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// A drag moves the window at every pointer step; the defaults file is
// written once, when the frame keeps still, and a pending frame is written
// when the manager goes.
TEST_F(ChatManagerTest, aDragWritesTheFrameOnceItKeepsStill) {
    auto& defaults = platform::UserDefaults::standard();
    {
        ChatManager manager(std::make_shared<AppConfig>());
        time.settle();
        auto* window = manager.window();
        manager.showApp(false);
        window->setGeometry(100, 100, 415, 700);
        time.advance(ChatManager::frameSaveDelay);
        ASSERT_EQ(defaults.stringForKey("windowFrame"), "{{100, 100}, {415, 700}}");

        for (int step = 1; step <= 40; ++step) {
            window->move(100 + step, 100 + step);
            time.advance(std::chrono::milliseconds(16));
            ASSERT_EQ(defaults.stringForKey("windowFrame"), "{{100, 100}, {415, 700}}") << "written at step " << step;
        }
        defaults.flush();
        EXPECT_EQ(fileText(defaults.filePath()).find("{{101, 101}"), std::string::npos);
        // The last move was 16 ms ago.
        time.advance(ChatManager::frameSaveDelay - std::chrono::milliseconds(16 + 1));
        EXPECT_EQ(defaults.stringForKey("windowFrame"), "{{100, 100}, {415, 700}}");
        time.advance(std::chrono::milliseconds(1));
        EXPECT_EQ(defaults.stringForKey("windowFrame"), "{{140, 140}, {415, 700}}");
        defaults.flush();
        const std::string written = fileText(defaults.filePath());
        EXPECT_NE(written.find("{{140, 140}, {415, 700}}"), std::string::npos);
        EXPECT_EQ(written.find("{{139, 139}"), std::string::npos);

        window->resize(430, 650);
        time.settle();
    }
    time.settle();  // written off the main thread
    EXPECT_EQ(defaults.stringForKey("windowFrame"), "{{140, 140}, {430, 650}}") << "lost when the manager went";
}

// Another program holds the defaults file's lock (or the disk is slow to
// flush it): a moved window's frame is written without the main thread
// waiting for it, once the lock is gone.
TEST_F(ChatManagerTest, aLockedDefaultsFileNeverHoldsTheWindow) {
    auto& defaults = platform::UserDefaults::standard();
    ChatManager manager(std::make_shared<AppConfig>());
    time.settle();
    manager.showApp(false);
    time.settle();

    const int lock = ::open((defaults.filePath().string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    // Let go once the main thread is through, or after a bound if it waits.
    std::mutex mutex;
    std::condition_variable through;
    bool mainThrough = false, gaveUp = false;
    std::thread holder([&] {
        std::unique_lock hold(mutex);
        gaveUp = !through.wait_for(hold, std::chrono::seconds(5), [&] { return mainThrough; });
        ::close(lock);
    });
    manager.window()->setGeometry(60, 80, 415, 700);
    // The save, run on the main queue as the program runs it, without
    // waiting for the workers.
    QCoreApplication::processEvents();
    time.clock().setNow(time.now() + ChatManager::frameSaveDelay);
    platform::MainQueue::runReady();
    {
        std::lock_guard hold(mutex);
        mainThrough = true;
    }
    through.notify_one();
    holder.join();
    EXPECT_FALSE(gaveUp) << "the main thread waited for the defaults file's lock";
    time.settle();
    EXPECT_EQ(defaults.stringForKey("windowFrame"), "{{60, 80}, {415, 700}}");
}

TEST_F(ChatManagerTest, requestsShowAndHideTheWindowAndLosingFocusDropsTheComposerFocus) {
    ChatManager manager(std::make_shared<AppConfig>());
    time.settle();
    eventPublisher->windowKeyRequest.send();
    EXPECT_TRUE(manager.isWindowVisible());
    eventPublisher->windowHideRequest.send();
    time.settle();
    EXPECT_FALSE(manager.isWindowVisible());
    eventPublisher->screenshotTaken.send(dir.path() / "shot.png");
    time.settle();
    EXPECT_TRUE(manager.isWindowVisible());

    auto& composer = manager.chatViewModel()->composerViewModel();
    composer.isComposerFocused.set(true);
    manager.windowDidResignKey();
    EXPECT_FALSE(composer.isComposerFocused.get());
}

// Restarted with the welcome step done, the window shows by itself once
// the threads are loaded. A chat key pressed while it was not yet in front
// shows it, wherever the start has got to by the key's release: it never
// hides what the user had not seen.
TEST_F(ChatManagerTest, aKeyPressedBeforeTheWindowWasInFrontShowsIt) {
    Preferences::setDidCompleteWelcomeOnboardingStep(true);
    struct Reset {
        ~Reset() {
            Preferences::setDidCompleteWelcomeOnboardingStep(false);
            platform::ui::Application::shared().setActive(false);
        }
    } reset;
    // A fresh store still loading its first threads.
    threadManager = std::make_shared<ThreadManager>();
    DependencyInjector::registerService(threadManager);
    ChatManager manager(std::make_shared<AppConfig>());
    ASSERT_EQ(manager.window(), nullptr);
    eventPublisher->chatWindowHotkeyDown.send(time.now());
    ASSERT_TRUE(time.runUntil([&] { return manager.window() != nullptr; }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(manager.window()));
    platform::ui::Application::shared().setActive(true);
    time.advance(std::chrono::milliseconds(100));
    eventPublisher->chatWindowHotkeyUp.send(time.now());
    time.settle();
    EXPECT_TRUE(manager.isWindowVisible()) << "shown at start while the key was down: the key keeps it shown";

    // Pressed once it is in front, the key hides it.
    pressAndRelease(std::chrono::milliseconds(100));
    EXPECT_FALSE(manager.isWindowVisible());
}

// Before the threads are loaded there is no window: requests are ignored,
// a toggle (a command at start-up) shows the window once it is built.
TEST_F(ChatManagerTest, beforeTheThreadsAreLoadedRequestsAreIgnoredAndAToggleWaitsForTheWindow) {
    for (bool toggled : {false, true}) {
        // A fresh store still loading its first threads.
        threadManager = std::make_shared<ThreadManager>();
        DependencyInjector::registerService(threadManager);
        ChatManager manager(std::make_shared<AppConfig>());
        ASSERT_EQ(manager.window(), nullptr);
        eventPublisher->windowKeyRequest.send();
        eventPublisher->windowHideRequest.send();
        if (toggled) {
            eventPublisher->chatWindowHotkeyDown.send(time.now());
            eventPublisher->chatWindowHotkeyUp.send(time.now());
        }
        EXPECT_EQ(manager.window(), nullptr);
        ASSERT_TRUE(time.runUntil([&] { return manager.window() != nullptr; }));
        EXPECT_TRUE(printed.contains("ChatManager threadManager.initialThreadsLoaded sink = true"));
        // The welcome step is not done: only the toggle shows it.
        EXPECT_EQ(manager.isWindowVisible(), toggled) << (toggled ? "toggled" : "requests only");
    }
}

void sendMouse(QWidget* target, QEvent::Type type, QPoint global) {
    QMouseEvent event(type, target->mapFromGlobal(global), global, Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

TEST_F(ChatManagerTest, withoutAWindowManagerTheBackgroundMovesAndTheEdgesResize) {
    ChatManager manager(std::make_shared<AppConfig>());
    time.settle();
    auto* window = manager.window();
    manager.showApp(false);
    window->setGeometry(100, 100, 415, 700);
    QPoint start = window->geometry().topLeft();

    // The offscreen platform answers no system move: the window follows.
    QPoint grab = start + QPoint(200, 300);
    sendMouse(window, QEvent::MouseButtonPress, grab);
    sendMouse(window, QEvent::MouseMove, grab + QPoint(30, 20));
    sendMouse(window, QEvent::MouseButtonRelease, grab + QPoint(30, 20));
    EXPECT_EQ(window->geometry(), QRect(130, 120, 415, 700));
    time.advance(ChatManager::frameSaveDelay);
    EXPECT_EQ(platform::UserDefaults::standard().stringForKey("windowFrame"), "{{130, 120}, {415, 700}}");

    // The bottom edge over the composer resizes.
    QWidget* composer = manager.chatView()->composer();
    QPoint edge = window->geometry().topLeft() + QPoint(200, 698);
    sendMouse(composer, QEvent::MouseButtonPress, edge);
    sendMouse(composer, QEvent::MouseMove, edge + QPoint(0, 50));
    sendMouse(composer, QEvent::MouseButtonRelease, edge + QPoint(0, 50));
    EXPECT_EQ(window->geometry(), QRect(130, 120, 415, 750));
}

// The hot key asks for the focus twice, the second time a moment later for
// window managers that hand it over only once the window is mapped. That
// second request must not take the focus back from the window the user went
// to meanwhile (late, on a loaded desktop).
TEST_F(ChatManagerTest, theHotKeysSecondFocusRequestComesOnlyIfTheFocusHasNotMovedSince) {
    ChatManager manager(std::make_shared<AppConfig>());
    time.settle();
    auto& workspace = platform::workspace::Workspace::shared();
    auto editor = workspace.launch("org.example.editor");
    auto self = workspace.launch("com.tollwick.vrex");
    workspace.activate(editor);
    // The editor's window, where the user types.
    QWidget editorWindow;
    editorWindow.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editorWindow));
    const auto goBackToTheEditor = [&] {
        editorWindow.activateWindow();
        QCoreApplication::processEvents();
        ASSERT_EQ(QGuiApplication::focusWindow(), editorWindow.windowHandle());
    };
    goBackToTheEditor();

    struct Case {
        const char* what;
        bool focusMoved;
    };
    for (const Case& c : {Case{"the window manager gave the chat the focus, then the user went back", true},
                          Case{"the window manager ignored the first request", false}}) {
        SCOPED_TRACE(c.what);
        pressAndRelease(std::chrono::milliseconds(100));
        ASSERT_TRUE(manager.isWindowVisible());
        if (c.focusMoved) {
            workspace.activate(self);
            workspace.activate(editor);
        }
        goBackToTheEditor();
        time.advance(std::chrono::milliseconds(100));
        time.settle();
        QCoreApplication::processEvents();
        if (c.focusMoved) {
            EXPECT_EQ(QGuiApplication::focusWindow(), editorWindow.windowHandle());
        } else {
            EXPECT_EQ(QGuiApplication::focusWindow(), manager.window()->windowHandle());
        }
        manager.hide();
        goBackToTheEditor();
    }
    workspace.terminate(self);
    workspace.terminate(editor);
}

}  // namespace
}  // namespace quillo
