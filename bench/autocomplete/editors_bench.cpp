// Completion in gedit, GNOME Text Editor, Mousepad and Kate as a user meets
// it: the real quillo program (with halvane and the fake language server)
// on Xvfb with openbox, each editor on a 5,000-line file. Per editor, side
// by side in one run:
//   - Quillo's main thread: a _NET_WM_PING to one of its windows every 20 ms
//     while a key is typed every 25 ms, how long each waits for its answer
//     (p99, max), with and without eight busy loops beside;
//   - a key (as the X server takes it) to the prediction's pixels on the
//     screen, less the debounce, and where that time goes;
//   - under eight busy loops, how many of 30 keys had their prediction shown.
// QUILLO_BENCH_PROGRAMS=<folder> runs the quillo found there (another
// build's bin folder) instead of this build's, to compare the two;
// QUILLO_BENCH_EDITORS=<program>,... runs only those editors.
// QUILLO_BENCH_ROUNDS=<n> gives only the key to the prediction painted, in
// n rounds that take the chosen editors in turn, each round's median and
// its ratio to gedit's in the same round.
// QUILLO_BENCH_FILE_MB=<n> has the file n MB long; QUILLO_BENCH_PAUSES=<n>
// then types ten keys n times, a second and a half apart, and counts the
// requests each pause sent, the predictions it brought and the times the
// editor was taken for silent.
// A plain timed driver, one line per figure.
#include <unistd.h>
#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include "bench/support/editor_desktop.hpp"
#include "platform/core/x11_display.hpp"
#include "quillo/autocomplete/autocomplete_auth_checker.hpp"
#include "quillo/autocomplete/autocomplete_panel_view.hpp"
#include "quillo/autocomplete/autocomplete_window_manager.hpp"
#include "quillo/autocomplete/panel_window.hpp"
#include "quillo/xcode/kate_tools.hpp"
#include "shared/keychain.hpp"
#include "tests/support/completion_settings.hpp"
#include "tests/support/keyring_session.hpp"
#include "tests/support/main_thread_probe.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/scratch.hpp"

namespace {

namespace fs = std::filesystem;
using namespace bench_support;
using Milliseconds = std::chrono::duration<double, std::milli>;
using namespace std::chrono_literals;

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t index = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
    return values[index];
}

// Quillo's windows on the X server, looked at from here.
class Screen {
public:
    Screen() : connection_(platform::connectToDisplay()) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        pid_ = atom("_NET_WM_PID");
    }
    ~Screen() { xcb_disconnect(connection_); }

    // The process's windows, top-level and reparented ones alike.
    std::vector<xcb_window_t> windowsOf(pid_t pid) {
        std::vector<xcb_window_t> found;
        std::function<void(xcb_window_t, int)> visit = [&](xcb_window_t window, int depth) {
            if (owner(window) == pid) found.push_back(window);
            if (depth == 2) return;
            auto* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr);
            if (!tree) return;
            const xcb_window_t* children = xcb_query_tree_children(tree);
            std::vector<xcb_window_t> list(children, children + xcb_query_tree_children_length(tree));
            free(tree);
            for (xcb_window_t child : list) visit(child, depth + 1);
        };
        visit(root_, 0);
        return found;
    }

    std::optional<std::pair<int, int>> size(xcb_window_t window) {
        auto* geometry = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
        if (!geometry) return std::nullopt;
        std::pair<int, int> result{geometry->width, geometry->height};
        free(geometry);
        return result;
    }

    bool viewable(xcb_window_t window) {
        auto* attributes =
            xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr);
        const bool shown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        free(attributes);
        return shown;
    }

    // What the window shows in the rectangle; empty while it is not shown.
    std::vector<uint8_t> image(xcb_window_t window, int x, int y, int width, int height) {
        auto* reply = xcb_get_image_reply(
            connection_,
            xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, static_cast<int16_t>(x),
                          static_cast<int16_t>(y), static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0u),
            nullptr);
        if (!reply) return {};
        std::vector<uint8_t> pixels(xcb_get_image_data(reply), xcb_get_image_data(reply) + xcb_get_image_data_length(reply));
        free(reply);
        return pixels;
    }

