#include <gtest/gtest.h>
#include <sys/stat.h>
#include <xcb/xcb.h>

#include <csignal>
#include <fstream>
#include <mutex>

#include "platform/core/bundle.hpp"
#include "platform/core/x11_display.hpp"
#include "platform/process/process.hpp"
#include "shared/service_manager.hpp"
#include "tests/support/polling.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/xvfb.hpp"
#include "tests/quillo/program/quillo_process.hpp"

namespace {

using testing_support::QuilloProcess;

class QuilloProgram : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(home.path() / "runtime");
        chmod((home.path() / "runtime").c_str(), 0700);
    }
    // The service a launch registered and started outlives the application,
    // as it does for users; the test ends it.
    void TearDown() override {
        platform::MainBundle::setIdentifier("com.tollwick.vrex");
        testing_support::ScopedEnv config("XDG_CONFIG_HOME", (home.path() / "config").string());
        testing_support::ScopedEnv runtime("XDG_RUNTIME_DIR", (home.path() / "runtime").string());
        quillo::ServiceManager::setServiceProgram(std::filesystem::path(QUILLO_PROGRAM).parent_path() / "halvane");
        quillo::ServiceManager::unregisterLegacyLaunchAgent();
        // A service whose start was under way when the agent went ends too.
        EXPECT_TRUE(testing_support::stopProcessesStartedFor(home.path() / "runtime"));
    }
    testing_support::TempDir home;
};

TEST_F(QuilloProgram, aSecondLaunchReopensTheRunningOneAndEnds) {
    QuilloProcess first(home, {"QT_QPA_PLATFORM=offscreen"});
    ASSERT_TRUE(first.waitForOutput("ColorSchemeDetectorView onAppear")) << first.output();

    QuilloProcess second(home, {"QT_QPA_PLATFORM=offscreen"});
    auto ended = second.process().waitUntilExit();
    EXPECT_EQ(ended.status, 0) << second.output();
    EXPECT_EQ(second.output().find("ColorSchemeDetectorView"), std::string::npos) << "it started nothing of its own";
    EXPECT_TRUE(first.waitForOutput("applicationShouldHandleReopen")) << first.output();
    EXPECT_TRUE(first.process().isRunning());
}

TEST_F(QuilloProgram, aLaunchWithACommandHandsItToTheRunningOneAndEnds) {
    QuilloProcess first(home, {"QT_QPA_PLATFORM=offscreen"});
    ASSERT_TRUE(first.waitForOutput("ColorSchemeDetectorView onAppear")) << first.output();
    const std::pair<const char*, const char*> commands[] = {
        {"--toggle-chat", "ChatManager hotkeyUp"},
        {"--accept-completion", "AppDelegate perform accept-completion"},
        {"--show-home", "applicationShouldHandleReopen"},
    };
    for (const auto& [argument, reaction] : commands) {
        QuilloProcess second(home, {"QT_QPA_PLATFORM=offscreen"}, {argument});
        EXPECT_EQ(second.process().waitUntilExit().status, 0) << argument << second.output();
        EXPECT_TRUE(first.waitForOutput(reaction)) << argument << "\n" << first.output();
    }
    EXPECT_TRUE(first.process().isRunning());
}

// Where no tray shows its menu, the desktop can still end Quillo.
TEST_F(QuilloProgram, quitEndsTheRunningOneAndWithoutOneSaysSo) {
    QuilloProcess first(home, {"QT_QPA_PLATFORM=offscreen"});
    ASSERT_TRUE(first.waitForOutput("ColorSchemeDetectorView onAppear")) << first.output();
    QuilloProcess quit(home, {}, {"--quit"});
    EXPECT_EQ(quit.process().waitUntilExit().status, 0) << quit.output();
    EXPECT_TRUE(testing_support::eventually([&] { return !first.process().isRunning(); })) << first.output();

    QuilloProcess again(home, {}, {"--quit"});
    EXPECT_EQ(again.process().waitUntilExit().status, 1) << again.output();
    EXPECT_EQ(again.output(), "quillo: Quillo is not running\n");
}

