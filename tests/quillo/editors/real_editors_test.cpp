// Inline completion in real editors, end to end: a private X server with a
// window manager, the accessibility bus launched on it, the real quillo
// (which starts halvane with the fake language server) and the editor
// itself, driven with xdotool as a user types. The test reads the editor's
// text back over the accessibility bus and the panel off the X screen.
#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <QImage>
#include <QRect>
#include <QRegion>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/ax/atspi_backend.hpp"
#include "platform/ax/atspi_trust.hpp"
#include "platform/core/logger.hpp"
#include "platform/core/main_queue.hpp"
#include "platform/core/text.hpp"
#include "platform/core/x11_display.hpp"
#include "platform/defaults/user_defaults.hpp"
#include "platform/process/process.hpp"
#include "quillo/autocomplete/autocomplete_auth_checker.hpp"
#include "quillo/xcode/ax_element.hpp"
#include "quillo/xcode/kate_tools.hpp"
#include "shared/keychain.hpp"
#include "shared/preferences.hpp"
#include "shared/service_manager.hpp"
#include "tests/support/completion_settings.hpp"
#include "tests/support/polling.hpp"
#include "tests/support/main_thread_probe.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/sanitizers.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/widgets/pictures.hpp"
#include "tests/support/widgets/widget_test.hpp"
#include "tests/support/xvfb.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::eventually;
using testing_support::findProgram;
using testing_support::MainThreadProbe;
using testing_support::processorTime;
using testing_support::runQueueWait;

// A program whose output is kept.
using Program = testing_support::RunningProgram;

// Runs a tool to its end; its output, trimmed.
std::string capture(const std::string& tool, std::vector<std::string> arguments) {
    auto path = findProgram(tool);
    if (!path) return "";
    Program program(*path, std::move(arguments));
    program.process().waitUntilExit();
    std::string out = program.output();
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

void xdotool(std::vector<std::string> arguments) { capture("xdotool", std::move(arguments)); }

// The window ids a tool printed, one a line (its warnings left out).
std::vector<std::string> windowIds(const std::string& text) {
    std::vector<std::string> ids;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) ids.push_back(line);
    }
    return ids;
}

// The visible windows of a process.
std::vector<std::string> visibleWindows(pid_t pid) {
    return windowIds(capture("xdotool", {"search", "--onlyvisible", "--pid", std::to_string(pid)}));
}

// What the test sees of the X server: the screen's pixels, where a window
// is and the shape it takes on the screen.
class XScreen {
public:
    // Connects on first use, once the test's server is the display.
    void connect() {
        if (connection_) return;
        connection_ = platform::connectToDisplay();
        if (!xcb_connection_has_error(connection_)) screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    }
    XScreen() = default;
    ~XScreen() {
        if (connection_) xcb_disconnect(connection_);
    }
    XScreen(const XScreen&) = delete;
    XScreen& operator=(const XScreen&) = delete;

    QImage grab() {
        connect();
        if (!screen_) return {};
        auto* reply = xcb_get_image_reply(connection_,
                                          xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, 0, 0,
                                                        screen_->width_in_pixels, screen_->height_in_pixels, ~0u),
                                          nullptr);
        if (!reply) return {};
        QImage image(xcb_get_image_data(reply), screen_->width_in_pixels, screen_->height_in_pixels,
                     QImage::Format_RGB32);
        QImage copy = image.copy();
        free(reply);
        return copy;
    }

    // The window's frame on the screen.
    std::optional<QRect> frame(const std::string& window) {
        connect();
        if (!screen_) return std::nullopt;
        const auto id = static_cast<xcb_window_t>(std::stoul(window));
        auto* geometry = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, id), nullptr);
        if (!geometry) return std::nullopt;
        auto* origin = xcb_translate_coordinates_reply(
            connection_, xcb_translate_coordinates(connection_, id, screen_->root, 0, 0), nullptr);
        std::optional<QRect> rect;
        if (origin) rect = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
        free(origin);
        free(geometry);
        return rect;
    }

    // The part of the window that shows on the screen (its bounding
    // shape), in screen coordinates.
    QRegion shown(const std::string& window) {
        auto rect = frame(window);
        if (!rect) return {};
        const auto id = static_cast<xcb_window_t>(std::stoul(window));
        auto* reply = xcb_shape_get_rectangles_reply(
            connection_, xcb_shape_get_rectangles(connection_, id, XCB_SHAPE_SK_BOUNDING), nullptr);
        if (!reply) return QRegion(*rect);
        QRegion region;
        const xcb_rectangle_t* pieces = xcb_shape_get_rectangles_rectangles(reply);
        for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(reply); ++i) {
            region += QRect(rect->x() + pieces[i].x, rect->y() + pieces[i].y, pieces[i].width, pieces[i].height);
        }
        free(reply);
        return region & QRegion(*rect);
    }

    // Where a key goes now: the window with the input focus, and whether a
    // client holds the whole keyboard (a key grab cannot fire then).
    std::string keyboard() {
        connect();
        if (!screen_) return "no X connection";
        auto* focus = xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr);
        std::string text = "input focus " + (focus ? std::to_string(focus->focus) : std::string("unknown"));
        free(focus);
        auto* grab = xcb_grab_keyboard_reply(
            connection_,
            xcb_grab_keyboard(connection_, 0, screen_->root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC,
                              XCB_GRAB_MODE_ASYNC),
            nullptr);
        if (grab && grab->status == XCB_GRAB_STATUS_SUCCESS) {
            xcb_ungrab_keyboard(connection_, XCB_CURRENT_TIME);
            text += ", keyboard free";
        } else {
            text += ", keyboard held by a client (grab status " + (grab ? std::to_string(grab->status) : "none") + ")";
        }
        free(grab);
        free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
        return text;
    }

private:
    xcb_connection_t* connection_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
};