private:
    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        free(reply);
        return value;
    }
    pid_t owner(xcb_window_t window) {
        auto* reply = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, pid_, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        pid_t pid = 0;
        if (reply && xcb_get_property_value_length(reply) == 4) {
            pid = static_cast<pid_t>(*static_cast<uint32_t*>(xcb_get_property_value(reply)));
        }
        free(reply);
        return pid;
    }

    xcb_connection_t* connection_;
    xcb_window_t root_;
    xcb_atom_t pid_;
};

// When each key reached the X server: its raw key presses, as the root
// window is told of them, whatever window has the focus. The time a
// process started to type it takes to start is no part of the key's way.
class KeyClock {
public:
    KeyClock() : connection_(platform::connectToDisplay()) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        const auto* input = xcb_get_extension_data(connection_, &xcb_input_id);
        if (!input || !input->present) return;
        opcode_ = input->major_opcode;
        free(xcb_input_xi_query_version_reply(connection_, xcb_input_xi_query_version(connection_, 2, 2), nullptr));
        struct {
            xcb_input_event_mask_t head;
            uint32_t bits;
        } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS};
        xcb_input_xi_select_events(connection_, root, 1, &mask.head);
        xcb_flush(connection_);
        thread_ = std::thread([this] { run(); });
    }
    ~KeyClock() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        xcb_disconnect(connection_);
    }
    // The first key press from `since` on, else `since`.
    BenchClock::time_point pressSince(BenchClock::time_point since) {
        std::lock_guard lock(mutex_);
        for (auto when : presses_) {
            if (when >= since) return when;
        }
        return since;
    }

private:
    void run() {
        while (!stop_) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                const auto now = BenchClock::now();
                const auto* generic = reinterpret_cast<xcb_ge_generic_event_t*>(event);
                if ((event->response_type & 0x7f) == XCB_GE_GENERIC && generic->extension == opcode_ &&
                    generic->event_type == XCB_INPUT_RAW_KEY_PRESS) {
                    std::lock_guard lock(mutex_);
                    presses_.push_back(now);
                }
                free(event);
            }
            pollfd fd{xcb_get_file_descriptor(connection_), POLLIN, 0};
            ::poll(&fd, 1, 20);
        }
    }

    xcb_connection_t* connection_;
    uint8_t opcode_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<BenchClock::time_point> presses_;
    std::thread thread_;
};

// When the editors' text-changed events crossed the accessibility bus, as a
// monitor of that bus saw them: the editor's own lag, apart from Quillo's.
class BusEventClock {
public:
    BusEventClock() {
        const auto monitor = testing_support::findProgram("dbus-monitor");
        std::string address;
        auto xprop = std::make_unique<platform::Process>();
        xprop->setExecutable(*testing_support::findProgram("xprop"));
        xprop->setArguments({"-root", "AT_SPI_BUS"});
        xprop->setStandardOutput(platform::Process::Stream::pipe);
        xprop->setStandardError(platform::Process::Stream::null);
        xprop->setStandardOutputHandler([&address](std::string_view chunk) { address += chunk; });
        xprop->launch();
        xprop->waitUntilExit();
        const auto start = address.find('"'), stop = address.rfind('"');
        if (!monitor || start == std::string::npos || stop <= start) return;
        address = address.substr(start + 1, stop - start - 1);
        // The monitor stamps each message with the wall clock.
        wallToSteady_ = BenchClock::now().time_since_epoch() -
                        std::chrono::duration_cast<BenchClock::duration>(
                            std::chrono::system_clock::now().time_since_epoch());
        process_.setExecutable(*monitor);
        process_.setArguments({"--address", address, "--profile",
                               "type='signal',interface='org.a11y.atspi.Event.Object',member='TextChanged'"});
        process_.setStandardOutput(platform::Process::Stream::pipe);
        process_.setStandardError(platform::Process::Stream::null);
        process_.setStandardOutputHandler([this](std::string_view chunk) { keep(chunk); });
        process_.setParentDeathSignal(SIGKILL);
        process_.launch();
    }
    ~BusEventClock() {
        if (process_.isRunning()) process_.terminate();
        process_.waitUntilExit();
    }
    std::vector<BenchClock::time_point> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    // "sig<TAB>seconds.micros<TAB>..."
    void keep(std::string_view chunk) {
        std::lock_guard lock(mutex_);
        text_ += chunk;
        for (size_t end; (end = text_.find('\n', seen_)) != std::string::npos; seen_ = end + 1) {
            const std::string line = text_.substr(seen_, end - seen_);
            if (!line.starts_with("sig\t")) continue;
            const double seconds = std::atof(line.c_str() + 4);
            const auto wall = std::chrono::duration_cast<BenchClock::duration>(std::chrono::duration<double>(seconds));
            events_.push_back(BenchClock::time_point(wall + wallToSteady_));
        }
    }

