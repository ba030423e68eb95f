// From the start of a program to its icon docked in the tray host and to
// its going quiet (its processor time no longer advancing), and, started side
// by side, its memory after a minute idle (resident and proportional,
// halvane's beside quillo's) and its processor time over that minute: quillo
// beside a bare Qt tray program (a tray icon and its menu, nothing else),
// alternated in the same run, under Xvfb with a tray host, a private session
// bus and an unlocked keyring. quillo starts with the welcome step done, so the Home window
// stays closed; its chat window opens, as it does on every launch after the
// welcome step, and its memory counts. halvane's language server and
// release host are a closed local port: nothing leaves the machine.
//
// Then, on the same server with openbox as the window manager, the real
// chat hot key: Super+G typed through the X server (XTest), from its release
// to the chat window's first pixels on the screen, over many toggles.
//
// Prints one line per figure (medians of several rounds). Each further quillo
// named on the command line (a build from before a change, say) is started
// in the same rounds, and its figures are printed beside.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <xcb/xcb.h>

#include "platform/core/bundle.hpp"
#include "platform/core/x11_display.hpp"
#include "platform/defaults/user_defaults.hpp"
#include "platform/process/process.hpp"
#include "shared/preferences.hpp"
#include "shared/service_manager.hpp"
#include "bench/support/private_session.hpp"
#include "tests/support/polling.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/xvfb.hpp"

// Last: Xlib defines names as macros (Status, Bool) that headers above use.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

constexpr int kRounds = 10;
constexpr int kIdleRounds = 3;
constexpr int kToggles = 30;
constexpr auto kIdleWait = std::chrono::milliseconds(1500);
// A program is quiet once no 100 ms of the last 2 s took 1 ms of its
// processor time (1% of a core; a blinking caret takes less); its start ends
// with the last 100 ms that did.
constexpr long long kBusySpanNanoseconds = 100'000'000;
constexpr long long kBusyNanoseconds = 1'000'000;
constexpr long long kQuietNanoseconds = 2'000'000'000;
constexpr long long kQuietBoundNanoseconds = 30'000'000'000;
// Idle processor time is read over a minute, the programs side by side,
// after they had this long to settle: past the time the chat's caret blinks
// after the last key (10 s), as for a user who has left the keyboard. Their
// memory is read at the minute's end.
constexpr auto kSettle = std::chrono::seconds(15);
constexpr auto kIdleMinute = std::chrono::seconds(60);

long long monotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

// A child whose standard output is collected.
struct Child {
    platform::Process process;
    std::mutex mutex;
    std::string output;

    Child(const std::string& program, std::vector<std::string> arguments = {}) {
        // Nothing outlives a bench that crashed.
        process.setParentDeathSignal(SIGKILL);
        process.setExecutable(program);
        process.setArguments(std::move(arguments));
        process.setStandardOutput(platform::Process::Stream::pipe);
        process.setStandardError(platform::Process::Stream::null);
        process.setStandardOutputHandler([this](std::string_view chunk) {
            std::lock_guard lock(mutex);
            output.append(chunk);
        });
    }
    std::string text() {
        std::lock_guard lock(mutex);
        return output;
    }
    // A child never launched (its launch threw) has nothing to wait for.
    ~Child() {
        if (process.processIdentifier()) stop();
    }
    void stop() {
        if (process.isRunning()) process.terminate();
        process.waitUntilExit();
    }
};

// What the session started that outlives its programs, ended however the
// bench ends: the halvane quillo started and the X server.
struct SessionEnd {
    std::filesystem::path runtime;
    ~SessionEnd() {
        quillo::ServiceManager::setServiceProgram(std::filesystem::path(QUILLO_PROGRAM).parent_path() / "halvane");
        quillo::ServiceManager::unregisterLegacyLaunchAgent();
        testing_support::stopProcessesStartedFor(runtime);
        testing_support::XvfbServer::stopShared();
    }
};

bool waitFor(const std::function<bool()>& condition) {
    return testing_support::eventually(condition, std::chrono::seconds(15));
}

