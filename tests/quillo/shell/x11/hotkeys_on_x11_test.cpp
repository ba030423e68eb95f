#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <X11/keysym.h>

#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QWindow>

#include <cstdlib>
#include <memory>
#include <optional>

#include "platform/core/manual_time.hpp"
#include "platform/core/x11_display.hpp"
#include "platform/hotkeys/desktop_backend.hpp"
#include "platform/hotkeys/hot_keys.hpp"
#include "quillo/shell/hotkey_manager.hpp"
#include "tests/quillo/shell/hotkey_events.hpp"
#include "tests/support/xvfb.hpp"

namespace quillo {
namespace {

using testing_support::XvfbServer;
using Events = std::vector<std::string>;

// Another program's window that has the keyboard focus and records the keys
// it receives (its own X connection, like any other client).
class OtherWindow {
public:
    OtherWindow() {
        connection_ = platform::connectToDisplay();
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        window_ = xcb_generate_id(connection_);
        uint32_t events = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE;
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 200, 200, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &events);
        xcb_map_window(connection_, window_);
        xcb_flush(connection_);
        symbols_ = xcb_key_symbols_alloc(connection_);
    }
    ~OtherWindow() {
        xcb_key_symbols_free(symbols_);
        xcb_disconnect(connection_);
    }

    bool isViewable() {
        auto* reply =
            xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window_), nullptr);
        bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(reply);
        return viewable;
    }

    void takeFocus() {
        xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

    struct Press {
        xcb_keysym_t keysym;
        uint16_t state;
    };
    // The key presses received so far.
    const std::vector<Press>& presses() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            if ((event->response_type & 0x7f) == XCB_KEY_PRESS) {
                auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
                presses_.push_back({xcb_key_symbols_get_keysym(symbols_, press->detail, 0), press->state});
            }
            std::free(event);
        }
        return presses_;
    }
    bool received(xcb_keysym_t keysym) {
        for (const auto& p : presses()) {
            if (p.keysym == keysym) return true;
        }
        return false;
    }

private:
    xcb_connection_t* connection_;
    xcb_window_t window_;
    xcb_key_symbols_t* symbols_;
    std::vector<Press> presses_;
};

// NumLock is Mod2 in the server's default key map.
bool numLockIsOn() {
    xcb_connection_t* connection = platform::connectToDisplay();
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    auto* reply = xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root), nullptr);
    bool on = reply && (reply->mask & XCB_MOD_MASK_2);
    std::free(reply);
    xcb_disconnect(connection);
    return on;
}

bool xdotool(std::vector<std::string> arguments) { return testing_support::runProgram("xdotool", arguments); }

class HotkeysOnX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing_support::findProgram("xdotool")) GTEST_SKIP() << "xdotool is not installed";
        if (!XvfbServer::shared()) GTEST_SKIP() << "Xvfb is not installed or did not start";
    }

    void start() {
        platform::hotkeys::KeyBackend::setCurrent(platform::hotkeys::makeDesktopKeyBackend());
        manager = HotkeyManager::create();
    }

    void TearDown() override {
        manager.reset();
        platform::hotkeys::KeyBackend::setCurrent(nullptr);
    }

    bool waitFor(const std::function<bool()>& condition) {
        return time.runUntil([&] {
            if (QCoreApplication::instance()) QCoreApplication::processEvents();
            return condition();
        });
    }
    bool focus(OtherWindow& window) {
        if (!waitFor([&] { return window.isViewable(); })) return false;
        window.takeFocus();
        return true;
    }
    bool waitForEvents(size_t count) {
        return waitFor([&] { return recorder.events().size() >= count; });
    }

    platform::ManualTime time;
    HotkeyEventRecorder recorder;
    std::shared_ptr<HotkeyManager> manager;
};

TEST_F(HotkeysOnX11Test, SuperGSendsItsFourEventsInOrder) {
    start();
    ASSERT_TRUE(xdotool({"key", "super+g"}));
    ASSERT_TRUE(waitForEvents(4));
    EXPECT_EQ(recorder.take(),
              (Events{"weaponWheelHotkeyDown", "chatWindowHotkeyDown", "weaponWheelHotkeyUp", "chatWindowHotkeyUp"}));
}