// The desktop every test shares: X server, window manager, accessibility
// bus with assistive technologies on, and this process reading editors.
struct Desktop {
    static Desktop* shared() {
        static std::unique_ptr<Desktop> desktop = [] {
            std::unique_ptr<Desktop> made;
            auto launcher = fs::path("/usr/libexec/at-spi-bus-launcher");
            if (!fs::exists(launcher)) return made;
            auto managers = testing_support::DesktopManagers::start(false);
            if (!managers) return made;
            made = std::make_unique<Desktop>();
            made->managers = std::move(managers);
            made->bus = std::make_unique<Program>(launcher.string(), std::vector<std::string>{"--launch-immediately"});
            if (!eventually([] { return capture("xprop", {"-root", "AT_SPI_BUS"}).find("unix:") != std::string::npos; })) {
                return std::unique_ptr<Desktop>();
            }
            // The switch is our launcher's to turn: the launcher of the test
            // before may still hold the bus name, and a setting it takes
            // would go with it.
            const std::string owner = "uint32 " + std::to_string(made->bus->process().processIdentifier());
            if (!eventually([&] {
                    return capture("dbus-send", {"--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                                 "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus.GetConnectionUnixProcessID",
                                                 "string:org.a11y.Bus"})
                               .find(owner) != std::string::npos;
                }, 20s)) {
                return std::unique_ptr<Desktop>();
            }
            bool switched = false;
            platform::ax::assistive_technologies::turnOn([&switched](bool) { switched = true; });
            eventually([&] {
                while (g_main_context_iteration(nullptr, FALSE)) {
                }
                return switched;
            });
            platform::MainQueue::adoptCurrentThread();
            platform::ax::atspi::start(nullptr);
            return made;
        }();
        return desktop.get();
    }
    std::unique_ptr<testing_support::DesktopManagers> managers;
    std::unique_ptr<Program> bus;
};

// The process reads Quillo's settings through objects made once, which keep
// the folder the first test gave them: every test's settings folder is this
// one, emptied first, so a later test's settings are the ones Quillo reads.
// The folders stay: the process watches its suites' folders for changes.
fs::path emptiedSettingsFolder() {
    static testing_support::TempDir folder;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
        if (!entry.is_directory()) {
            fs::remove(entry.path());
            continue;
        }
        for (const auto& inner : fs::directory_iterator(entry.path())) fs::remove_all(inner.path());
    }
    return folder.path();
}

struct EditorCase {
    std::string program;
    std::vector<std::string> arguments;  // the file goes last
    bool quilloFirst;  // in the completion test; the other tests start them the other way round
};

std::ostream& operator<<(std::ostream& out, const EditorCase& c) { return out << c.program; }

const std::string kPrediction = "let answer = 42";
const std::string kUnicodePrediction = "let s = \"\u00e9\u2192\U0001F600\"";

class RealEditor : public ::testing::TestWithParam<EditorCase> {
protected:
    void SetUp() override {
        editorPath = findProgram(GetParam().program);
        if (!editorPath) {
            GTEST_SKIP() << GetParam().program << " is not installed here (./dev installs it, and CI runs it)";
        }
        if (!findProgram("xdotool") || !findProgram("xprop")) GTEST_SKIP() << "xdotool and xprop are not installed";
        desktop = Desktop::shared();
        ASSERT_NE(desktop, nullptr) << "no X server, window manager or accessibility bus";

        fs::create_directories(home / "runtime");
        fs::permissions(home / "runtime", fs::perms::owner_all);
        fs::create_directories(project);
        std::ofstream(file) << "import Foundation\n\n";
        answer("one");
        // The application's settings, database and key, where it reads them.
        testing_support::setUpCompletionSettings();
        quillo::AutocompleteAuthChecker::saveAuthorizationDecision(true, file.string(), true);
        ASSERT_TRUE(quillo::Keychain::set(quillo::Keychain::codeiumApiKeyKey, "test-key"));
        auto support = home / "data" / "com.tollwick.vrex.Halvane" / "Codeium";
        fs::create_directories(support);
        fs::copy_file(FAKE_LANGUAGE_SERVER, support / "server", fs::copy_options::overwrite_existing);
        std::ofstream(support / "version") << "1.6.6";
        if (GetParam().program == "kate") prepareKate();
    }

    // Kate names the file's folder in its title only with "Show Full Path
    // in Title".
    void prepareKate() {
        std::ofstream(config / "katerc") << "[General]\nShow Full Path in Title=true\n";
    }

    void TearDown() override {
        secondEditor.reset();
        editor.reset();
        quillo.reset();
        quillo::ServiceManager::setServiceProgram(fs::path(QUILLO_PROGRAM).parent_path() / "halvane");
        quillo::ServiceManager::unregisterLegacyLaunchAgent();
    }

    // Starts both in the order given and waits for the editor's widget with
    // the caret at the end of the file.
    void start(bool quilloFirst) {
        if (quilloFirst) {
            ASSERT_NO_FATAL_FAILURE(startQuillo());
            ASSERT_NO_FATAL_FAILURE(startEditor());
        } else {
            ASSERT_NO_FATAL_FAILURE(startEditor());
            ASSERT_NO_FATAL_FAILURE(startQuillo());
            // Its chat window comes up in front at start: the user goes
            // back to the editor.
            ASSERT_TRUE(activate(editor->process().processIdentifier()))
                << windowsOf(editor->process().processIdentifier());
        }
        ASSERT_TRUE(eventually([&] { return editorElement().has_value(); }, 20s))
            << "running=" << editor->process().isRunning() << " " << editor->output();
        // A key sent while the editor is still settling in can be lost:
        // sent again until the caret is there.
        ASSERT_TRUE(eventually([&] {
            xdotool({"key", "--clearmodifiers", "ctrl+End"});
            return eventually([&] { return caret() == characters(text()); }, 2s);
        }, 20s));
        initial = text();
        ASSERT_TRUE(quillo->waitForOutput(fileFollowed())) << lastOutput();
    }
    // What quillo says once it follows the editor's widget with the file:
    // keys typed before then ask it for nothing.
    std::string fileFollowed() const { return "updateActiveFileURL file://" + file.string(); }

    // The answer the fake language server gives from now on.
    void answer(const std::string& name) { std::ofstream(answerFile) << name << "\n"; }