// A "Name:   1234 kB" field of a /proc file, in megabytes.
double megabytesIn(const std::string& file, const std::string& field) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) return std::stod(line.substr(field.size())) / 1024.0;
    }
    return 0;
}

double residentMegabytes(pid_t pid) { return megabytesIn("/proc/" + std::to_string(pid) + "/status", "VmRSS:"); }
double proportionalMegabytes(pid_t pid) {
    return megabytesIn("/proc/" + std::to_string(pid) + "/smaps_rollup", "Pss:");
}

// The process of the halvane beside `quillo`, if one runs.
pid_t halvaneProcess(const std::string& quillo) {
    std::error_code error;
    const std::string program =
        std::filesystem::canonical(std::filesystem::path(quillo).parent_path() / "halvane", error).string();
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path() / "exe", error).string() == program) return std::stoi(name);
    }
    return 0;
}

// The run time of every live thread of the process so far, in nanoseconds:
// the scheduler's own count, finer than the clock ticks of its stat.
long long runNanoseconds(pid_t pid) {
    long long total = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        long long ran = 0;
        std::ifstream(task.path() / "schedstat") >> ran;
        total += ran;
    }
    return total;
}

// User and system time on a core so far, in milliseconds.
double processorMilliseconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return double(utime + stime) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// The one-minute load average: figures from a busy machine read apart.
double loadAverage() {
    double load = -1;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string range(const std::vector<double>& values, const char* format) {
    char text[64];
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    std::snprintf(text, sizeof text, format, *low, *high);
    return text;
}

struct Figures {
    std::vector<double> dockedMilliseconds;
    std::vector<double> quietMilliseconds;
    std::vector<double> quietProcessorMilliseconds;
    std::vector<double> idleMegabytes;
    std::vector<double> idlePss;
    std::vector<double> halvaneMegabytes;
    std::vector<double> halvanePss;
    std::vector<double> idleProcessorMilliseconds;
};

// Waits until the process, busy at least until `busyUntil`, is quiet; from
// `start` to the end of its last busy span, in milliseconds, and its
// processor time by then. False when it did not go quiet within the bound.
bool timeUntilQuiet(pid_t pid, long long start, long long busyUntil, Figures& figures) {
    // (when, run time so far) over the last busy span.
    std::deque<std::pair<long long, long long>> samples;
    long long highest = 0, lastBusy = busyUntil;
    // The run time of live threads misses those that ended, the clock ticks
    // of the process's stat round down: each is at most the real figure.
    auto processorSoFar = [&] { return std::max(processorMilliseconds(pid), highest / 1e6); };
    double processor = 0;
    for (;;) {
        const long long now = monotonicNanoseconds();
        // A thread that ended drops out of the sum: it never goes back.
        highest = std::max(highest, runNanoseconds(pid));
        if (samples.empty()) processor = processorSoFar();
        samples.emplace_back(now, highest);
        while (now - samples.front().first > kBusySpanNanoseconds) samples.pop_front();
        if (highest - samples.front().second >= kBusyNanoseconds) {
            lastBusy = now;
            processor = processorSoFar();
        }
        if (now - lastBusy >= kQuietNanoseconds) break;
        if (now - start > kQuietBoundNanoseconds) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    figures.quietMilliseconds.push_back((lastBusy - start) / 1e6);
    figures.quietProcessorMilliseconds.push_back(processor);
    return true;
}

// Starts the program alone, times it to the tray host's next "docked" line
// and until it is quiet; then ends it.
bool measureStart(Child& tray, const std::string& program, Figures& figures) {
    size_t docked = 0;
    for (size_t at = 0; (at = tray.text().find("docked ", at)) != std::string::npos; ++at) ++docked;
    Child child(program);
    long long start = monotonicNanoseconds();
    child.process.launch();
    long long dockedAt = 0;
    bool ok = waitFor([&] {
        std::string text = tray.text();
        size_t count = 0, at = 0, last = std::string::npos;
        while ((at = text.find("docked ", at)) != std::string::npos) {
            last = at;
            ++count;
            ++at;
        }
        if (count <= docked) return false;
        std::istringstream line(text.substr(last + 7));
        unsigned window = 0;
        line >> window >> dockedAt;
        return true;
    });
    if (ok) {
        figures.dockedMilliseconds.push_back((dockedAt - start) / 1e6);
        ok = timeUntilQuiet(child.process.processIdentifier(), start, dockedAt, figures);
    }
    child.stop();
    return ok;
}

// Starts the programs side by side, the first of `order` first, lets them
// settle, reads each one's processor time over a minute idle and its memory
// (and its halvane's, when it starts one) at the minute's end; then ends them.
void measureIdle(const std::vector<std::string>& programs, const std::vector<size_t>& order,
                 std::vector<Figures*> figures) {
    std::vector<std::unique_ptr<Child>> running(programs.size());
    for (size_t i : order) {
        running[i] = std::make_unique<Child>(programs[i]);
        running[i]->process.launch();
    }
    std::this_thread::sleep_for(kSettle);
    std::vector<double> before;
    for (const auto& child : running) before.push_back(processorMilliseconds(child->process.processIdentifier()));
    std::this_thread::sleep_for(kIdleMinute);
    for (size_t i = 0; i < programs.size(); ++i) {
        const pid_t pid = running[i]->process.processIdentifier();
        figures[i]->idleProcessorMilliseconds.push_back(processorMilliseconds(pid) - before[i]);
        figures[i]->idleMegabytes.push_back(residentMegabytes(pid));
        figures[i]->idlePss.push_back(proportionalMegabytes(pid));
        const pid_t halvane = programs[i] == BARE_TRAY_PROGRAM ? 0 : halvaneProcess(programs[i]);
        figures[i]->halvaneMegabytes.push_back(halvane ? residentMegabytes(halvane) : 0);
        figures[i]->halvanePss.push_back(halvane ? proportionalMegabytes(halvane) : 0);
    }
}

// The lines a program printed, run to its end.
std::string outputOf(const std::string& program, std::vector<std::string> arguments) {
    Child child(program, std::move(arguments));
    child.process.launch();
    child.process.waitUntilExit();
    return child.text();
}

// A small square of the screen's pixels, read from the X server.
class ScreenSpot {
public:
    ScreenSpot() : connection_(platform::connectToDisplay()) {
        if (!xcb_connection_has_error(connection_))
            root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }
    ~ScreenSpot() { xcb_disconnect(connection_); }
    void place(int x, int y) {
        x_ = int16_t(x);
        y_ = int16_t(y);
    }
    std::string pixels() const {
        xcb_get_image_reply_t* reply = xcb_get_image_reply(
            connection_, xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, x_, y_, kSide, kSide, ~0u),
            nullptr);
        if (!reply) return {};
        std::string data(reinterpret_cast<const char*>(xcb_get_image_data(reply)),
                         size_t(xcb_get_image_data_length(reply)));
        free(reply);
        return data;
    }

private:
    static constexpr uint16_t kSide = 24;
    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
    int16_t x_ = 0, y_ = 0;
};

// Super+G typed through the X server as a keyboard types it.
class Keyboard {
public:
    Keyboard() : display_(XOpenDisplay(nullptr)) {}
    ~Keyboard() {
        if (display_) XCloseDisplay(display_);
    }
    // Presses, holds for a moment, releases; returns once the server has
    // handled the release.
    long long typeSuperG() {
        const KeyCode super = XKeysymToKeycode(display_, XK_Super_L), g = XKeysymToKeycode(display_, XK_g);
        XTestFakeKeyEvent(display_, super, True, 0);
        XTestFakeKeyEvent(display_, g, True, 0);
        XSync(display_, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        XTestFakeKeyEvent(display_, g, False, 0);
        XTestFakeKeyEvent(display_, super, False, 0);
        XSync(display_, False);
        return monotonicNanoseconds();
    }

private:
    Display* display_;
};

// The chat window of the program `pid` toggled by Super+G `toggles` times:
// from each release showing it to its first pixels on the screen.
std::vector<double> toggleTimes(const std::string& pid, int toggles) {
    // The largest of its windows shown (the tray icon may be one).
    std::map<std::string, int> geometry;
    waitFor([&] {
        std::istringstream found(outputOf("/usr/bin/xdotool", {"search", "--onlyvisible", "--pid", pid}));
        for (std::string window; found >> window;) {
            std::istringstream shell(outputOf("/usr/bin/xdotool", {"getwindowgeometry", "--shell", window}));
            std::map<std::string, int> fields;
            for (std::string line; std::getline(shell, line);) {
                if (auto equals = line.find('='); equals != std::string::npos)
                    fields[line.substr(0, equals)] = std::atoi(line.c_str() + equals + 1);
            }
            if (fields["WIDTH"] * fields["HEIGHT"] > geometry["WIDTH"] * geometry["HEIGHT"]) geometry = fields;
        }
        return geometry["WIDTH"] > 100;
    });
    std::vector<double> times;
    if (geometry["WIDTH"] <= 100) return times;
    // The window's middle, where the message list draws.
    ScreenSpot spot;
    spot.place(geometry["X"] + geometry["WIDTH"] / 2, geometry["Y"] + geometry["HEIGHT"] / 2);
    std::this_thread::sleep_for(kIdleWait);
    const std::string shown = spot.pixels();
    Keyboard keyboard;
    auto typeHotKey = [&] { return keyboard.typeSuperG(); };
    typeHotKey();
    std::string hidden;
    if (!waitFor([&] { return (hidden = spot.pixels()) != shown; })) return times;
    // What the screen holds there once the window is gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    hidden = spot.pixels();
    for (int i = 0; i < toggles; ++i) {
        const long long released = typeHotKey();
        // Read as fast as the server answers: each read is a round trip.
        long long drawn = 0;
        while (!drawn && monotonicNanoseconds() - released < 5'000'000'000LL) {
            if (spot.pixels() != hidden) drawn = monotonicNanoseconds();
        }
        if (!drawn) break;
        times.push_back((drawn - released) / 1e6);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        typeHotKey();
        if (!waitFor([&] { return spot.pixels() == hidden; })) break;
    }
    return times;
}

// Super+G typed as a user types it: from the key's release to the chat
// window's first pixels on the screen, a toggle showing it and one hiding it
// each time. Empty when the window could not be found.
std::vector<double> hotKeyToWindowDrawn(int toggles) {
    Child quillo(QUILLO_PROGRAM);
    quillo.process.launch();
    const std::string pid = std::to_string(quillo.process.processIdentifier());
    std::vector<double> times = toggleTimes(pid, toggles);
    quillo.stop();
    return times;
}

int runInSession(const std::vector<std::string>& others) {
    testing_support::TempDir home;
    // The icons dock in the X server started here.
    bench_support::useThrowAwayHome(home.path());
    const SessionEnd sessionEnd{home.path() / "runtime"};

    Child keyring("/usr/bin/gnome-keyring-daemon", {"--foreground", "--unlock", "--components=secrets"});
    keyring.process.setStandardInput(platform::Process::Stream::pipe);
    keyring.process.launch();
    keyring.process.writeStandardInput("bench-keyring");
    keyring.process.closeStandardInput();
    // Asks whether the daemon holds its name; a call to the name itself
    // would have the bus start a second daemon.
    bool keyringUp = waitFor([] {
        Child ask("/usr/bin/dbus-send", {"--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                         "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                         "string:org.freedesktop.secrets"});
        ask.process.launch();
        ask.process.waitUntilExit();
        return ask.text().find("boolean true") != std::string::npos;
    });

    // halvane asks for its language server at a closed local port.
    setenv("HALVANE_RELEASE_HOST", "http://127.0.0.1:1", 1);
    setenv("HALVANE_API_SERVER_URL", "http://127.0.0.1:1", 1);

    platform::MainBundle::setIdentifier("com.tollwick.vrex");
    quillo::Preferences::setDidCompleteWelcomeOnboardingStep(true);
    quillo::Preferences::setDidAutoEnableLaunchAtLoginOnce(true);

    if (!testing_support::XvfbServer::shared()) {
        std::fprintf(stderr, "bench_shell: Xvfb did not start\n");
        return 1;
    }
    Child tray(FAKE_TRAY_HOST);
    tray.process.launch();
    if (!waitFor([&] { return tray.text().find("ready") != std::string::npos; })) {
        std::fprintf(stderr, "bench_shell: the tray host did not start\n");
        return 1;
    }

    const double loadBefore = loadAverage();
    Figures quillo, bare;
    std::vector<Figures> other(others.size());
    bool ok = true;
    // Each program alone, the order alternating.
    for (int round = 0; round < kRounds && ok; ++round) {
        Figures& first = round % 2 ? quillo : bare;
        Figures& second = round % 2 ? bare : quillo;
        ok = measureStart(tray, round % 2 ? QUILLO_PROGRAM : BARE_TRAY_PROGRAM, first) &&
             measureStart(tray, round % 2 ? BARE_TRAY_PROGRAM : QUILLO_PROGRAM, second);
        for (size_t i = 0; i < others.size() && ok; ++i) ok = measureStart(tray, others[i], other[i]);
    }
    const double loadAfterStarts = loadAverage();
    // All idle side by side, the first started alternating.
    if (ok) {
        std::vector<std::string> programs{QUILLO_PROGRAM, BARE_TRAY_PROGRAM};
        std::vector<Figures*> figures{&quillo, &bare};
        for (size_t i = 0; i < others.size(); ++i) {
            programs.push_back(others[i]);
            figures.push_back(&other[i]);
        }
        for (int round = 0; round < kIdleRounds; ++round) {
            std::vector<size_t> order(programs.size());
            std::iota(order.begin(), order.end(), 0);
            if (round % 2 == 0) std::swap(order[0], order[1]);
            measureIdle(programs, order, figures);
        }
    }
    const double loadAfterIdle = loadAverage();
    // The real hot key, with a window manager as on a desktop.
    std::vector<double> hotKey;
    if (ok) {
        if (auto desktop = testing_support::DesktopManagers::start(false)) hotKey = hotKeyToWindowDrawn(kToggles);
    }
    if (!ok) {
        std::fprintf(stderr, "bench_shell: an icon did not dock within 15 s, or a program did not go quiet within 30 s\n");
        return 1;
    }

    const double qd = median(quillo.dockedMilliseconds), bd = median(bare.dockedMilliseconds);
    const double qq = median(quillo.quietMilliseconds), bq = median(bare.quietMilliseconds);
    const double qc = median(quillo.quietProcessorMilliseconds), bc = median(bare.quietProcessorMilliseconds);
    const double qm = median(quillo.idleMegabytes), bm = median(bare.idleMegabytes);
    const double qp = median(quillo.idlePss), bp = median(bare.idlePss);
    const double hm = median(quillo.halvaneMegabytes), hp = median(quillo.halvanePss);
    std::printf("shell load average: %.1f before the starts, %.1f after them, %.1f after the idle minutes\n",
                loadBefore, loadAfterStarts, loadAfterIdle);
    std::printf("shell start to tray icon docked, median of %d alternating rounds: quillo %.1f ms (%s), bare Qt tray "
                "program %.1f ms (%s); ratio %.2f (goal at most 1.5)\n",
                kRounds, qd, range(quillo.dockedMilliseconds, "%.0f-%.0f").c_str(), bd,
                range(bare.dockedMilliseconds, "%.0f-%.0f").c_str(), qd / bd);
    std::printf("shell start to quiet (then no 100 ms with 1 ms of processor time for %.0f s), median of %d alternating "
                "rounds: quillo "
                "%.1f ms (%s), bare %.1f ms (%s); ratio %.2f\n",
                kQuietNanoseconds / 1e9, kRounds, qq, range(quillo.quietMilliseconds, "%.0f-%.0f").c_str(), bq,
                range(bare.quietMilliseconds, "%.0f-%.0f").c_str(), qq / bq);
    std::printf("shell processor time start to quiet: quillo %.0f ms (%s), bare %.0f ms (%s); ratio %.2f\n", qc,
                range(quillo.quietProcessorMilliseconds, "%.0f-%.0f").c_str(), bc,
                range(bare.quietProcessorMilliseconds, "%.0f-%.0f").c_str(), qc / bc);
    std::printf("shell memory after a minute idle, median of %d rounds side by side, quillo: VmRSS %.1f MB (%s), Pss "
                "%.1f MB; halvane beside it: VmRSS %.1f MB, Pss %.1f MB\n",
                kIdleRounds, qm, range(quillo.idleMegabytes, "%.1f-%.1f").c_str(), qp, hm, hp);
    std::printf("shell memory after a minute idle, bare Qt tray program: VmRSS %.1f MB (%s), Pss %.1f MB\n", bm,
                range(bare.idleMegabytes, "%.1f-%.1f").c_str(), bp);
    std::printf("shell memory ratio quillo/bare: VmRSS %.2f (goal at most 1.5), Pss %.2f; with halvane VmRSS %.2f\n",
                qm / bm, qp / bp, (qm + hm) / bm);
    for (size_t i = 0; i < others.size(); ++i) {
        const Figures& f = other[i];
        const double d = median(f.dockedMilliseconds), q = median(f.quietMilliseconds);
        const double m = median(f.idleMegabytes), p = median(f.idlePss);
        std::printf("shell beside it, %s: docked %.1f ms (ratio %.2f), quiet %.1f ms (ratio %.2f), processor to quiet "
                    "%.0f ms, VmRSS %.1f MB (ratio %.2f), Pss %.1f MB (ratio %.2f); halvane VmRSS %.1f MB, Pss %.1f MB; "
                    "idle processor time a minute %.0f ms\n",
                    others[i].c_str(), d, d / bd, q, q / bq, median(f.quietProcessorMilliseconds), m, m / bm, p, p / bp,
                    median(f.halvaneMegabytes), median(f.halvanePss), median(f.idleProcessorMilliseconds));
    }
    std::printf("shell idle processor time a minute, median of %d: quillo %.0f ms (%s; goal at most 20), bare Qt tray "
                "program %.0f ms (%s)\n",
                kIdleRounds, median(quillo.idleProcessorMilliseconds),
                range(quillo.idleProcessorMilliseconds, "%.0f-%.0f").c_str(), median(bare.idleProcessorMilliseconds),
                range(bare.idleProcessorMilliseconds, "%.0f-%.0f").c_str());
    if (hotKey.empty()) {
        std::printf("shell hot key: the chat window was NOT seen to show on Super+G\n");
    } else {
        const double first = hotKey.front();
        std::sort(hotKey.begin(), hotKey.end());
        std::printf("shell hot key Super+G released to the chat window's first pixels on the screen (openbox, no "
                    "compositor), %zu toggles: first %.1f ms, p50 %.1f ms, p90 %.1f ms, max %.1f ms\n",
                    hotKey.size(), first, hotKey[hotKey.size() / 2], hotKey[hotKey.size() * 9 / 10], hotKey.back());
    }
    if (!keyringUp) std::printf("shell note: the keyring did not answer; both programs ran without it\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> others(argv + 1, argv + argc);
    for (const auto& other : others) {
        if (!std::filesystem::is_regular_file(other) || access(other.c_str(), X_OK) != 0) {
            std::fprintf(stderr, "bench_shell: %s is not a program to start\nusage: bench_shell [quillo program]...\n",
                         other.c_str());
            return 2;
        }
    }
    int failed = 0;
    if (!bench_support::runsInPrivateSession(argc, argv, "bench_shell", failed)) return failed;
    // Caught so that what the session started is ended on the way out.
    try {
        return runInSession(others);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_shell: %s\n", error.what());
        return 1;
    }
}