    platform::Process process_;
    BenchClock::duration wallToSteady_{};
    std::mutex mutex_;
    std::string text_;
    size_t seen_ = 0;
    std::vector<BenchClock::time_point> events_;
};

// Quillo as a user starts it, its output read as it comes.
class Quillo {
public:
    Quillo(const fs::path& program, std::vector<std::string> environment) {
        process_.setExecutable(program.string());
        process_.setEnvironment(std::move(environment));
        process_.setStandardOutput(platform::Process::Stream::pipe);
        process_.setStandardError(platform::Process::Stream::pipe);
        auto keep = [this](std::string_view chunk) {
            const auto now = BenchClock::now();
            std::lock_guard lock(mutex_);
            output_ += chunk;
            for (size_t end; (end = output_.find('\n', seen_)) != std::string::npos; seen_ = end + 1) {
                const std::string_view line(output_.data() + seen_, end - seen_);
                if (line.find("prediction received") != std::string_view::npos) replies_.push_back(now);
                if (line.find("notif=AXValueChanged") != std::string_view::npos) notices_.push_back(now);
                if (line.find("has answered nothing for") != std::string_view::npos) ++stale_;
                if (line.find("XPC client calling proxy.getCompletion") != std::string_view::npos) ++requests_;
            }
        };
        process_.setStandardOutputHandler(keep);
        process_.setStandardErrorHandler(keep);
        process_.setParentDeathSignal(SIGKILL);
        process_.launch();
    }
    ~Quillo() {
        if (process_.isRunning()) process_.terminate();
        process_.waitUntilExit();
    }
    bool said(const std::string& text) {
        std::lock_guard lock(mutex_);
        return output_.find(text) != std::string::npos;
    }
    // When each prediction came, from the start.
    std::vector<BenchClock::time_point> replies() {
        std::lock_guard lock(mutex_);
        return replies_;
    }
    pid_t pid() const { return process_.processIdentifier(); }
    int staleCount() {
        std::lock_guard lock(mutex_);
        return stale_;
    }
    // The completion requests sent to the service.
    int requestCount() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // When quillo heard of each edit.
    std::vector<BenchClock::time_point> notices() {
        std::lock_guard lock(mutex_);
        return notices_;
    }

private:
    platform::Process process_;
    std::mutex mutex_;
    std::string output_;
    size_t seen_ = 0;
    std::vector<BenchClock::time_point> replies_;
    std::vector<BenchClock::time_point> notices_;
    int stale_ = 0;
    int requests_ = 0;
};

// Eight programs that only spin, as a busy machine has.
class BusyLoops {
public:
    BusyLoops() {
        for (int i = 0; i < 8; ++i) loops_.push_back(launch("/bin/sh", {"-c", "while :; do :; done"}));
    }
    ~BusyLoops() {
        for (auto& loop : loops_) {
            loop->kill();
            loop->waitUntilExit();
        }
    }

private:
    std::vector<std::unique_ptr<platform::Process>> loops_;
};

struct Pings {
    double p99 = 0, max = 0;
    size_t count = 0;
};