// A stopped or stuck Quillo does not hold a later launch: where these
// commands are bound to keys, each press would leave a process waiting.
TEST_F(QuilloProgram, aLaunchGivesUpOnARunningOneThatDoesNotAnswer) {
    QuilloProcess first(home, {"QT_QPA_PLATFORM=offscreen"});
    ASSERT_TRUE(first.waitForOutput("ColorSchemeDetectorView onAppear")) << first.output();
    first.process().sendSignal(SIGSTOP);
    const std::vector<std::string> launches[] = {{}, {"--toggle-chat"}, {"--quit"}};
    for (const auto& arguments : launches) {
        QuilloProcess second(home, {"QT_QPA_PLATFORM=offscreen"}, arguments);
        EXPECT_EQ(second.process().waitUntilExit().status, 1) << second.output();
        EXPECT_NE(second.output().find("quillo: Quillo is running but does not answer.\n"), std::string::npos)
            << second.output();
    }
    first.process().sendSignal(SIGCONT);
    EXPECT_TRUE(first.process().isRunning());
}

// The command comes before the chat window is built (the threads still
// loading, the welcome step not done): it is carried out once it is.
TEST_F(QuilloProgram, aFirstLaunchWithACommandStartsAndPerformsIt) {
    const std::pair<const char*, const char*> commands[] = {
        {"--toggle-chat", "showing app"},
        {"--accept-completion", "Autocomplete hotkey pressed"},
        {"--show-home", "applicationShouldHandleReopen"},
    };
    for (const auto& [argument, reaction] : commands) {
        QuilloProcess quillo(home, {"QT_QPA_PLATFORM=offscreen"}, {argument});
        EXPECT_TRUE(quillo.waitForOutput(reaction)) << argument << "\n" << quillo.output();
    }
}

TEST_F(QuilloProgram, theDesktopKnowsItByNameAndIcon) {
    QuilloProcess quillo(home, {"QT_QPA_PLATFORM=offscreen"});
    ASSERT_TRUE(quillo.waitForOutput("ColorSchemeDetectorView onAppear")) << quillo.output();
    const auto icon = home.path() / "data" / "icons" / "hicolor" / "scalable" / "apps" / "quillo.svg";
    EXPECT_TRUE(testing_support::eventually([&] { return std::filesystem::exists(icon); }, std::chrono::seconds(30)))
        << "unpackaged: in the user's theme; running=" << quillo.process().isRunning() << "\n" << quillo.output();
    EXPECT_TRUE(std::filesystem::exists(home.path() / "data" / "icons" / "hicolor" / "48x48" / "apps" / "quillo.png"));
    std::ifstream entry(home.path() / "config" / "autostart" / "com.tollwick.vrex.desktop");
    std::string text((std::istreambuf_iterator<char>(entry)), {});
    EXPECT_NE(text.find("\nName=Quillo\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nIcon=quillo\n"), std::string::npos) << text;
}

// What start-up does not need is loaded when it is first needed: the
// network library with the first transfer, libcrypto with the first update
// to verify, the highlighting library (with Qt's network library and
// Kerberos, which it brings) with the first code to colour. Together they
// bring some 30 libraries and 7 MB.
TEST_F(QuilloProgram, startsWithoutTheLibrariesOfLaterTasks) {
    QuilloProcess quillo(home, {"QT_QPA_PLATFORM=offscreen"});
    ASSERT_TRUE(quillo.waitForOutput("ColorSchemeDetectorView onAppear")) << quillo.output();
    std::ifstream maps("/proc/" + std::to_string(quillo.process().processIdentifier()) + "/maps");
    const std::string mapped((std::istreambuf_iterator<char>(maps)), {});
    ASSERT_NE(mapped.find("libQt5Core"), std::string::npos) << mapped;
    for (const char* library : {"libcurl", "libcrypto", "libKF5SyntaxHighlighting", "libQt5Network", "libkrb5"})
        EXPECT_EQ(mapped.find(library), std::string::npos) << library;
}

