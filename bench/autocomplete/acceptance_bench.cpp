// Accepting a prediction in Kate beside gedit, read over the accessibility
// bus: this program plays quillo (the real editor backend, X11 session,
// completion manager and panel on Xvfb with openbox), with halvane and the
// fake language server; Kate runs the real quillo-extension as its tool.
// Per acceptance, in a file of two lines, one of 5,000 and one of 5 MB (the
// caret is set against the editor's whole text): Tab to the editor's text
// changed, and the longest turn of the main thread from Tab until half a
// second after the text changed (on the clock and on a core).
// For Kate also where the time goes: Tab to the acceptance handed to the
// service (the tool's menu item and the caret), to the tool's item pressed
// (the service's answer), to the text changed (Kate runs the tool, which
// asks the service). Each acceptance is undone and the prediction shown
// again before the next.
// A plain timed driver, one line per figure.
#include <QApplication>
#include <QCoreApplication>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/support/editor_desktop.hpp"
#include "platform/ax/atspi_backend.hpp"
#include "platform/ax/editors.hpp"
#include "platform/core/allocator.hpp"
#include "platform/core/logger.hpp"
#include "platform/core/main_queue.hpp"
#include "platform/hotkeys/fake_backend.hpp"
#include "platform/process/process.hpp"
#include "platform/ui/color_scheme_detector.hpp"
#include "platform/workspace/x11_session.hpp"
#include "quillo/autocomplete/autocomplete_auth_checker.hpp"
#include "quillo/autocomplete/autocomplete_panel_view.hpp"
#include "quillo/autocomplete/autocomplete_window_manager.hpp"
#include "quillo/markdown/code_highlighter.hpp"
#include "quillo/shell/dependency_injector.hpp"
#include "quillo/shell/hotkey_manager.hpp"
#include "quillo/xcode/kate_tools.hpp"
#include "shared/halvane_client.hpp"
#include "shared/halvane_transport.hpp"
#include "shared/keychain.hpp"
#include "shared/preferences.hpp"
#include "tests/service/fake_language_server.hpp"
#include "tests/support/keyring_session.hpp"
#include "tests/support/polling.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/xvfb.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quillo;
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    size_t index = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
    return values[index];
}

// When the steps of one acceptance happened in this process.
struct Moments {
    std::mutex mutex;
    std::optional<Clock::time_point> offered, pressed, inserted;
    void reset() {
        std::lock_guard lock(mutex);
        offered = pressed = inserted = std::nullopt;
    }
    void mark(std::optional<Clock::time_point>& moment) {
        std::lock_guard lock(mutex);
        if (!moment) moment = Clock::now();
    }
};
Moments moments;

// The acceptance's steps come with log records.
class StepSink final : public platform::LogSink {
public:
    void write(const platform::LogRecord& record) override {
        if (record.message.find("acceptCompletion offering acceptance") != std::string::npos) {
            moments.mark(moments.offered);
        } else if (record.message.find("acceptCompletion attempting to simulate button press") != std::string::npos) {
            moments.mark(moments.pressed);
        }
    }
};

// The main thread's time on a core so far: on a loaded machine a turn's
// duration also holds the time the thread waited for one.
double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The longest turn of the main thread while `timing` is set, on the clock
// and on a core.
bool timing = false;
double longestTurn = 0, longestTurnOnCore = 0;

// Qt's and the main queue's events, run while a bench waits; each is one
// turn of the main thread.
void pump() {
    for (auto turn : {+[] { platform::MainQueue::runReady(); }, +[] { QCoreApplication::processEvents(); }}) {
        const auto start = Clock::now();
        const double cpuStart = threadCpuMs();
        turn();
        if (!timing) continue;
        longestTurn = std::max(longestTurn, Milliseconds(Clock::now() - start).count());
        longestTurnOnCore = std::max(longestTurnOnCore, threadCpuMs() - cpuStart);
    }
}

bool pumpUntil(const std::function<bool()>& condition, std::chrono::seconds bound = std::chrono::seconds(20)) {
    return bench_support::waitFor(condition, bound, pump);
}