    std::vector<std::string> environment() const {
        std::vector<std::string> env{"HOME=" + home.path().string(),
                                     "XDG_CONFIG_HOME=" + config.string(),
                                     "XDG_DATA_HOME=" + (home / "data").string(),
                                     "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
                                     "PATH=/usr/bin:/bin",
                                     "FAKE_LS_ANSWER_FILE=" + answerFile.string()};
        for (const char* name : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS",
                                 "TSAN_OPTIONS", "QUILLO_CHECK_BUS_THREAD"}) {
            if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
        }
        return env;
    }

    void startQuillo() {
        auto env = environment();
        env.push_back("QT_QPA_PLATFORM=xcb");
        quillo = std::make_unique<Program>(QUILLO_PROGRAM, std::vector<std::string>{}, env);
        ASSERT_TRUE(quillo->waitForOutput("Reading editors over the accessibility bus")) << quillo->output();
        ASSERT_TRUE(chatShows()) << lastOutput();
    }

    // Quillo's chat window is on the screen.
    bool chatShows() {
        return eventually([&] {
            for (const auto& window : visibleWindows(quillo->process().processIdentifier())) {
                auto frame = screen.frame(window);
                if (frame && frame->width() >= 300 && frame->height() >= 300 &&
                    screen.shown(window) == QRegion(*frame)) {
                    return true;
                }
            }
            return false;
        });
    }

    std::unique_ptr<Program> launchEditor(const fs::path& path) {
        auto arguments = GetParam().arguments;
        arguments.push_back(path.string());
        return std::make_unique<Program>(*editorPath, arguments, environment());
    }

    // Makes the process's window with the title the active one; keys typed
    // before the editor is active go elsewhere. Each of its windows is tried
    // in turn: one it shows first may not take the focus.
    static bool activate(pid_t pid, const std::string& titlePart = "", std::chrono::milliseconds bound = 20s) {
        return eventually([&] {
            for (const auto& window : visibleWindows(pid)) {
                if (!titlePart.empty() &&
                    capture("xdotool", {"getwindowname", window}).find(titlePart) == std::string::npos) {
                    continue;
                }
                xdotool({"windowactivate", window});
                if (capture("xdotool", {"getactivewindow", "getwindowpid"}) == std::to_string(pid) &&
                    (titlePart.empty() ||
                     capture("xdotool", {"getactivewindow", "getwindowname"}).find(titlePart) != std::string::npos)) {
                    return true;
                }
            }
            return false;
        }, bound);
    }
    // The process's windows and the active one, for failure messages.
    std::string windowsOf(pid_t pid) {
        std::string text = "running=" + std::string(::kill(pid, 0) == 0 ? "yes" : "no") + "; its windows:";
        for (const auto& window : windowIds(capture("xdotool", {"search", "--pid", std::to_string(pid)}))) {
            auto frame = screen.frame(window);
            const bool visible = std::ranges::count(visibleWindows(pid), window) > 0;
            text += " " + window + " '" + capture("xdotool", {"getwindowname", window}) + "'" +
                    (visible ? " visible" : "") +
                    (frame ? " " + std::to_string(frame->width()) + "x" + std::to_string(frame->height()) : "") + ";";
        }
        return text + " the active window: " + capture("xdotool", {"getactivewindow"}) + " of pid " +
               capture("xdotool", {"getactivewindow", "getwindowpid"}) + " '" +
               capture("xdotool", {"getactivewindow", "getwindowname"}) + "'";
    }

    // Where an accepting key may have gone instead of to quillo's grab, for
    // failure messages.
    std::string keysWentTo(pid_t pid) {
        return screen.keyboard() + "; " + windowsOf(pid) + "\n" +
               linesWith({"Hot key", "hotkey", "Hotkey", "platform:ax", "notif=AXFocused"});
    }

    // An editor just started may take long to show its window on a loaded
    // machine (Kate above all).
    void startEditor() {
        editor = launchEditor(file);
        const pid_t pid = editor->process().processIdentifier();
        ASSERT_TRUE(activate(pid, "", 60s * testing_support::kRealTimeStretch))
            << windowsOf(pid) << "\n" << editor->output();
    }

    std::optional<quillo::AXUIElement> editorElement(pid_t pid = 0) {
        // The bus's events (which widget has the focus) reach this process's
        // reader through the GLib loop, as in quillo.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        platform::MainQueue::runReady();
        auto app = quillo::AXUIElement::application(pid ? pid : editor->process().processIdentifier());
        try {
            return quillo::getElementAttribute(app, "AXFocusedUIElement");
        } catch (const quillo::AXError&) {
            return std::nullopt;
        }
    }
    std::string text(pid_t pid = 0) {
        auto element = editorElement(pid);
        try {
            return element ? quillo::getStringAttribute(*element, "AXValue").value_or("") : "";
        } catch (const quillo::AXError&) {
            return "";
        }
    }
    int64_t caret(pid_t pid = 0) {
        auto element = editorElement(pid);
        auto range = element ? quillo::selectedTextRange(*element) : std::nullopt;
        return range ? range->lowerBound : -1;
    }
    static int64_t characters(const std::string& text) {
        return static_cast<int64_t>(platform::text::graphemeCount(text));
    }
    // Waits for the editor to show the text with the caret at its end.
    bool shows(const std::string& expected, pid_t pid = 0) {
        return eventually([&] { return text(pid) == expected && caret(pid) == characters(expected); }, 10s);
    }
    void type(const std::string& keys) { xdotool({"type", "--delay", "120", keys}); }
    void key(const std::string& keys) { xdotool({"key", "--clearmodifiers", keys}); }

    // The box the panel shows on the screen (a prediction or a prompt),
    // empty while it shows none. Its window is shaped to the box and, below
    // it, the chat key's badge; quillo's other windows are rectangles.
    QRect panel() {
        QRegion shown;
        for (const auto& window : visibleWindows(quillo->process().processIdentifier())) {
            auto frame = screen.frame(window);
            auto part = screen.shown(window);
            if (frame && part != QRegion(*frame)) shown += part;
        }
        // Its separate pieces; the lowest is the badge.
        std::vector<QRect> pieces;
        for (const QRect& rect : shown) {
            QRect merged = rect;
            for (bool grew = true; grew;) {
                grew = false;
                for (auto it = pieces.begin(); it != pieces.end(); ++it) {
                    if (it->intersects(merged.adjusted(-1, -1, 1, 1))) {
                        merged |= *it;
                        pieces.erase(it);
                        grew = true;
                        break;
                    }
                }
            }
            pieces.push_back(merged);
        }
        if (pieces.size() < 2) return {};
        std::sort(pieces.begin(), pieces.end(), [](const QRect& a, const QRect& b) { return a.bottom() < b.bottom(); });
        pieces.pop_back();
        QRect box;
        for (const auto& piece : pieces) box |= piece;
        return box;
    }
    // Every window of quillo, for failure messages.
    std::string describeWindows() {
        std::string text;
        for (const auto& window :
             windowIds(capture("xdotool", {"search", "--pid", std::to_string(quillo->process().processIdentifier())}))) {
            auto frame = screen.frame(window);
            const QRect shown = screen.shown(window).boundingRect();
            text += window + " '" + capture("xdotool", {"getwindowname", window}) + "' frame=" +
                    (frame ? std::to_string(frame->x()) + "," + std::to_string(frame->y()) + " " +
                                 std::to_string(frame->width()) + "x" + std::to_string(frame->height())
                           : "none") +
                    " shown=" + std::to_string(shown.width()) + "x" + std::to_string(shown.height()) + "; ";
        }
        return text;
    }
    // The lines of quillo's output that name one of the words, for failure
    // messages that need more than its end.
    std::string linesWith(const std::vector<std::string>& words) {
        std::istringstream in(quillo->output());
        std::string text;
        for (std::string line; std::getline(in, line);) {
            const auto named = [&](const std::string& word) { return line.find(word) != std::string::npos; };
            if (std::ranges::any_of(words, named)) text += line + "\n";
        }
        return text;
    }
    // The end of quillo's output, for failure messages; the service's
    // heartbeats, every second, would fill it. What it told of the
    // accessibility bus at its start comes first when the end leaves it out.
    std::string lastOutput() {
        std::istringstream in(quillo->output());
        std::string all;
        for (std::string line; std::getline(in, line);) {
            if (line.find("eartbeat") == std::string::npos && line.find("XPC getProxy") == std::string::npos) {
                all += line + "\n";
            }
        }
        constexpr size_t kKept = 6000;
        if (all.size() <= kKept) return all;
        return "[the accessibility bus, from the start]\n" + linesWith({"platform:ax", "AXIsProcessTrusted"}) +
               "[...]\n" + all.substr(all.size() - kKept);
    }
    // Saves the screen's picture; its file, for failure messages.
    std::string saved(const std::string& label) {
        const auto file = testing_support::artifactsDirectory() / (GetParam().program + "-" + label + ".png");
        screen.grab().save(QString::fromStdString(file.string()));
        return " see " + file.string();
    }
    // Bounded, and how long it took goes to the test's output, so a slow
    // path shows in the log before it becomes a failure.
    bool panelShows() { return timed("the panel showed", [&] { return !panel().isEmpty(); }); }
    bool timed(std::string_view what, const std::function<bool()>& condition) {
        const auto start = std::chrono::steady_clock::now();
        const bool held = eventually(condition, 10s);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        std::cout << "[ " << GetParam().program << " ] " << what << (held ? " after " : ": not within ") << took.count()
                  << " ms" << std::endl;
        return held;
    }
    bool panelHides() {
        return eventually([&] { return panel().isEmpty(); }, 10s);
    }
    // The panel's box (a prediction or a prompt): shown over the editor
    // against its right side, its text drawn on the real screen, readable.
    void expectPanelOnScreen(pid_t editorPid, std::string_view label) {
        ASSERT_TRUE(panelShows()) << "quillo's windows: " << describeWindows() << saved(std::string(label)) << "\n"
                                  << lastOutput();
        QRect box;
        QImage picture;
        // The box has its size once the lines are laid out; it is drawn
        // once the server has the frame.
        ASSERT_TRUE(eventually([&] {
            box = panel();
            picture = screen.grab();
            return box.height() >= 20 && !picture.isNull() && drawn(picture, box);
        }, 10s)) << "box " << box.x() << "," << box.y() << " " << box.width() << "x" << box.height();
        const auto file = testing_support::artifactsDirectory() / (std::string(label) + ".png");
        picture.save(QString::fromStdString(file.string()));
        // The editor's window being typed in: the active one.
        const auto windows = windowIds(capture("xdotool", {"getactivewindow"}));
        ASSERT_FALSE(windows.empty());
        EXPECT_EQ(capture("xdotool", {"getactivewindow", "getwindowpid"}), std::to_string(editorPid));
        auto editorFrame = screen.frame(windows.front());
        ASSERT_TRUE(editorFrame);
        EXPECT_TRUE(editorFrame->contains(box)) << "the box lies over the editor's window; see " << file << "\n"
                                                << linesWith({"updateFrame"});
        EXPECT_GT(box.center().x(), editorFrame->center().x()) << "against its right side; see " << file;
        testing_support::expectTextDrawn(picture, box.adjusted(4, 4, -4, -4));
        testing_support::expectReadable(picture, box.adjusted(4, 4, -4, -4), 13);
    }
    static bool drawn(const QImage& picture, const QRect& box) {
        // Text: pixels of another colour than the box's own.
        const QRect inner = box.adjusted(4, 4, -4, -4) & picture.rect();
        if (inner.isEmpty()) return false;
        const QRgb background = picture.pixel(inner.topLeft());
        int other = 0;
        for (int y = inner.top(); y <= inner.bottom(); ++y) {
            for (int x = inner.left(); x <= inner.right(); ++x) other += picture.pixel(x, y) != background;
        }
        return other > 40;
    }

    testing_support::TempDir home;
    fs::path project = home / "proj";
    fs::path file = project / "main.swift";
    fs::path answerFile = home / "answer";
    fs::path config = emptiedSettingsFolder();
    testing_support::ScopedEnv configHome{"XDG_CONFIG_HOME", config.string()};
    testing_support::ScopedEnv dataHome{"XDG_DATA_HOME", (home / "data").string()};
    std::optional<std::string> editorPath;
    Desktop* desktop = nullptr;
    XScreen screen;
    std::unique_ptr<Program> quillo;
    std::unique_ptr<Program> editor;
    std::unique_ptr<Program> secondEditor;
    std::string initial;
};