// Pings the window every 20 ms while a key is typed every 25 ms, and for
// half a second after; a ping never answered counts what it waited. The time
// quillo's main thread, the X server or the prober only waited for a
// processor is the loaded machine's and left out (MainThreadProbe).
Pings pingWhileTyping(xcb_window_t window, pid_t quillo, const std::string& keys) {
    testing_support::MainThreadProbe probe(window, quillo, 20ms);
    auto typing = launch(*testing_support::findProgram("xdotool"), {"type", "--delay", "25", keys});
    typing->waitUntilExit();
    std::this_thread::sleep_for(500ms);
    std::vector<double> waits;
    for (const auto wait : probe.result().waits) waits.push_back(Milliseconds(wait).count());
    return {percentile(waits, 0.99), percentile(waits, 1.0), waits.size()};
}

std::optional<BenchClock::time_point> firstAfter(const std::vector<BenchClock::time_point>& times,
                                                 BenchClock::time_point after) {
    for (auto t : times) {
        if (t >= after) return t;
    }
    return std::nullopt;
}

struct Keys {
    std::vector<double> toPainted;  // less the debounce
    // The way there: the key to the editor's event on the accessibility
    // bus (the editor's own lag), to quillo's notice of the edit (quillo's
    // read of what changed), the notice to the prediction (less the
    // debounce: quillo and halvane ask the language server), the prediction
    // to its pixels.
    std::vector<double> toBusEvent, toNotice, toPrediction, toPixels;
    int shown = 0, typed = 0;
};

// One key at a time, each answered with another prediction than the last:
// from the key to the first picture of the panel after its prediction came
// that differs from what it showed before the key.
Keys typeAndWatchThePanel(Screen& screen, KeyClock& keyClock, BusEventClock& busClock, Quillo& quillo,
                          xcb_window_t panel, const fs::path& answerFile, int count) {
    Keys keys;
    const double debounce = Milliseconds(quillo::AutocompleteWindowManager::debounceDelay).count();
    // The box lies above the badge, at the window's bottom.
    const int width = quillo::AutocompletePanelView::maxWidth;
    const int height = quillo::AutocompletePanelView::maxHeight + quillo::panelBadgeRoom;
    auto picture = [&] {
        return screen.viewable(panel) ? screen.image(panel, 0, height - quillo::panelBadgeRoom - 120, width, 120)
                                      : std::vector<uint8_t>{};
    };
    for (int i = 0; i < count; ++i) {
        std::ofstream(answerFile) << (i % 2 ? "one" : "unicode") << "\n";
        const auto before = picture();
        const size_t replies = quillo.replies().size();
        ++keys.typed;
        const auto typing = BenchClock::now();
        xdotool({"type", i % 2 ? "e" : "t"});
        const auto key = keyClock.pressSince(typing);
        std::optional<BenchClock::time_point> painted;
        waitFor([&] {
            const auto all = quillo.replies();
            if (all.size() <= replies) return false;
            const auto now = BenchClock::now();
            auto shown = picture();
            if (shown.empty() || shown == before) return false;
            painted = now;
            return true;
        }, 10s);
        if (painted) {
            ++keys.shown;
            keys.toPainted.push_back(Milliseconds(*painted - key).count() - debounce);
            const auto notice = firstAfter(quillo.notices(), key);
            const auto prediction = firstAfter(quillo.replies(), key);
            const auto event = firstAfter(busClock.events(), key);
            if (notice && prediction && event && *event <= *notice) {
                keys.toBusEvent.push_back(Milliseconds(*event - key).count());
                keys.toNotice.push_back(Milliseconds(*notice - *event).count());
                keys.toPrediction.push_back(Milliseconds(*prediction - *notice).count() - debounce);
                keys.toPixels.push_back(Milliseconds(*painted - *prediction).count());
            }
        }
        // The editor and Quillo settle before the next key.
        std::this_thread::sleep_for(300ms);
    }
    return keys;
}

struct Pauses {
    int count = 0, requested = 0, requests = 0, answered = 0, predictions = 0, stale = 0;
};

// The process's time on a processor so far.
std::chrono::milliseconds processorTime(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14 || i == 15) ticks += std::atol(field.c_str());
    }
    return std::chrono::milliseconds(ticks * 1000 / sysconf(_SC_CLK_TCK));
}