TEST_F(QuilloProgram, versionNeedsNoDisplayAndFindsTheCodeThemes) {
    QuilloProcess quillo(home, {}, {"--version"});
    EXPECT_EQ(quillo.process().waitUntilExit().status, 0) << quillo.output();
    EXPECT_NE(quillo.output().find("Quillo " QUILLO_VERSION "\n"), std::string::npos) << quillo.output();
    const auto themes = std::filesystem::path(QUILLO_PROGRAM).parent_path().parent_path() / "share" / "quillo" / "highlighting";
    EXPECT_NE(quillo.output().find("Code themes: " + themes.string() + " (xcode, xcode-dark)\n"), std::string::npos)
        << quillo.output();
}

// What dbus-send prints for one property of an object on the bus.
std::string busProperty(const std::vector<std::string>& environment, const std::string& destination,
                        const std::string& object, const std::string& interface, const std::string& name) {
    testing_support::RunningProgram send("/usr/bin/dbus-send",
                                         {"--session", "--print-reply", "--dest=" + destination, object,
                                          "org.freedesktop.DBus.Properties.Get", "string:" + interface, "string:" + name},
                                         environment);
    send.process().waitUntilExit();
    return send.output();
}

// The tray tests' desktop: the X server, a bus of its own (so the host sees
// this icon only; it starts no services, so the application's keyring
// lookups fail at once), and a status-notifier watcher and host, started
// when the test says.
class TrayDesktop {
public:
    explicit TrayDesktop(const std::filesystem::path& home) : home_(home), bus_(home) {}
    void expectReady() const {
        ASSERT_NE(x_, nullptr) << "Xvfb did not come up";
        ASSERT_TRUE(watcherProgram_ && hostProgram_) << "./dev installs a watcher and a host";
        ASSERT_FALSE(bus_.address().empty());
    }
    std::vector<std::string> quilloEnvironment() const {
        return {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x_->display(), "DBUS_SESSION_BUS_ADDRESS=" + bus_.address()};
    }
    void startWatcherAndHost() {
        watcher_ = std::make_unique<testing_support::RunningProgram>(*watcherProgram_, std::vector<std::string>{},
                                                                     environment());
        host_ = std::make_unique<testing_support::RunningProgram>(*hostProgram_, std::vector<std::string>{},
                                                                  environment());
    }
    std::string watcherProperty(const std::string& name) const {
        const std::string watcher = "org.kde.StatusNotifierWatcher";
        return busProperty(environment(), watcher, "/StatusNotifierWatcher", watcher, name);
    }
    std::string output() const { return host_->output() + watcher_->output(); }

private:
    std::vector<std::string> environment() const {
        return {"DBUS_SESSION_BUS_ADDRESS=" + bus_.address(), "DISPLAY=" + x_->display(), "HOME=" + home_.string(),
                "PATH=/usr/bin:/bin"};
    }
    // First, so that the X server outlives every program shown on it.
    struct StopXvfbAtEnd {
        ~StopXvfbAtEnd() { testing_support::XvfbServer::stopShared(); }
    } stopXvfbAtEnd_;
    testing_support::XvfbServer* x_ = testing_support::XvfbServer::shared();
    std::optional<std::string> watcherProgram_ = testing_support::findProgram("status-notifier-watcher");
    std::optional<std::string> hostProgram_ = testing_support::findProgram("gtk-sni-tray-standalone");
    std::filesystem::path home_;
    testing_support::PrivateSessionBus bus_;
    std::unique_ptr<testing_support::RunningProgram> watcher_;
    std::unique_ptr<testing_support::RunningProgram> host_;
};

// On KDE, and GNOME with its extension, the tray icon reaches the desktop
// through a status-notifier host on the session bus, not an X tray.
TEST_F(QuilloProgram, theTrayIconReachesAStatusNotifierHost) {
    TrayDesktop desktop(home.path());
    ASSERT_NO_FATAL_FAILURE(desktop.expectReady());
    desktop.startWatcherAndHost();
    ASSERT_TRUE(testing_support::eventually(
        [&] { return desktop.watcherProperty("IsStatusNotifierHostRegistered").find("boolean true") != std::string::npos; },
        std::chrono::seconds(20)))
        << desktop.output();

    QuilloProcess quillo(home, desktop.quilloEnvironment());
    std::string items;
    EXPECT_TRUE(testing_support::eventually(
        [&] {
            items = desktop.watcherProperty("RegisteredStatusNotifierItems");
            return items.find("StatusNotifierItem") != std::string::npos;
        },
        std::chrono::seconds(20)))
        << items << quillo.output();
}