TEST_P(RealEditor, aPredictionShowsBesideTheEditorAndGoesInOnceWithTabOrAltBracket) {
    ASSERT_NO_FATAL_FAILURE(start(GetParam().quilloFirst));
    const pid_t pid = editor->process().processIdentifier();

    // Typing asks the service about the editor's file; the panel shows the
    // answer on the screen.
    type("le");
    ASSERT_TRUE(shows(initial + "le")) << text();
    ASSERT_TRUE(quillo->waitForOutput("prediction received = <private>")) << quillo->output();
    ASSERT_NO_FATAL_FAILURE(expectPanelOnScreen(pid, GetParam().program + "-prediction"));

    // Tab puts it in once, caret after it: the text is the same once the
    // next prediction (for the new line) shows.
    const size_t windowChanges = quillo->count("notif=AXFocusedWindowChanged");
    const size_t wholeReads = quillo->count("its text is read whole");
    key("Tab");
    EXPECT_TRUE(shows(initial + kPrediction)) << text() << "\n" << keysWentTo(pid) << "\n" << lastOutput();
    EXPECT_TRUE(quillo->waitForOutput("insertPrediction inserted"));
    EXPECT_TRUE(eventually([&] { return quillo->count("prediction received") >= 2; })) << lastOutput();
    // gedit's own events of the insertion, come before the check after it,
    // are what that check compares with: its text is not read whole.
    if (GetParam().program == "gedit") {
        EXPECT_EQ(quillo->count("its text is read whole"), wholeReads) << lastOutput();
    }
    EXPECT_TRUE(shows(initial + kPrediction)) << "inserted once, the Tab itself kept from the editor: " << text();
    EXPECT_EQ(quillo->count("insertPrediction inserted"), 1u) << lastOutput();
    // Tab's grab took the keyboard from the editor for a moment: its window
    // kept the focus, and is no new window to read.
    EXPECT_EQ(quillo->count("notif=AXFocusedWindowChanged"), windowChanges) << lastOutput();

    // Undo gives back what was typed, caret after it.
    key("ctrl+z");
    EXPECT_TRUE(shows(initial + "le")) << text();

    // Alt+] accepts what the panel shows again.
    ASSERT_NO_FATAL_FAILURE(expectPanelOnScreen(pid, GetParam().program + "-after-undo"));
    key("alt+bracketright");
    EXPECT_TRUE(shows(initial + kPrediction)) << text() << "\n" << keysWentTo(pid);
    EXPECT_TRUE(eventually([&] { return quillo->count("insertPrediction inserted") == 2; })) << lastOutput();

    // A prediction of characters of several bytes reads back as it was.
    answer("unicode");
    key("Return");
    type("le");
    ASSERT_NO_FATAL_FAILURE(expectPanelOnScreen(pid, GetParam().program + "-unicode"));
    key("Tab");
    EXPECT_TRUE(shows(initial + kPrediction + "\n" + kUnicodePrediction)) << text() << "\n" << lastOutput();
    // The editor shows the text as soon as it is in, but quillo puts the
    // caret after it next: a key typed before then would have the caret put
    // back before it. The user types on once the acceptance is over.
    EXPECT_TRUE(eventually([&] { return quillo->count("insertPrediction inserted") == 3; })) << lastOutput();

    // A prediction that changes what was typed takes its place: the editor
    // records a deletion and an insertion, so undo takes two steps, the
    // first leaving neither.
    answer("one");
    key("Return");
    type("x");
    const std::string above = initial + kPrediction + "\n" + kUnicodePrediction + "\n";
    ASSERT_TRUE(shows(above + "x")) << text();
    ASSERT_NO_FATAL_FAILURE(expectPanelOnScreen(pid, GetParam().program + "-changing-what-was-typed"));
    key("Tab");
    EXPECT_TRUE(shows(above + kPrediction)) << text() << "\n" << lastOutput();
    EXPECT_TRUE(eventually([&] { return quillo->count("insertPrediction inserted") == 4; })) << lastOutput();
    key("ctrl+z");
    EXPECT_TRUE(shows(above)) << text();
    key("ctrl+z");
    EXPECT_TRUE(eventually([&] { return text() == above + "x"; }, 10s)) << text();
    key("ctrl+End");
    key("BackSpace");
    key("BackSpace");
    ASSERT_TRUE(shows(initial + kPrediction + "\n" + kUnicodePrediction)) << text();

    // Typing against the prediction takes it away, and Tab is the editor's
    // again.
    answer("one");
    key("Return");
    type("le");
    ASSERT_NO_FATAL_FAILURE(expectPanelOnScreen(pid, GetParam().program + "-before-typing-on"));
    answer("none");
    type("x");
    EXPECT_TRUE(panelHides()) << lastOutput() << saved("typed-against");
    const std::string typed = initial + kPrediction + "\n" + kUnicodePrediction + "\nlex";
    ASSERT_TRUE(shows(typed)) << text();
    key("Tab");
    EXPECT_TRUE(eventually([&] { return text().size() > typed.size(); })) << text();
    EXPECT_TRUE(text().starts_with(typed)) << text();
    EXPECT_EQ(text().find(kPrediction, typed.size()), std::string::npos) << text();
}