// A long file is still loading while the editor keeps a processor busy:
// waits until it used less than a tenth of one for a second.
void waitUntilIdle(pid_t pid) {
    const auto giveUp = BenchClock::now() + 120s;
    while (BenchClock::now() < giveUp) {
        const auto before = processorTime(pid);
        std::this_thread::sleep_for(1s);
        if (processorTime(pid) - before < 100ms) return;
    }
}

// Ten keys at the end of the file, then a pause of a second and a half,
// `count` times: how many pauses sent a request and brought a prediction.
Pauses typeInPauses(Quillo& quillo, int count) {
    Pauses pauses;
    const int staleBefore = quillo.staleCount();
    for (int i = 0; i < count; ++i) {
        const size_t before = quillo.replies().size();
        const int requestsBefore = quillo.requestCount();
        xdotool({"key", "ctrl+End"});
        xdotool({"type", "--delay", "60", i % 2 ? "let b = 2 " : "let a = 1 "});
        std::this_thread::sleep_for(1500ms);
        const size_t got = quillo.replies().size() - before;
        ++pauses.count;
        pauses.predictions += static_cast<int>(got);
        if (got > 0) ++pauses.answered;
        const int requests = quillo.requestCount() - requestsBefore;
        pauses.requests += requests;
        if (requests > 0) ++pauses.requested;
    }
    pauses.stale = quillo.staleCount() - staleBefore;
    return pauses;
}

struct EditorFigures {
    Pings idle, busy;
    Keys keys, busyKeys;
    Pauses pauses;
    std::string failure;
};

}  // namespace