// Xvfb's test keyboard never auto-repeats, so the key is pressed again
// while it is down, which is what a repeating keyboard sends.
TEST_F(HotkeysOnX11Test, HeldSuperGGivesOnePressAndOneRelease) {
    start();
    ASSERT_TRUE(xdotool({"keydown", "super+g"}));
    ASSERT_TRUE(xdotool({"keydown", "g"}));
    ASSERT_TRUE(xdotool({"keydown", "g"}));
    ASSERT_TRUE(waitForEvents(2));
    ASSERT_TRUE(xdotool({"keyup", "g", "super"}));
    ASSERT_TRUE(waitForEvents(4));
    EXPECT_EQ(recorder.take(),
              (Events{"weaponWheelHotkeyDown", "chatWindowHotkeyDown", "weaponWheelHotkeyUp", "chatWindowHotkeyUp"}));
}

// How long the key was held is the X server's measure: a reader that gets
// to the release late (the process stopped meanwhile) does not lengthen it.
TEST_F(HotkeysOnX11Test, TheHoldOfSuperGIsTheServersNotWhenItsEventsWereRead) {
    start();
    std::optional<platform::TimePoint> pressed, released;
    platform::CancellableSet times;
    auto& bus = DependencyInjector::resolve<EventPublisher>();
    bus.chatWindowHotkeyDown.sink([&](platform::TimePoint at) { pressed = at; }).store(times);
    bus.chatWindowHotkeyUp.sink([&](platform::TimePoint at) { released = at; }).store(times);
    ASSERT_TRUE(xdotool({"keydown", "super+g"}));
    ASSERT_TRUE(waitFor([&] { return pressed.has_value(); }));
    time.clock().setNow(time.now() + std::chrono::hours(1));
    ASSERT_TRUE(xdotool({"keyup", "g", "super"}));
    ASSERT_TRUE(waitFor([&] { return released.has_value(); }));
    EXPECT_LT(*released - *pressed, std::chrono::hours(1));
    EXPECT_GE(*released, *pressed);
}

TEST_F(HotkeysOnX11Test, TabReachesAnotherWindowWhilePausedAndIsTakenWhileArmed) {
    start();
    OtherWindow other;
    ASSERT_TRUE(focus(other));

    ASSERT_TRUE(xdotool({"key", "Tab"}));
    ASSERT_TRUE(waitFor([&] { return other.received(XK_Tab); }));

    manager->tabHotkey().setPaused(false);
    size_t before = other.presses().size();
    // The x after the Tab shows when the Tab has gone wherever it went.
    ASSERT_TRUE(xdotool({"key", "Tab", "x"}));
    ASSERT_TRUE(waitFor([&] { return other.received(XK_x); }));
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(recorder.take(), Events{"tabHotkeyDown"});
    ASSERT_EQ(other.presses().size(), before + 1);
    EXPECT_EQ(other.presses().back().keysym, xcb_keysym_t(XK_x));

    manager->tabHotkey().setPaused(true);
    ASSERT_TRUE(xdotool({"key", "Tab", "y"}));
    ASSERT_TRUE(waitFor([&] { return other.received(XK_y); }));
    EXPECT_EQ(other.presses()[other.presses().size() - 2].keysym, xcb_keysym_t(XK_Tab));
    EXPECT_TRUE(recorder.take().empty());
}

TEST_F(HotkeysOnX11Test, CtrlZInAnotherWindowIsReportedAndStillDelivered) {
    start();
    OtherWindow other;
    ASSERT_TRUE(focus(other));

    ASSERT_TRUE(xdotool({"key", "ctrl+z"}));
    ASSERT_TRUE(waitFor([&] { return other.received(XK_z); }));
    EXPECT_TRUE(other.presses().back().state & XCB_MOD_MASK_CONTROL);
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(recorder.take(), Events{"undoHotkeyPressed"});
}

TEST_F(HotkeysOnX11Test, AHotKeyHeldByAnotherProgramIsReportedNotFatal) {
    auto other = platform::hotkeys::makeDesktopKeyBackend();
    platform::hotkeys::KeyBackend::setCurrent(other);
    platform::hotkeys::HotKey holder(platform::hotkeys::key::g, platform::hotkeys::modifier::command);
    ASSERT_TRUE(holder.isRegistered());

    // A second program (a second connection) cannot have it.
    platform::hotkeys::KeyBackend::setCurrent(platform::hotkeys::makeDesktopKeyBackend());
    platform::hotkeys::HotKey second(platform::hotkeys::key::g, platform::hotkeys::modifier::command);
    EXPECT_FALSE(second.isRegistered());
    platform::hotkeys::HotKey free(platform::hotkeys::key::g,
                                   platform::hotkeys::modifier::command | platform::hotkeys::modifier::shift);
    EXPECT_TRUE(free.isRegistered());
}

// The test's Qt application on the X server, made once.
void startXcbApplication() {
    qputenv("QT_QPA_PLATFORM", "xcb");
    static int argc = 1;
    static char name[] = "hotkeys_on_x11_test";
    static char* argv[] = {name, nullptr};
    static auto* app = new QGuiApplication(argc, argv);
    (void)app;
}

