// Our part of a completion in gedit, read over the accessibility bus: this
// program plays quillo (the real editor backend, X11 session, completion
// manager and panel on Xvfb with openbox), with halvane and the fake
// language server. Per keystroke typed with xdotool:
//   (request sent - accessibility event received - debounce)
//     + (panel painted - reply received)
// so the editor, halvane and the language server are left out. Then, on a
// 5,000-line file, what reading the buffer costs the main thread per change.
// A plain timed driver, one line per figure.
#include <QApplication>
#include <QCoreApplication>
#include <atspi/atspi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/ax/atspi_backend.hpp"
#include "platform/ax/atspi_trust.hpp"
#include "platform/ax/editors.hpp"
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

// When things happened in this process, for one keystroke at a time.
struct Moments {
    std::mutex mutex;
    std::optional<Clock::time_point> event, request, reply, painted;
    void reset() {
        std::lock_guard lock(mutex);
        event = request = reply = painted = std::nullopt;
    }
    void mark(std::optional<Clock::time_point>& moment) {
        std::lock_guard lock(mutex);
        if (!moment) moment = Clock::now();
    }
};
Moments moments;

// The reply comes with a log record on the requesting thread.
class ReplySink final : public platform::LogSink {
public:
    void write(const platform::LogRecord& record) override {
        if (record.message.find("getCompletionsDebounced prediction received") != std::string::npos) {
            moments.mark(moments.reply);
        }
    }
};