// KDE, GNOME's extension and waybar often start beside the autostart
// entries, after Quillo: its icon still reaches the host, and the Home
// window's menu button, offered while no tray showed the icon, goes.
TEST_F(QuilloProgram, theTrayIconReachesAStatusNotifierHostThatStartsLater) {
    TrayDesktop desktop(home.path());
    ASSERT_NO_FATAL_FAILURE(desktop.expectReady());
    QuilloProcess quillo(home, desktop.quilloEnvironment());
    ASSERT_TRUE(quillo.waitForOutput("No tray host took the tray icon", std::chrono::seconds(30))) << quillo.output();

    desktop.startWatcherAndHost();
    std::string items;
    EXPECT_TRUE(testing_support::eventually(
        [&] {
            items = desktop.watcherProperty("RegisteredStatusNotifierItems");
            return items.find("string \"") != std::string::npos;
        },
        std::chrono::seconds(20)))
        << items << desktop.output() << quillo.output();
    EXPECT_TRUE(quillo.waitForOutput("A status-notifier host shows the tray icon")) << quillo.output();
}

// With the accessibility bus launcher hung (stopped while it holds its
// name), Quillo still starts at once: nothing in its first show() waits on
// the launcher.
TEST_F(QuilloProgram, aHungAccessibilityBusLauncherDoesNotHoldUpTheStart) {
    struct StopXvfbAtEnd {
        ~StopXvfbAtEnd() { testing_support::XvfbServer::stopShared(); }
    } stopXvfbAtEnd;
    auto* x = testing_support::XvfbServer::shared();
    ASSERT_NE(x, nullptr) << "Xvfb did not come up";
    testing_support::PrivateSessionBus bus(home.path());
    ASSERT_FALSE(bus.address().empty());
    const std::vector<std::string> session{"DBUS_SESSION_BUS_ADDRESS=" + bus.address(), "PATH=/usr/bin:/bin"};
    // Without a display it leaves the X screen alone, and it starts the
    // accessibility bus itself only when asked for its address.
    testing_support::RunningProgram launcher("/usr/libexec/at-spi-bus-launcher", {}, session);
    ASSERT_TRUE(testing_support::eventually(
        [&] {
            testing_support::RunningProgram ask("/usr/bin/dbus-send",
                                                {"--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                                 "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                                 "string:org.a11y.Bus"},
                                                session);
            ask.process().waitUntilExit();
            return ask.output().find("boolean true") != std::string::npos;
        },
        std::chrono::seconds(20)))
        << launcher.output();
    launcher.process().sendSignal(SIGSTOP);
    struct GoOnAtEnd {
        platform::Process& process;
        ~GoOnAtEnd() { process.sendSignal(SIGCONT); }
    } goOnAtEnd{launcher.process()};

    // Each call to the hung launcher would wait 25 s: the bound is shorter.
    QuilloProcess quillo(home, {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x->display(), "DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
    EXPECT_TRUE(quillo.waitForOutput("ChatManager threadManager.initialThreadsLoaded", std::chrono::seconds(15)))
        << quillo.output();
}

// A window of the test's own that has the keyboard and counts the presses
// of a key with Super held that reach it.
class FocusedWindow {
public:
    FocusedWindow() : connection_(platform::connectToDisplay()) {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        window_ = xcb_generate_id(connection_);
        const uint32_t events = XCB_EVENT_MASK_KEY_PRESS;
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 200, 200, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &events);
        xcb_map_window(connection_, window_);
        xcb_flush(connection_);
    }
    ~FocusedWindow() { xcb_disconnect(connection_); }
    bool takeFocus() {
        const bool shown = testing_support::eventually([&] {
            auto* reply =
                xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window_), nullptr);
            const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
            free(reply);
            return viewable;
        });
        xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
        free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
        return shown;
    }
    // Presses so far: all of them, and those with Super held.
    std::pair<int, int> presses() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            if ((event->response_type & 0x7f) == XCB_KEY_PRESS) {
                ++all_;
                if (reinterpret_cast<xcb_key_press_event_t*>(event)->state & XCB_MOD_MASK_4) ++withSuper_;
            }
            free(event);
        }
        return {all_, withSuper_};
    }