TEST_P(RealEditor, anEditorStartedAgainIsFollowedAndAFileOfAnotherProjectAsksForConsent) {
    // Started the other way round from the test above.
    ASSERT_NO_FATAL_FAILURE(start(!GetParam().quilloFirst));
    type("le");
    ASSERT_TRUE(quillo->waitForOutput("prediction received")) << lastOutput();

    // Quit and started again, it is followed again.
    const size_t followed = quillo->count(fileFollowed());
    editor.reset();
    ASSERT_TRUE(quillo->waitForOutput("detect termination detected")) << lastOutput();
    ASSERT_NO_FATAL_FAILURE(startEditor());
    std::string reopened;
    ASSERT_TRUE(eventually([&] {
        key("ctrl+End");
        reopened = text();
        return reopened.starts_with("import Foundation") && caret() == characters(reopened);
    }, 20s)) << reopened;
    ASSERT_TRUE(eventually([&] { return quillo->count(fileFollowed()) > followed; }, 20s)) << lastOutput();
    type("le");
    ASSERT_TRUE(shows(reopened + "le")) << text();
    ASSERT_NO_FATAL_FAILURE(expectPanelOnScreen(editor->process().processIdentifier(),
                                                GetParam().program + "-started-again"));

    const fs::path other = home / "other" / "second.swift";
    fs::create_directories(other.parent_path());
    std::ofstream(other) << "import Other\n\n";
    secondEditor = launchEditor(other);
    // A single-instance editor opens it in the running process.
    pid_t pid = 0;
    ASSERT_TRUE(eventually([&] {
        for (pid_t owner : {secondEditor->process().processIdentifier(), editor->process().processIdentifier()}) {
            for (const auto& window : visibleWindows(owner)) {
                if (capture("xdotool", {"getwindowname", window}).find("second.swift") != std::string::npos) pid = owner;
            }
        }
        return pid != 0;
    }, 20s)) << secondEditor->output() << saved("second-file");
    ASSERT_TRUE(activate(pid, "second.swift")) << saved("second-file");
    ASSERT_TRUE(quillo->waitForOutput("updateActiveFileURL file://" + other.string())) << quillo->output();
    ASSERT_TRUE(quillo->waitForOutput("isAutocompleteEnabledForCurrentFile=nil")) << quillo->output();
    std::string before;
    ASSERT_TRUE(eventually([&] {
        key("ctrl+End");
        before = text(pid);
        return before.starts_with("import Other\n") && caret(pid) == characters(before);
    })) << before;
    const size_t asked = quillo->count("prediction received");
    type("le");
    ASSERT_TRUE(shows(before + "le", pid)) << text(pid);
    // The prompt shows beside it, and nothing is asked for this file.
    ASSERT_NO_FATAL_FAILURE(expectPanelOnScreen(pid, GetParam().program + "-consent-prompt"));
    EXPECT_TRUE(quillo->waitForOutput("autocomplete is disabled for current file"));
    EXPECT_EQ(quillo->count("prediction received"), asked) << quillo->output();
}