// The request goes out right after a printed line; a thread of its own
// watches for it.
class RequestWatch {
public:
    RequestWatch() : thread_([this] {
        while (!stop_) {
            if (capture_.contains("setFetchingPrediction")) {
                moments.mark(moments.request);
                capture_.clear();
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }) {}
    ~RequestWatch() {
        stop_ = true;
        thread_.join();
    }

private:
    platform::PrintCapture capture_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::unique_ptr<platform::Process> launch(const std::string& program, std::vector<std::string> arguments) {
    auto process = std::make_unique<platform::Process>();
    process->setExecutable(program);
    process->setArguments(std::move(arguments));
    process->setStandardOutput(platform::Process::Stream::null);
    process->setStandardError(platform::Process::Stream::null);
    process->setParentDeathSignal(SIGKILL);
    process->launch();
    return process;
}

void xdotool(std::vector<std::string> arguments) {
    auto tool = launch(*testing_support::findProgram("xdotool"), std::move(arguments));
    tool->waitUntilExit();
}

// Runs Qt's and the main queue's events until the condition holds.
bool pumpUntil(const std::function<bool()>& condition, std::chrono::seconds bound = std::chrono::seconds(20)) {
    const auto giveUp = Clock::now() + bound;
    while (!condition()) {
        if (Clock::now() > giveUp) return false;
        platform::MainQueue::runReady();
        QCoreApplication::processEvents();
        std::this_thread::yield();
    }
    return true;
}

// gedit on a file, its window active.
std::unique_ptr<platform::Process> openInGedit(const fs::path& file) {
    auto gedit = launch(*testing_support::findProgram("gedit"), {"--new-window", file.string()});
    const auto pid = gedit->processIdentifier();
    auto active = [&] {
        auto search = launch(*testing_support::findProgram("xdotool"),
                             {"search", "--onlyvisible", "--pid", std::to_string(pid), "windowactivate"});
        search->waitUntilExit();
        auto window = platform::workspace::Workspace::shared().frontmostApplication();
        return window && window->processIdentifier() == pid;
    };
    if (!pumpUntil(active)) return nullptr;
    return gedit;
}

}  // namespace

int main(int argc, char** argv) {
    testing_support::reexecInKeyringSession(argv);
    FILE* out = fdopen(dup(1), "w");
    const auto gedit = testing_support::findProgram("gedit");
    const fs::path launcher = "/usr/libexec/at-spi-bus-launcher";
    if (!gedit || !testing_support::findProgram("xdotool") || !fs::exists(launcher)) {
        std::fprintf(out, "bench_completion_in_gedit: gedit, xdotool or the accessibility bus is not installed\n");
        return 1;
    }
    auto desktop = testing_support::DesktopManagers::start(false);
    if (!desktop) {
        std::fprintf(out, "bench_completion_in_gedit: no Xvfb with openbox\n");
        return 1;
    }
    auto bus = launch(launcher.string(), {"--launch-immediately"});
    testing_support::TempDir dir;
    for (const char* sub : {"runtime", "config", "data"}) fs::create_directories(dir / sub);
    fs::permissions(dir / "runtime", fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", (dir / "runtime").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication app(argc, argv);
    // The pipeline logs and prints every step; the figures keep the
    // original standard output.
    if (!std::freopen("/dev/null", "w", stderr)) std::perror("bench_completion_in_gedit: stderr");
    if (!std::freopen("/dev/null", "w", stdout)) std::perror("bench_completion_in_gedit: stdout");

    testing_fakes::preinstall(dir / "data" / "com.tollwick.vrex.Halvane" / "Codeium");
    if (!Keychain::set(Keychain::codeiumApiKeyKey, "bench-key")) {
        std::fprintf(out, "bench_completion_in_gedit: no keyring\n");
        return 1;
    }
    auto halvane = launch(HALVANE_PROGRAM, {});
    pumpUntil([] { return fs::exists(halvaneSocketPath()); });
    auto client = HalvaneClient::make({[] { return halvaneSocketPath(); }, nullptr, [] {}});

    // The editors as quillo follows them.
    platform::ax::assistive_technologies::turnOn();
    auto session = platform::workspace::X11Session::start(
        platform::workspace::Workspace::shared(),
        platform::ax::editors::bundleIdentifierOfProcess,
        platform::ax::atspi::windowChanged);
    if (!session || !platform::ax::atspi::start(nullptr)) {
        std::fprintf(out, "bench_completion_in_gedit: no X11 session or accessibility bus\n");
        return 1;
    }
    AtspiEventListener* listener = atspi_event_listener_new(
        [](AtspiEvent*, void*) { moments.mark(moments.event); }, nullptr, nullptr);
    atspi_event_listener_register(listener, "object:text-changed:insert", nullptr);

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

    const fs::path project = dir / "project";
    fs::create_directories(project);
    const fs::path file = project / "main.swift";
    std::ofstream(file) << "import Foundation\n\n";
    AutocompleteAuthChecker::saveAuthorizationDecision(true, file.string(), true);
    auto editor = openInGedit(file);
    auto* running = &DependencyInjector::resolve<RunningXcodeApp>();
    if (!editor || !pumpUntil([&] { return running->axEditor().has_value() && manager->window(); })) {
        std::fprintf(out, "bench_completion_in_gedit: gedit was not followed\n");
        return 1;
    }
    xdotool({"key", "ctrl+End"});
    xdotool({"type", "let"});
    auto* view = manager->window()->findChild<AutocompletePanelView*>();
    bool painted = false;
    view->onLinesPainted = [&] {
        painted = true;
        moments.mark(moments.painted);
    };
    // The first prediction starts the language server.
    if (!pumpUntil([&] { return painted; }, std::chrono::seconds(60))) {
        std::fprintf(out, "bench_completion_in_gedit: no prediction was shown\n");
        return 1;
    }

    auto reply = std::make_shared<ReplySink>();
    platform::Logger::addSink(reply);
    RequestWatch requests;
    const int runs = 200;
    const double debounce = Milliseconds(AutocompleteWindowManager::debounceDelay).count();
    std::vector<double> ours;
    // A keystroke whose moments are not all seen (the editor was slow to
    // answer and was left alone for a moment) is typed again, a bounded
    // number of times.
    int incomplete = 0;
    for (int i = 0; static_cast<int>(ours.size()) < runs; ++i) {
        if (incomplete > runs / 4) {
            std::fprintf(out, "bench_completion_in_gedit: %d keystrokes were not completed\n", incomplete);
            return 1;
        }
        moments.reset();
        painted = false;
        xdotool({"type", i % 2 ? "e" : "t"});
        pumpUntil([&] { return painted; }, std::chrono::seconds(5));
        std::lock_guard lock(moments.mutex);
        if (!moments.event || !moments.request || !moments.reply || !moments.painted ||
            *moments.painted < *moments.reply || *moments.request < *moments.event) {
            ++incomplete;
            continue;
        }
        ours.push_back(Milliseconds(*moments.request - *moments.event).count() - debounce +
                       Milliseconds(*moments.painted - *moments.reply).count());
    }
    platform::Logger::removeSink(reply);
    std::fprintf(out,
                 "completion in gedit, our part (event to request less the %.0f ms debounce, reply to paint; %d "
                 "keystrokes, %d typed again): median %.2f ms, p99 %.2f ms, max %.2f ms\n",
                 debounce, runs, incomplete, percentile(ours, 0.5), percentile(ours, 0.99), percentile(ours, 1.0));

    // Reading a 5,000-line buffer: what a change costs the main thread
    // (the backend reads the widget afresh on each change) and what a
    // request's snapshot costs.
    const fs::path large = project / "large.swift";
    {
        std::ofstream big(large);
        for (int i = 0; i < 5000; ++i) big << "let value" << i << " = compute(items[" << i << "], limit: 42)\n";
    }
    // In a tab of the running gedit.
    auto opener = launch(*gedit, {large.string()});
    if (!pumpUntil([&] {
            return running->axEditor().has_value() && running->activeFileURL() == large;
        }, std::chrono::seconds(60))) {
        std::fprintf(out, "bench_completion_in_gedit: the 5,000-line file was not followed (editor %s, file %s)\n",
                     running->axEditor() ? "found" : "not found",
                     running->activeFileURL() ? running->activeFileURL()->c_str() : "none");
        return 1;
    }
    // A read that takes the call time-out has the editor taken for hung for
    // a moment: those are counted, and the next read waits for the pause.
    std::vector<double> whole, snapshot;
    int failed = 0;
    while (whole.size() < 50 && failed < 50) {
        auto element = running->axEditor();
        auto start = Clock::now();
        auto value = element ? orNothing([&] { return getStringAttribute(*element, "AXValue"); }) : std::nullopt;
        const double read = Milliseconds(Clock::now() - start).count();
        start = Clock::now();
        auto taken = running->getEditorSnapshot();
        const double took = Milliseconds(Clock::now() - start).count();
        if (!value || !taken) {
            ++failed;
            pumpUntil([] { return false; }, std::chrono::seconds(1));
            continue;
        }
        whole.push_back(read);
        snapshot.push_back(took);
    }
    if (whole.empty()) {
        std::fprintf(out, "bench_completion_in_gedit: no read of the 5,000-line buffer ended in time\n");
        return 1;
    }
    std::fprintf(out,
                 "reading a 5,000-line buffer in gedit (%zu reads, %d ran out of time): whole text median %.2f ms "
                 "p99 %.2f ms; a request's snapshot (text, selection, file) median %.2f ms p99 %.2f ms\n",
                 whole.size(), failed, percentile(whole, 0.5), percentile(whole, 0.99), percentile(snapshot, 0.5),
                 percentile(snapshot, 0.99));
    std::fflush(out);
    editor->terminate();
    editor->waitUntilExit();
    manager.reset();
    client->disconnect();
    halvane->terminate();
    halvane->waitUntilExit();
    std::_Exit(0);
}