int main(int, char** argv) {
    testing_support::reexecInKeyringSession(argv);
    FILE* out = fdopen(dup(1), "w");
    fs::path programs = fs::path(QUILLO_PROGRAM).parent_path();
    if (const char* other = std::getenv("QUILLO_BENCH_PROGRAMS")) programs = other;
    auto desktop = EditorDesktop::start();
    if (!desktop) {
        std::fprintf(out, "bench_completion_in_editors: no Xvfb with openbox, xdotool or accessibility bus\n");
        return 1;
    }
    // What the programs and libraries print stays out of the figures.
    if (!std::freopen("/dev/null", "w", stderr)) std::perror("bench_completion_in_editors: stderr");
    if (!std::freopen("/dev/null", "w", stdout)) std::perror("bench_completion_in_editors: stdout");
    testing_support::TempDir home;
    for (const char* sub : {"runtime", "config", "data"}) fs::create_directories(home / sub);
    fs::permissions(home / "runtime", fs::perms::owner_all);
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);

    // Quillo's settings, database and key, where it reads them.
    testing_support::setUpCompletionSettings();
    if (!quillo::Keychain::set(quillo::Keychain::codeiumApiKeyKey, "bench-key")) {
        std::fprintf(out, "bench_completion_in_editors: no keyring\n");
        return 1;
    }
    const fs::path support = home / "data" / "com.tollwick.vrex.Halvane" / "Codeium";
    fs::create_directories(support);
    fs::copy_file(FAKE_LANGUAGE_SERVER, support / "server", fs::copy_options::overwrite_existing);
    std::ofstream(support / "version") << "1.6.6";
    prepareKate(home / "config");
    quillo::kate_tools::letKateReadToolsFolder(programs / "quillo");

    const fs::path answerFile = home / "answer";
    std::vector<std::string> environment{"HOME=" + home.path().string(),
                                         "XDG_CONFIG_HOME=" + (home / "config").string(),
                                         "XDG_DATA_HOME=" + (home / "data").string(),
                                         "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
                                         "PATH=/usr/bin:/bin",
                                         "QT_QPA_PLATFORM=xcb",
                                         "FAKE_LS_ANSWER_FILE=" + answerFile.string()};
    for (const char* name : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS"}) {
        if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
    }

    // 5,000 lines, typed at the end.
    std::string typedKeys;
    while (typedKeys.size() < 240) typedKeys += "let value = other ";
    Screen screen;
    KeyClock keyClock;
    BusEventClock busClock;
    std::vector<std::pair<std::string, EditorFigures>> results;
    const std::string chosen = std::getenv("QUILLO_BENCH_EDITORS") ? std::getenv("QUILLO_BENCH_EDITORS") : "";
    auto setting = [](const char* name) { return std::getenv(name) ? std::atoi(std::getenv(name)) : 0; };
    const int rounds = setting("QUILLO_BENCH_ROUNDS");
    const size_t fileBytes = static_cast<size_t>(setting("QUILLO_BENCH_FILE_MB")) << 20;
    const int pauseCount = setting("QUILLO_BENCH_PAUSES");
    std::vector<EditorCase> runs;
    for (int round = 0; round < std::max(rounds, 1); ++round) {
        for (const auto& editorCase : allEditors()) {
            if (chosen.empty() || ("," + chosen + ",").find("," + editorCase.program + ",") != std::string::npos) {
                runs.push_back(editorCase);
            }
        }
    }
    int run = 0;
    for (const auto& editorCase : runs) {
        auto& [name, figures] = results.emplace_back(editorCase.program, EditorFigures{});
        const auto program = testing_support::findProgram(editorCase.program);
        if (!program) {
            figures.failure = "not installed";
            continue;
        }
        const fs::path project = home / ("project-" + name + "-" + std::to_string(++run));
        fs::create_directories(project);
        const fs::path file = project / "large.swift";
        {
            std::ofstream big(file);
            big << "import Foundation\n";
            for (size_t i = 1, written = 0; fileBytes ? written < fileBytes : i < 5000; ++i) {
                const std::string line = "let value" + std::to_string(i) + " = compute(items[" + std::to_string(i) +
                                         "], limit: 42)\n";
                big << line;
                written += line.size();
            }
        }
        quillo::AutocompleteAuthChecker::saveAuthorizationDecision(true, file.string(), true);
        std::ofstream(answerFile) << "one\n";

        Quillo quillo(programs / "quillo", environment);
        auto arguments = editorCase.arguments;
        arguments.push_back(file.string());
        auto editor = launch(*program, arguments, environment);
        const auto fail = [&](const char* what) {
            figures.failure = what;
            end(editor);
        };
        if (!waitFor([&] { return quillo.said("Reading editors over the accessibility bus"); }, 30s)) {
            fail("quillo did not start");
            continue;
        }
        if (!activate(editor->processIdentifier())) {
            fail("its window never became active");
            continue;
        }
        if (!waitFor([&] { return quillo.said("updateActiveFileURL file://" + file.string()); }, 60s)) {
            fail("its file was not followed");
            continue;
        }
        xdotool({"key", "ctrl+End"});
        if (pauseCount > 0) {
            waitUntilIdle(editor->processIdentifier());
            figures.pauses = typeInPauses(quillo, pauseCount);
            end(editor);
            continue;
        }
        xdotool({"type", "le"});
        // The first prediction starts the language server.
        // The panel by its size.
        std::optional<xcb_window_t> panel;
        waitFor([&] {
            for (xcb_window_t window : screen.windowsOf(quillo.pid())) {
                auto size = screen.size(window);
                if (size && screen.viewable(window) && size->first == quillo::AutocompletePanelView::maxWidth &&
                    size->second == quillo::AutocompletePanelView::maxHeight + quillo::panelBadgeRoom) {
                    panel = window;
                }
            }
            return panel && !quillo.replies().empty();
        }, 60s);
        if (!panel) {
            fail("no prediction was shown");
            continue;
        }
        // A window of quillo's that answers pings (its toolkit answers for
        // every window it manages).
        std::optional<xcb_window_t> pinged;
        for (xcb_window_t window : screen.windowsOf(quillo.pid())) {
            if (!pinged && testing_support::MainThreadProbe::answers(window, quillo.pid())) pinged = window;
        }
        if (!pinged) {
            fail("no window of quillo answers a ping");
            continue;
        }
        if (rounds > 0) {
            xdotool({"key", "Return"});
            figures.keys = typeAndWatchThePanel(screen, keyClock, busClock, quillo, *panel, answerFile, 10);
            end(editor);
            continue;
        }
        figures.idle = pingWhileTyping(*pinged, quillo.pid(), typedKeys);
        xdotool({"key", "Return"});
        figures.keys = typeAndWatchThePanel(screen, keyClock, busClock, quillo, *panel, answerFile, 30);
        {
            BusyLoops busy;
            xdotool({"key", "Return"});
            figures.busy = pingWhileTyping(*pinged, quillo.pid(), typedKeys);
            xdotool({"key", "Return"});
            figures.busyKeys = typeAndWatchThePanel(screen, keyClock, busClock, quillo, *panel, answerFile, 30);
        }
        end(editor);
    }

    // The service Quillo started, and any editor left, end with the run.
    testing_support::stopProcessesStartedFor(home / "runtime");
    double load[3] = {};
    if (getloadavg(load, 3) < 0) load[0] = load[1] = load[2] = -1;
    std::fprintf(out, "completion in editors, quillo from %s, %s file, load average %.2f %.2f %.2f\n",
                 programs.c_str(), fileBytes ? (std::to_string(fileBytes >> 20) + " MB").c_str() : "5,000-line",
                 load[0], load[1], load[2]);
    std::optional<double> gedit;
    for (size_t i = 0; i < results.size(); ++i) {
        const auto& [name, figures] = results[i];
        if (!figures.failure.empty()) {
            std::fprintf(out, "%-18s %s\n", name.c_str(), figures.failure.c_str());
            continue;
        }
        if (pauseCount > 0) {
            const auto& pauses = figures.pauses;
            std::fprintf(out,
                         "%-18s %d of %d pauses sent a request (%d requests), %d brought a prediction within the "
                         "pause (%d predictions); taken for silent %d times\n",
                         name.c_str(), pauses.requested, pauses.count, pauses.requests, pauses.answered,
                         pauses.predictions, pauses.stale);
            continue;
        }
        if (rounds > 0) {
            const double median = percentile(figures.keys.toPainted, 0.5);
            if (name == "gedit") gedit = median;
            std::fprintf(out, "round %zu %-18s key to prediction painted, less the debounce: median %.0f ms (%d of %d "
                         "shown)", i / (results.size() / static_cast<size_t>(rounds)) + 1, name.c_str(), median,
                         figures.keys.shown, figures.keys.typed);
            if (name != "gedit" && gedit) std::fprintf(out, ", %.2fx gedit's", median / *gedit);
            std::fprintf(out, "\n");
            continue;
        }
        std::fprintf(out,
                     "%-18s main thread (ping every 20 ms, a key every 25 ms): p99 %.1f ms, max %.1f ms; with 8 busy "
                     "loops p99 %.1f ms, max %.1f ms\n",
                     name.c_str(), figures.idle.p99, figures.idle.max, figures.busy.p99, figures.busy.max);
        std::fprintf(out,
                     "%-18s key to prediction painted, less the debounce: median %.0f ms, p90 %.0f ms (%d of %d "
                     "shown); with 8 busy loops median %.0f ms, p90 %.0f ms, %d of %d shown\n",
                     name.c_str(), percentile(figures.keys.toPainted, 0.5), percentile(figures.keys.toPainted, 0.9),
                     figures.keys.shown, figures.keys.typed, percentile(figures.busyKeys.toPainted, 0.5),
                     percentile(figures.busyKeys.toPainted, 0.9), figures.busyKeys.shown, figures.busyKeys.typed);
        auto way = [](const Keys& keys) {
            return std::array{percentile(keys.toBusEvent, 0.5), percentile(keys.toNotice, 0.5),
                              percentile(keys.toPrediction, 0.5), percentile(keys.toPixels, 0.5)};
        };
        const auto idle = way(figures.keys), busy = way(figures.busyKeys);
        std::fprintf(out,
                     "%-18s   of which (medians) the key to the editor's event on the bus %.0f ms, to quillo's notice "
                     "of the edit %.0f ms more, to the prediction %.0f ms more, to its pixels %.0f ms more; with 8 "
                     "busy loops %.0f, %.0f, %.0f, %.0f ms\n",
                     name.c_str(), idle[0], idle[1], idle[2], idle[3], busy[0], busy[1], busy[2], busy[3]);
    }
    std::fflush(out);
    return 0;
}