// The editor on a file, its window active.
std::unique_ptr<platform::Process> open(const std::string& program, std::vector<std::string> arguments) {
    auto editor = bench_support::launch(*testing_support::findProgram(program), std::move(arguments));
    if (!bench_support::activate(editor->processIdentifier(), std::chrono::seconds(90), pump)) return nullptr;
    return editor;
}

struct Figures {
    std::vector<double> total, toOffered, toPressed, toInserted, longestTurns, longestTurnsOnCore;
    int failed = 0;
};

}  // namespace

int main(int argc, char** argv) {
    // Long texts are made and freed as in quillo.
    platform::keepFreedMemoryReturnable();
    testing_support::reexecInKeyringSession(argv);
    FILE* out = fdopen(dup(1), "w");
    if (!testing_support::findProgram("gedit") || !testing_support::findProgram("kate")) {
        std::fprintf(out, "bench_acceptance_in_editors: gedit or kate is not installed\n");
        return 1;
    }
    auto desktop = bench_support::EditorDesktop::start();
    if (!desktop) {
        std::fprintf(out, "bench_acceptance_in_editors: no Xvfb with openbox, xdotool or accessibility bus\n");
        return 1;
    }
    testing_support::TempDir dir;
    for (const char* sub : {"runtime", "config", "data", "home"}) fs::create_directories(dir / sub);
    fs::permissions(dir / "runtime", fs::perms::owner_all);
    ::setenv("HOME", (dir / "home").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (dir / "runtime").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication app(argc, argv);
    if (!std::freopen("/dev/null", "w", stderr)) std::perror("bench_acceptance_in_editors: stderr");
    if (!std::freopen("/dev/null", "w", stdout)) std::perror("bench_acceptance_in_editors: stdout");

    testing_fakes::preinstall(dir / "data" / "com.tollwick.vrex.Halvane" / "Codeium");
    if (!Keychain::set(Keychain::codeiumApiKeyKey, "bench-key")) {
        std::fprintf(out, "bench_acceptance_in_editors: no keyring\n");
        return 1;
    }
    auto halvane = bench_support::launch(HALVANE_PROGRAM, {});
    pumpUntil([] { return fs::exists(halvaneSocketPath()); });
    auto client = HalvaneClient::make({[] { return halvaneSocketPath(); }, nullptr, [] {}});

    // Kate: the folder in its title, and Quillo's tool in its menu.
    std::ofstream(dir / "config" / "katerc") << "[General]\nShow Full Path in Title=true\n";
    std::ofstream(kate_tools::pluginSettingsFile()) << "[Global]\nfirststart=false\n";
    // QUILLO_BENCH_EXTENSION times another build's tool.
    const char* tool = std::getenv("QUILLO_BENCH_EXTENSION");
    kate_tools::installTool(tool && *tool ? tool : QUILLO_EXTENSION_PROGRAM);

    auto session = platform::workspace::X11Session::start(platform::workspace::Workspace::shared(),
                                                          platform::ax::editors::bundleIdentifierOfProcess,
                                                          platform::ax::atspi::windowChanged);
    if (session) platform::ax::atspi::start(nullptr);
    if (!session) {
        std::fprintf(out, "bench_acceptance_in_editors: no X11 session or accessibility bus\n");
        return 1;
    }
    Preferences::setDefaults();
    Preferences::setIsAutocompleteEnabled(true);
    Preferences::setIsExtensionInstalled(true);
    auto keys = platform::hotkeys::FakeKeyBackend::install();
    DependencyInjector::registerService(std::make_shared<EventPublisher>());
    DependencyInjector::registerService(HotkeyManager::create());
    DependencyInjector::registerService(std::make_shared<ActivityMonitor>());
    DependencyInjector::registerService(std::make_shared<platform::ui::ColorSchemeDetector>());
    DependencyInjector::registerService(std::make_shared<CodeHighlighter>());
    DependencyInjector::registerService(std::make_shared<RunningXcodeApp>());
    auto manager = std::make_unique<AutocompleteWindowManager>(client.get());
    auto* running = &DependencyInjector::resolve<RunningXcodeApp>();
    auto& tab = DependencyInjector::resolve<HotkeyManager>().tabHotkey();

    const fs::path project = dir / "project";
    fs::create_directories(project);
    auto steps = std::make_shared<StepSink>();
    platform::Logger::addSink(steps);
    std::map<std::string, Figures> figures;
    struct Case {
        std::string program;
        std::vector<std::string> arguments;
        int lines;  // of the file above the typed line; 0: 5 MB of them
        int runs;
    };
    // QUILLO_BENCH_CASES=<text> runs only the cases whose name holds it
    // ("5 MB", "kate").
    const std::string chosen = std::getenv("QUILLO_BENCH_CASES") ? std::getenv("QUILLO_BENCH_CASES") : "";
    for (const auto& [program, arguments, lines, runs] :
         std::vector<Case>{{"gedit", {"--new-window"}, 2, 30},
                           {"kate", {"-n"}, 2, 30},
                           {"gedit", {"--new-window"}, 5000, 30},
                           {"kate", {"-n"}, 5000, 30},
                           {"gedit", {"--new-window"}, 0, 10},
                           {"kate", {"-n"}, 0, 10}}) {
        const std::string name = program + ", " + (lines ? std::to_string(lines) + " lines" : std::string("5 MB"));
        if (name.find(chosen) == std::string::npos) continue;
        const fs::path file = project / (program + std::to_string(lines) + ".swift");
        {
            std::ofstream text(file);
            text << "import Foundation\n";
            for (int i = 2; lines ? i < lines : text.tellp() < 5'000'000; ++i) {
                text << "let value" << i << " = compute(items[" << i << "], limit: 42)\n";
            }
            text << "\n";
        }
        AutocompleteAuthChecker::saveAuthorizationDecision(true, file.string(), true);
        auto args = arguments;
        args.push_back(file.string());
        auto editor = open(program, args);
        if (!editor || !pumpUntil([&] {
                return running->axEditor().has_value() && running->activeFileURL() == file && manager->window();
            }, std::chrono::seconds(60))) {
            std::fprintf(out, "bench_acceptance_in_editors: %s was not followed\n", program.c_str());
            return 1;
        }
        // The text changed, as the thread that reads the editor tells it.
        std::shared_ptr<platform::ax::Observer> changes;
        const pid_t pid = editor->processIdentifier();
        platform::ax::Observer::create(
            pid, [](auto&, const auto&, const auto&, const auto&) { moments.mark(moments.inserted); }, changes);
        changes->addNotification(AXUIElement::application(pid), "AXValueChanged");
        changes->addToMainRunLoop();
        auto text = [&] {
            auto element = running->axEditor();
            return element ? orNothing([&] { return getStringAttribute(*element, "AXValue"); }).value_or("") : "";
        };
        bench_support::xdotool({"key", "ctrl+End"});
        bench_support::xdotool({"type", "le"});
        auto* view = manager->window()->findChild<AutocompletePanelView*>();
        bool painted = false;
        view->onLinesPainted = [&] { painted = true; };
        auto& figure = figures[name];
        // After a failure the typed line is typed afresh: an acceptance
        // that came late, or an undo that missed, leaves a line no
        // prediction follows.
        auto typeLineAgain = [&] {
            painted = false;
            bench_support::xdotool({"key", "ctrl+End", "shift+Home"});
            bench_support::xdotool({"type", "le"});
        };
        for (int i = 0; static_cast<int>(figure.total.size()) < runs && figure.failed < runs; ++i) {
            // The prediction shown (the first starts the language server).
            // Tab is taken once the prediction is on screen.
            if (!pumpUntil([&] { return painted && manager->currentPrediction() && !tab.isPaused(); },
                           std::chrono::seconds(i ? 10 : 60))) {
                ++figure.failed;
                typeLineAgain();
                continue;
            }
            const std::string before = text();
            moments.reset();
            longestTurn = longestTurnOnCore = 0;
            timing = true;
            const auto pressed = Clock::now();
            const auto taken = keys->press({platform::hotkeys::key::tab, 0},
                                           platform::hotkeys::FakeKeyBackend::Target::otherApplication);
            keys->release({platform::hotkeys::key::tab, 0});
            const bool inserted = taken == platform::hotkeys::FakeKeyBackend::Outcome::takenByHotKey &&
                                  pumpUntil([&] {
                                      std::lock_guard lock(moments.mutex);
                                      return moments.inserted.has_value();
                                  }, std::chrono::seconds(5));
            if (inserted) {
                const auto settled = Clock::now() + std::chrono::milliseconds(500);
                pumpUntil([&] { return Clock::now() > settled; });
            }
            timing = false;
            if (inserted) {
                figure.longestTurns.push_back(longestTurn);
                figure.longestTurnsOnCore.push_back(longestTurnOnCore);
                std::lock_guard lock(moments.mutex);
                figure.total.push_back(Milliseconds(*moments.inserted - pressed).count());
                if (moments.offered && moments.pressed) {
                    figure.toOffered.push_back(Milliseconds(*moments.offered - pressed).count());
                    figure.toPressed.push_back(Milliseconds(*moments.pressed - *moments.offered).count());
                    figure.toInserted.push_back(Milliseconds(*moments.inserted - *moments.pressed).count());
                }
            } else {
                ++figure.failed;
                // A late acceptance goes in before the line is typed again.
                pumpUntil([&] { return text() != before; }, std::chrono::seconds(5));
                typeLineAgain();
                continue;
            }
            // Undone, then typed again for the next prediction.
            pumpUntil([&] { return text() != before; }, std::chrono::seconds(2));
            bench_support::xdotool({"key", "ctrl+z"});
            pumpUntil([&] { return text() == before; }, std::chrono::seconds(5));
            painted = false;
            bench_support::xdotool({"key", "BackSpace"});
            bench_support::xdotool({"type", "e"});
        }
        // Kate asks to save the changed file: killed after a few seconds.
        bench_support::end(editor);
        pumpUntil([&] { return !running->runningApp(); }, std::chrono::seconds(10));
    }
    platform::Logger::removeSink(steps);
    double load[3] = {};
    if (getloadavg(load, 3) < 0) load[0] = load[1] = load[2] = -1;
    std::fprintf(out, "accepting in editors, load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    for (const auto& [name, figure] : figures) {
        if (figure.total.empty()) {
            std::fprintf(out, "bench_acceptance_in_editors: no acceptance in %s changed its text\n", name.c_str());
            return 1;
        }
        std::fprintf(out, "accepting in %s, Tab to text changed (%zu acceptances, %d failed): median %.0f ms, p90 %.0f ms, max %.0f ms\n",
                     name.c_str(), figure.total.size(), figure.failed, percentile(figure.total, 0.5),
                     percentile(figure.total, 0.9), percentile(figure.total, 1.0));
        std::fprintf(out,
                     "accepting in %s, longest main-thread turn from Tab to 0.5 s after the text changed: median %.1f "
                     "ms, max %.1f ms; on a core median %.1f ms, max %.1f ms\n",
                     name.c_str(), percentile(figure.longestTurns, 0.5), percentile(figure.longestTurns, 1.0),
                     percentile(figure.longestTurnsOnCore, 0.5), percentile(figure.longestTurnsOnCore, 1.0));
        if (!figure.toOffered.empty()) {
            std::fprintf(out,
                         "accepting in %s, medians: Tab to acceptance handed over (tool item, caret) %.0f ms, to tool "
                         "pressed (service) %.0f ms, to text changed (the editor runs the tool) %.0f ms\n",
                         name.c_str(), percentile(figure.toOffered, 0.5), percentile(figure.toPressed, 0.5),
                         percentile(figure.toInserted, 0.5));
        }
    }
    std::fflush(out);
    manager.reset();
    client->disconnect();
    halvane->terminate();
    halvane->waitUntilExit();
    // The desktop goes with the run; nothing else is torn down.
    desktop.reset();
    testing_support::XvfbServer::stopShared();
    std::_Exit(0);
}