private:
    xcb_connection_t* connection_;
    xcb_window_t window_;
    int all_ = 0, withSuper_ = 0;
};

// The chat key is taken from every program before anything slow at start:
// here the start waits 25 s on a status-notifier watcher that never answers
// (Qt's tray icon asks it with a blocking call), and Super+G typed
// meanwhile does not reach the window that has the keyboard.
TEST_F(QuilloProgram, theChatKeyIsTakenBeforeTheStartWaitsOnTheDesktop) {
    struct StopXvfbAtEnd {
        ~StopXvfbAtEnd() { testing_support::XvfbServer::stopShared(); }
    } stopXvfbAtEnd;
    auto* x = testing_support::XvfbServer::shared();
    ASSERT_NE(x, nullptr) << "Xvfb did not come up";
    const auto watcherProgram = testing_support::findProgram("status-notifier-watcher");
    ASSERT_TRUE(watcherProgram && testing_support::findProgram("xdotool")) << "./dev installs a watcher and xdotool";
    testing_support::PrivateSessionBus bus(home.path());
    ASSERT_FALSE(bus.address().empty());
    const std::vector<std::string> desktop{"DBUS_SESSION_BUS_ADDRESS=" + bus.address(), "DISPLAY=" + x->display(),
                                           "HOME=" + home.path().string(), "PATH=/usr/bin:/bin"};
    testing_support::RunningProgram watcher(*watcherProgram, {}, desktop);
    ASSERT_TRUE(testing_support::eventually(
        [&] {
            testing_support::RunningProgram ask("/usr/bin/dbus-send",
                                                {"--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                                 "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                                 "string:org.kde.StatusNotifierWatcher"},
                                                desktop);
            ask.process().waitUntilExit();
            return ask.output().find("boolean true") != std::string::npos;
        },
        std::chrono::seconds(20)))
        << watcher.output();
    watcher.process().sendSignal(SIGSTOP);
    struct GoOnAtEnd {
        platform::Process& process;
        ~GoOnAtEnd() { process.sendSignal(SIGCONT); }
    } goOnAtEnd{watcher.process()};
    FocusedWindow editor;
    ASSERT_TRUE(editor.takeFocus());

    QuilloProcess quillo(home, {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x->display(), "DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
    ASSERT_TRUE(quillo.waitForOutput("applicationDidFinishLaunching")) << quillo.output();
    // The x after the chat key shows when the key has gone wherever it went.
    ASSERT_TRUE(testing_support::runProgram("xdotool", {"key", "super+g", "x"}));
    ASSERT_TRUE(testing_support::eventually([&] { return editor.presses().first >= 2; })) << quillo.output();
    EXPECT_EQ(editor.presses().second, 0) << "the chat key reached the editor";
    EXPECT_EQ(quillo.output().find("ColorSchemeDetectorView onAppear"), std::string::npos)
        << "the start did not wait on the watcher, so this proves nothing";

    // Once the watcher answers, the start goes on.
    watcher.process().sendSignal(SIGCONT);
    EXPECT_TRUE(quillo.waitForOutput("ColorSchemeDetectorView onAppear", std::chrono::seconds(30))) << quillo.output();
}

TEST_F(QuilloProgram, withoutADisplayItSaysHowToRunItAndFails) {
    QuilloProcess quillo(home);
    auto ended = quillo.process().waitUntilExit();
    EXPECT_NE(ended.status, 0);
    EXPECT_NE(quillo.output().find("xvfb-run -a"), std::string::npos) << quillo.output();
}

// Qt aborts where it finds neither X nor a Wayland it can use: Quillo says
// why before Qt starts.
TEST_F(QuilloProgram, onWaylandWithoutXWaylandOrAUsableWaylandItSaysWhyAndFails) {
    QuilloProcess quillo(home, {"WAYLAND_DISPLAY=no-such-compositor", "XDG_SESSION_TYPE=wayland"});
    auto ended = quillo.process().waitUntilExit();
    EXPECT_EQ(ended.reason, platform::Process::TerminationReason::exit) << quillo.output();
    EXPECT_EQ(ended.status, 1) << quillo.output();
    EXPECT_NE(quillo.output().find("quillo: cannot show windows: this Wayland session has no XWayland"),
              std::string::npos)
        << quillo.output();
    EXPECT_EQ(quillo.output().find("Qt platform plugin"), std::string::npos) << quillo.output();
}

// A program run to its end, bounded, its standard output and error apart.
struct Ended {
    bool ended = false;
    int status = -1;
    std::string out, err;
};

Ended runToEnd(const std::string& program, const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment) {
    auto result = std::make_shared<Ended>();
    auto mutex = std::make_shared<std::mutex>();
    platform::Process process;
    process.setExecutable(program);
    process.setArguments(arguments);
    process.setEnvironment(environment);
    process.setStandardInput(platform::Process::Stream::null);
    process.setStandardOutput(platform::Process::Stream::pipe);
    process.setStandardError(platform::Process::Stream::pipe);
    process.setStandardOutputHandler([=](std::string_view chunk) {
        std::lock_guard lock(*mutex);
        result->out.append(chunk);
    });
    process.setStandardErrorHandler([=](std::string_view chunk) {
        std::lock_guard lock(*mutex);
        result->err.append(chunk);
    });
    process.setParentDeathSignal(SIGKILL);
    process.launch();
    result->ended = testing_support::eventually([&] { return process.termination().has_value(); });
    if (!result->ended) process.kill();
    result->status = process.waitUntilExit().status;
    std::lock_guard lock(*mutex);
    return *result;
}

// Each program answers --help and --version without starting anything, and
// refuses what it does not know.
TEST_F(QuilloProgram, eachProgramAnswersHelpAndVersionAndRefusesUnknownOptions) {
    const auto folder = std::filesystem::path(QUILLO_PROGRAM).parent_path();
    // Were it to start, the service downloads from nowhere.
    const auto environment = quilloEnvironment(home, {"HALVANE_RELEASE_HOST=http://127.0.0.1:1"});
    struct Program {
        const char* name;
        const char* versionLine;
    };
    const Program programs[] = {
        {"quillo", "Quillo " QUILLO_VERSION "\n"},
        {"halvane", "halvane " QUILLO_VERSION "\n"},
        {"quillo-extension", "quillo-extension " QUILLO_VERSION "\n"},
    };
    for (const auto& program : programs) {
        const std::string name = program.name;
        const auto path = (folder / name).string();

        auto help = runToEnd(path, {"--help"}, environment);
        EXPECT_TRUE(help.ended && help.status == 0) << name << " --help: " << help.status << help.out << help.err;
        EXPECT_EQ(help.out.rfind("Usage: " + name + " [OPTION]\n", 0), 0u) << name << " --help: " << help.out;
        EXPECT_NE(help.out.find("  --version"), std::string::npos) << name << " --help: " << help.out;
        EXPECT_EQ(help.err, "") << name << " --help";

        auto version = runToEnd(path, {"--version"}, environment);
        EXPECT_TRUE(version.ended && version.status == 0) << name << " --version: " << version.out << version.err;
        EXPECT_EQ(version.out.rfind(program.versionLine, 0), 0u) << name << " --version: " << version.out;
        EXPECT_EQ(version.err, "") << name << " --version";

        auto unknown = runToEnd(path, {"--toggle-chta"}, environment);
        EXPECT_TRUE(unknown.ended && unknown.status == 2) << name << " --toggle-chta: " << unknown.status << unknown.err;
        EXPECT_EQ(unknown.out, "") << name << " --toggle-chta";
        EXPECT_EQ(unknown.err, name + ": unknown option '--toggle-chta' (see " + name + " --help)\n")
            << name << " --toggle-chta";
    }
}

}  // namespace