// A window of ours that records the key presses it gets.
class OwnWindow : public QWindow {
public:
    std::vector<int> pressed;

protected:
    void keyPressEvent(QKeyEvent* event) override { pressed.push_back(event->key()); }
};

// Our own window has the keyboard; NumLock is on.
TEST_F(HotkeysOnX11Test, ReturnWithNumLockOnCountsAsReturnWithoutModifiers) {
    startXcbApplication();
    start();
    QWindow window;
    window.resize(200, 200);
    window.show();
    ASSERT_TRUE(waitFor([&] { return window.isExposed(); }));
    window.requestActivate();
    ASSERT_TRUE(waitFor([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }));

    ASSERT_FALSE(numLockIsOn());
    ASSERT_TRUE(xdotool({"key", "Num_Lock"}));
    struct NumLockOff {
        ~NumLockOff() { xdotool({"key", "Num_Lock"}); }
    } restore;
    ASSERT_TRUE(numLockIsOn());
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(recorder.take(), Events{"sendMessageHotkeyPressed"});

    // The lock does not hide a global hot key either.
    ASSERT_TRUE(xdotool({"key", "super+g"}));
    ASSERT_TRUE(waitForEvents(4));
    EXPECT_EQ(recorder.take(),
              (Events{"weaponWheelHotkeyDown", "chatWindowHotkeyDown", "weaponWheelHotkeyUp", "chatWindowHotkeyUp"}));
}

// Holds every key press our windows get from the X server, as Qt's
// accessibility bridge does while any program listens on the accessibility
// bus: it asks the bus about the key and posts the press again once the bus
// answers, behind whatever the main thread has queued by then. Installed
// after the key backend's filter, it sees the presses first, as the bridge
// does once a listener comes.
class BridgeHoldingKeys : public QObject {
public:
    BridgeHoldingKeys() { QCoreApplication::instance()->installEventFilter(this); }
    ~BridgeHoldingKeys() override {
        QCoreApplication::instance()->removeEventFilter(this);
        for (auto& held : held_) delete held.second;
    }
    size_t held() const { return held_.size(); }
    // The bus answers that no listener took them.
    void answer() {
        for (auto& [target, press] : held_) QCoreApplication::postEvent(target, press);
        held_.clear();
    }

protected:
    bool eventFilter(QObject* target, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || !event->spontaneous()) return false;
        auto* press = static_cast<QKeyEvent*>(event);
        held_.emplace_back(target, new QKeyEvent(press->type(), press->key(), press->modifiers(), press->text(),
                                                 press->isAutoRepeat(), press->count()));
        return true;
    }

private:
    std::vector<std::pair<QObject*, QKeyEvent*>> held_;
};

// Ctrl+Return stops an answer as the key is read, not once the bus has
// answered for it; each key reaches the monitors once, and a key they leave
// reaches the window once the bus lets it go.
TEST_F(HotkeysOnX11Test, KeysOfOurWindowsAreNotHeldBehindTheAccessibilityBus) {
    startXcbApplication();
    start();
    OwnWindow window;
    window.resize(200, 200);
    window.show();
    ASSERT_TRUE(waitFor([&] { return window.isExposed(); }));
    window.requestActivate();
    ASSERT_TRUE(waitFor([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }));
    BridgeHoldingKeys bridge;

    ASSERT_TRUE(xdotool({"key", "ctrl+Return", "Escape"}));
    ASSERT_TRUE(waitForEvents(2)) << bridge.held() << " presses held";
    EXPECT_EQ(recorder.take(), (Events{"cmdEnterHotkeyPressed", "escHotkeyPressed"}));
    EXPECT_TRUE(window.pressed.empty());

    bridge.answer();
    const auto count = [&](int key) { return std::count(window.pressed.begin(), window.pressed.end(), key); };
    ASSERT_TRUE(waitFor([&] { return count(Qt::Key_Escape) > 0; }));
    ASSERT_TRUE(xdotool({"key", "ctrl+n"}));
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(recorder.take(), Events{"nHotkeyPressed"}) << "a key the bus let go is not taken again";
    EXPECT_EQ(count(Qt::Key_Escape), 1);
    EXPECT_EQ(count(Qt::Key_Return), 0);
}

class StopXvfbAtEnd : public ::testing::Environment {
public:
    void TearDown() override {
        delete QCoreApplication::instance();
        XvfbServer::stopShared();
    }
};
const auto* stopAtEnd = ::testing::AddGlobalTestEnvironment(new StopXvfbAtEnd);

}  // namespace
}  // namespace quillo