TEST_P(RealEditor, aHungEditorHoldsNeitherQuilloNorTheChatKey) {
    ASSERT_NO_FATAL_FAILURE(start(!GetParam().quilloFirst));
    type("le");
    ASSERT_TRUE(shows(initial + "le")) << text();
    ASSERT_TRUE(panelShows());
    // One of quillo's windows answers pings from its main thread.
    const pid_t quilloPid = quillo->process().processIdentifier();
    std::optional<xcb_window_t> probed;
    for (const auto& window : windowIds(capture("xdotool", {"search", "--pid", std::to_string(quilloPid)}))) {
        const auto id = static_cast<xcb_window_t>(std::stoul(window));
        if (MainThreadProbe::answers(id, quilloPid)) {
            probed = id;
            break;
        }
    }
    ASSERT_TRUE(probed) << "no window of quillo answers a ping";
    auto element = editorElement();
    ASSERT_TRUE(element);

    // What quillo's main thread may be held for; a sanitizer slows every call.
    const auto kBlockBound = 300ms * testing_support::kRealTimeStretch;
    editor->process().sendSignal(SIGSTOP);
    const auto end = Clock::now() + 10s;
    MainThreadProbe probe(*probed, quilloPid);
    // Reads from another process are answered from what is known of the
    // editor, at once.
    int calls = 0;
    for (const auto readsEnd = Clock::now() + 2s; Clock::now() < readsEnd; ++calls) {
        const auto started = Clock::now();
        const auto queuedBefore = runQueueWait("/proc/thread-self/schedstat");
        platform::ax::AttributeValue value;
        EXPECT_EQ(element->copyAttributeValue("AXValue", value), platform::ax::AXErrorCode::success);
        EXPECT_EQ(value, platform::ax::AttributeValue(initial + "le"));
        EXPECT_LT(Clock::now() - started - (runQueueWait("/proc/thread-self/schedstat") - queuedBefore), 50ms)
            << "call " << calls;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_GT(calls, 5);
    // The chat opens over the hung editor, and the editor comes back to the
    // front, which has quillo read it again.
    key("super+g");
    EXPECT_TRUE(eventually([&] {
        return capture("xdotool", {"getactivewindow", "getwindowpid"}) == std::to_string(quilloPid);
    })) << "the chat comes to the front; " << lastOutput();
    EXPECT_TRUE(activate(editor->process().processIdentifier()));
    // Looked at again (its frame, for the panel), it answers nothing: stale,
    // the panel hides.
    EXPECT_TRUE(quillo->waitForOutput("has answered nothing for 2000 ms", 8s)) << lastOutput();
    EXPECT_TRUE(panelHides()) << lastOutput();
    while (Clock::now() < end) std::this_thread::sleep_for(50ms);
    const auto result = probe.result();
    const std::string fileRead = fileFollowed();
    const size_t found = quillo->count(fileRead);
    editor->process().sendSignal(SIGCONT);
    EXPECT_GE(result.sent, 50);  // the probe ran through the hang (fewer on a loaded machine)
    EXPECT_LT(result.longestInProgram, kBlockBound)
        << result.answered << " of " << result.sent << " pings answered, the longest " << result.longestOnTheClock.count()
        << " ms on the clock, quillo's main thread running " << result.longestWorking.count()
        << " ms of it and held " << result.longestHeld.count() << " ms in calls other than its event loop's wait ("
        << result.heldIn << "); one ping kept by quillo's main thread " << result.longestInProgram.count()
        << " ms; what quillo told of the editor:\n" << linesWith({"platform:ax"});

    // Once it answers again, it is found, read and completed again.
    EXPECT_TRUE(eventually([&] { return text() == initial + "le"; }, 10s))
        << "the editor " << (editor->process().isRunning() ? "runs" : "has ended") << "; it said:\n"
        << editor->output();
    EXPECT_TRUE(eventually([&] { return quillo->count(fileRead) > found; }, 10s)) << lastOutput();
    ASSERT_TRUE(activate(editor->process().processIdentifier()));
    const size_t asked = quillo->count("prediction received");
    type("t");
    EXPECT_TRUE(timed("a prediction came", [&] { return quillo->count("prediction received") > asked; })) << lastOutput();
    EXPECT_TRUE(quillo->process().isRunning());
}

// Makes an editor slow as on a loaded machine: it runs `running` of every
// `stopped + running`, so a call waits up to `stopped` for its answer.
class SlowDown {
public:
    SlowDown(pid_t pid, std::chrono::milliseconds stopped, std::chrono::milliseconds running)
        : thread_([this, pid, stopped, running] {
              while (!done_) {
                  ::kill(pid, SIGSTOP);
                  std::this_thread::sleep_for(stopped);
                  ::kill(pid, SIGCONT);
                  std::this_thread::sleep_for(running);
              }
          }) {}
    ~SlowDown() {
        done_ = true;
        thread_.join();
    }
    SlowDown(const SlowDown&) = delete;
    SlowDown& operator=(const SlowDown&) = delete;

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// An editor that answers late (but answers) is followed all the same: no
// call to it is given up for being slow.
class SlowEditor : public RealEditor {};

TEST_P(SlowEditor, stoppedFourHundredMillisecondsOfEveryFiveHundredStillGetsItsPrediction) {
    ASSERT_NO_FATAL_FAILURE(start(GetParam().quilloFirst));
    const pid_t pid = editor->process().processIdentifier();
    {
        SlowDown slow(pid, 400ms, 100ms);
        type("le");
        ASSERT_TRUE(shows(initial + "le")) << text();
        ASSERT_NO_FATAL_FAILURE(expectPanelOnScreen(pid, GetParam().program + "-slow"));
        key("Tab");
        EXPECT_TRUE(shows(initial + kPrediction)) << text() << "\n" << lastOutput();
    }
    EXPECT_EQ(quillo->count("insertPrediction inserted"), 1u) << lastOutput();
}

// The chat key over an editor takes its selection as a fenced block and its
// file as a context item, as over the simulated editor.
class ChatOverEditor : public RealEditor {};

TEST_P(ChatOverEditor, theChatKeyTakesTheSelectionAndTheFile) {
    platform::UserDefaults::standard().set(quillo::Preferences::logMessageTextKey, true);
    ASSERT_NO_FATAL_FAILURE(start(GetParam().quilloFirst));
    key("ctrl+Home");
    key("shift+End");
    ASSERT_TRUE(eventually([&] {
        auto element = editorElement();
        auto range = element ? quillo::selectedTextRange(*element) : std::nullopt;
        return range && range->upperBound - range->lowerBound == 17;
    })) << text();
    // Quillo has seen it too: its editor's events reach it later than the
    // key does.
    ASSERT_TRUE(quillo->waitForOutput("cursorPosition=0...17")) << lastOutput();
    key("super+g");
    // What the chat key met on its way, for failure messages.
    const std::vector<std::string> chatKeyPath{"Hot key", "hotkey", "ChatManager", "getSelectedText", "takeXcodeContext",
                                               "platform:ax", "NSWorkspace", "applicationDid", "notif=AXFocused"};
    EXPECT_TRUE(quillo->waitForOutput("RunningXcodeApp getSelectedText = import Foundation"))
        << windowsOf(editor->process().processIdentifier()) << "\n" << linesWith(chatKeyPath);
    EXPECT_TRUE(quillo->waitForOutput("ChatViewModel takeXcodeContext file=" + file.string()))
        << linesWith(chatKeyPath);

    // Back from the chat, the editor is followed again. Its activation looks
    // the editor up afresh; the window's own notice may come while that
    // replaces the observer it was posted to, and is then not delivered.
    const pid_t pid = editor->process().processIdentifier();
    ASSERT_TRUE(eventually([&] {
        return capture("xdotool", {"getactivewindow", "getwindowpid"}) ==
               std::to_string(quillo->process().processIdentifier());
    })) << "the chat comes to the front; " << windowsOf(pid) << "\n"
        << linesWith(chatKeyPath);
    const std::string activated = "RunningXcodeApp NSWorkspace detect Xcode did activate";
    const std::string found = "RunningXcodeApp updateEditor found axEditor";
    const std::string tookForAGrab = "its window is active again, the keyboard focus never left it";
    const size_t activations = quillo->count(activated), finds = quillo->count(found), grabs = quillo->count(tookForAGrab);
    ASSERT_TRUE(activate(pid)) << windowsOf(pid);
    const std::vector<std::string> returnPath{"did activate", "updateEditor", "notif=AXFocused", "keyboard focus"};
    ASSERT_TRUE(eventually([&] { return quillo->count(activated) > activations && quillo->count(found) > finds; }))
        << linesWith(returnPath);
    if (GetParam().program == "gedit") {
        // Typed on, the editor shows the prediction beside it. (Kate, slow on
        // the accessibility bus under load, was seen read with no focused
        // editor after the return for longer than these waits.)
        std::string back;
        ASSERT_TRUE(eventually([&] {
            // The chat's own activation, late on a loaded desktop, may take
            // the front back once: the keys go to the editor again.
            if (capture("xdotool", {"getactivewindow", "getwindowpid"}) != std::to_string(pid)) activate(pid);
            key("ctrl+End");
            back = text();
            return back.starts_with("import Foundation") && caret() == characters(back);
        })) << back << "\n" << windowsOf(pid);
        type("le");
        ASSERT_TRUE(shows(back + "le")) << text();
        ASSERT_NO_FATAL_FAILURE(expectPanelOnScreen(pid, GetParam().program + "-back-from-chat"))
            << linesWith(returnPath);
        // The editor's events are read in order: the typing's came after its
        // window's, which were not taken for a key grab's.
        EXPECT_EQ(quillo->count(tookForAGrab), grabs) << linesWith(returnPath);
    }
}

// Kate accepts through its External Tool, which Quillo writes into a fresh
// home; the prediction goes in once, caret after it, and one undo takes it
// back to what was typed, nothing selected, and shows the prediction again.
class KateExternalTool : public RealEditor {};

TEST_P(KateExternalTool, aPredictionGoesInOnceThroughTheToolAndUndoTakesItBack) {
    namespace kate_tools = quillo::kate_tools;
    ASSERT_FALSE(kate_tools::readsToolsFolder());
    ASSERT_TRUE(kate_tools::letKateReadToolsFolder(QUILLO_PROGRAM));
    EXPECT_TRUE(kate_tools::readsToolsFolder());
    size_t builtIn = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(kate_tools::toolsFolder())) ++builtIn;
    EXPECT_GT(builtIn, 3u) << "Kate's built-in tools are kept";
    // Nothing is installed into Kate: the set-up's mark follows its tool.
    quillo::Preferences::setIsExtensionInstalled(false);

    // Kate counts offsets in UTF-16 units: an emoji above the caret counts
    // two, and the lines it selects for the tool are still the right ones.
    std::ofstream(file) << "import Foundation\nlet face = \"\U0001F600\"\n\n";
    ASSERT_NO_FATAL_FAILURE(start(true));
    std::ifstream tool(kate_tools::toolFile());
    std::string toolText((std::istreambuf_iterator<char>(tool)), {});
    EXPECT_NE(toolText.find("executable=" + (fs::path(QUILLO_PROGRAM).parent_path() / "quillo-extension").string()),
              std::string::npos)
        << toolText;
    const pid_t pid = editor->process().processIdentifier();

    type("le");
    ASSERT_TRUE(shows(initial + "le")) << text();
    ASSERT_TRUE(quillo->waitForOutput("prediction received = <private>")) << lastOutput();
    ASSERT_NO_FATAL_FAILURE(expectPanelOnScreen(pid, "kate-prediction"));

    key("Tab");
    EXPECT_TRUE(shows(initial + kPrediction)) << text() << lastOutput();
    EXPECT_TRUE(eventually([] { return quillo::Preferences::isExtensionInstalled(); })) << lastOutput();
    // Once: still so after the next prediction (for the new line) came.
    EXPECT_TRUE(eventually([&] { return quillo->count("prediction received") >= 2; })) << lastOutput();
    EXPECT_TRUE(shows(initial + kPrediction)) << text();

    const size_t predictions = quillo->count("prediction received");
    key("ctrl+z");
    const std::string typed = initial + "le";
    auto selection = [&] {
        auto element = editorElement();
        auto range = element ? quillo::selectedTextRange(*element) : std::nullopt;
        return range ? std::pair{range->lowerBound, range->upperBound} : std::pair<int64_t, int64_t>{-1, -1};
    };
    EXPECT_TRUE(eventually([&] {
        return text() == typed && selection() == std::pair{characters(typed), characters(typed)};
    })) << text() << " selected " << selection().first << "-" << selection().second;
    EXPECT_TRUE(eventually([&] { return quillo->count("prediction received") > predictions; })) << lastOutput();
    ASSERT_NO_FATAL_FAILURE(expectPanelOnScreen(pid, "kate-prediction-after-undo"));
    // Quillo puts the caret back at the first change it hears of after the
    // undo key (or has nothing to put back), or gives up after a while. Its
    // key monitor and Kate's events reach it by separate roads: on a loaded
    // machine the undo's change can come first, and the change a key typed
    // now makes would be the one it answers, the caret put back before that
    // key. The user types on once it is done.
    ASSERT_TRUE(eventually([&] {
        return quillo->count("CursorPositionFixer undoHotkeyPressed") + quillo->count("undo changed nothing") > 0;
    })) << linesWith({"undoHotkeyPressed", "CursorPositionFixer", "notif=AXValueChanged"});
    // The next key adds to what was typed.
    type("t");
    EXPECT_TRUE(shows(typed + "t")) << text() << "\n"
                                    << linesWith({"undoHotkeyPressed", "CursorPositionFixer", "notif=AXValueChanged"});

    // A prediction shorter than the line only takes characters away: they go.
    type(" answer = 42zz");
    ASSERT_TRUE(shows(typed + "t answer = 42zz")) << text();
    const size_t beforeDeletion = quillo->count("prediction received");
    ASSERT_TRUE(eventually([&] { return quillo->count("prediction received") > beforeDeletion; })) << lastOutput();
    ASSERT_NO_FATAL_FAILURE(expectPanelOnScreen(pid, "kate-prediction-taking-characters-away"));
    key("Tab");
    EXPECT_TRUE(shows(initial + kPrediction)) << text() << lastOutput();
}

// Kate names the file's folder in its title only with its setting on: until
// then the panel says which to turn on, by the name this Kate gives it, and
// once it is on the file is followed.
TEST_P(KateExternalTool, withoutTheFolderInItsTitleThePanelSaysWhatToTurnOn) {
    namespace kate_tools = quillo::kate_tools;
    // Quillo's tool is in Kate's menu: the panel has nothing else to say.
    ASSERT_TRUE(kate_tools::letKateReadToolsFolder(QUILLO_PROGRAM));
    std::ofstream(config / "katerc") << "[General]\nShow Full Path in Title=false\n";
    ASSERT_NO_FATAL_FAILURE(startQuillo());
    ASSERT_NO_FATAL_FAILURE(startEditor());
    const pid_t pid = editor->process().processIdentifier();
    ASSERT_NO_FATAL_FAILURE(expectPanelOnScreen(pid, "kate-show-path"));
    EXPECT_EQ(quillo->count(fileFollowed()), 0u);

    std::optional<quillo::AXUIElement> item;
    ASSERT_TRUE(eventually([&] {
        item = quillo::orNothing(
            [&] { return quillo::getElementAttribute(quillo::AXUIElement::application(pid), "AXMenuBar"); });
        std::vector<quillo::AXUIElement> path;
        bool first = true;
        for (const char* title : {kate_tools::kShowPathMenu, kate_tools::kShowPathItem}) {
            if (!item) break;
            item = quillo::children(*item, std::exchange(first, false), path, [title](const quillo::AXUIElement& e) {
                return quillo::orNothing([&] { return quillo::getStringAttribute(e, "AXTitle"); }).value_or("") == title;
            });
        }
        return item.has_value();
    }, 20s)) << "Kate has no " << kate_tools::kShowPathMenu << " \u203a " << kate_tools::kShowPathItem;
    // A press the editor was too slow to answer may still come through:
    // pressed again only once its title evidently did not change.
    auto titleNamesFolder = [&] {
        return capture("xdotool", {"getactivewindow", "getwindowname"}).find(" @ ") != std::string::npos;
    };
    EXPECT_TRUE(eventually([&] {
        item->performAction("AXPress", nullptr);
        return eventually(titleNamesFolder, 5s);
    }, 30s)) << capture("xdotool", {"getactivewindow", "getwindowname"});
    // Back in Kate from elsewhere, as after the menu, the file is followed.
    ASSERT_TRUE(activate(quillo->process().processIdentifier()));
    ASSERT_TRUE(activate(pid));
    EXPECT_TRUE(quillo->waitForOutput(fileFollowed())) << lastOutput();
    EXPECT_TRUE(panelHides()) << saved("kate-path-shown");
}

INSTANTIATE_TEST_SUITE_P(Editors, ChatOverEditor,
                         ::testing::Values(EditorCase{"gedit", {"--new-window"}, true},
                                           EditorCase{"kate", {"-n"}, true}),
                         [](const auto& info) { return info.param.program; });

INSTANTIATE_TEST_SUITE_P(Editors, SlowEditor, ::testing::Values(EditorCase{"gedit", {"--new-window"}, true}),
                         [](const auto& info) { return info.param.program; });

INSTANTIATE_TEST_SUITE_P(Editors, KateExternalTool, ::testing::Values(EditorCase{"kate", {"-n"}, true}),
                         [](const auto& info) { return info.param.program; });

INSTANTIATE_TEST_SUITE_P(Editors, RealEditor,
                         ::testing::Values(EditorCase{"gedit", {"--new-window"}, true},
                                           EditorCase{"gnome-text-editor", {"--standalone", "--ignore-session"}, false},
                                           EditorCase{"mousepad", {"--disable-server"}, true}),
                         [](const auto& info) {
                             std::string name = info.param.program;
                             std::erase(name, '-');
                             return name;
                         });

}  // namespace
