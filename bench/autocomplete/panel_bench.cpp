// The completion panel's own costs on the main thread: a 5,000-line
// prediction from the model's change to the panel's painted frame, and the
// longest main-thread turn until its whole is coloured and painted; and on a
// real X server (Xvfb, without and with xcompmgr) the first frame after a
// change of content, its shape set. A plain timed driver, one line per
// figure.
#include <QApplication>
#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/core/main_queue.hpp"
#include "platform/core/manual_time.hpp"
#include "platform/hotkeys/fake_backend.hpp"
#include "platform/ui/color_scheme_detector.hpp"
#include "quillo/autocomplete/autocomplete_panel_view.hpp"
#include "quillo/autocomplete/panel_window.hpp"
#include "quillo/chat_store/app_database.hpp"
#include "quillo/markdown/code_highlighter.hpp"
#include "quillo/shell/dependency_injector.hpp"
#include "quillo/shell/hotkey_manager.hpp"
#include "quillo/xcode/running_xcode_app.hpp"
#include "tests/support/polling.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/xvfb.hpp"

namespace {

using namespace quillo;
using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    size_t index = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
    return values[index];
}

// The panel as the application builds it: the view in a panel window.
struct Panel {
    AutocompletePanelViewModel model;
    PanelWindow window{model};
    AutocompletePanelView* view = window.view();
    int frames = 0;
    int lineChanges = 0;
    double longestTurn = 0;
    platform::CancellableSet subscriptions;

    Panel() {
        window.setFramePainted([this] { ++frames; });
        model.lines.sinkChanges([this](const auto&) { ++lineChanges; }).store(subscriptions);
        window.placeAgainst(QRect(300, 50, 550, 600));
        model.activeFileURL = std::optional<std::filesystem::path>("/bench/main.swift");
        model.isAutocompleteEnabledForCurrentFile = std::optional<bool>(true);
        model.haveApiKey = true;
        model.extensionMenuButtonStatus = ExtensionMenuButtonStatus::enabled;
        window.show();
    }

    // Runs f as one turn of the main thread, keeping the longest.
    template <class F>
    void turn(F&& f) {
        const auto start = Clock::now();
        f();
        longestTurn = std::max(longestTurn, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }

    // Runs the main queue and Qt's events until a frame after `since` went out.
    bool pumpUntilFrame(int since) {
        const auto giveUp = Clock::now() + std::chrono::seconds(10);
        while (frames <= since && Clock::now() < giveUp) {
            turn([] { platform::MainQueue::runReady(); });
            turn([] { QCoreApplication::processEvents(); });
            if (frames <= since) std::this_thread::yield();
        }
        return frames > since;
    }

    // Runs them until the lines changed `count` times since `since`, then
    // until the frame that shows the last change.
    bool pumpUntilLinesShown(int since, int count) {
        const auto giveUp = Clock::now() + std::chrono::seconds(10);
        while (lineChanges < since + count && Clock::now() < giveUp) {
            turn([] { platform::MainQueue::runReady(); });
            turn([] { QCoreApplication::processEvents(); });
            if (lineChanges < since + count) std::this_thread::yield();
        }
        return lineChanges >= since + count && pumpUntilFrame(frames);
    }

    // Empties the panel, outside the measured time.
    void clear() {
        model.clear();
        const auto giveUp = Clock::now() + std::chrono::seconds(10);
        while (view->state().content != PanelContent::nothing && Clock::now() < giveUp) {
            platform::MainQueue::runReady();
            QCoreApplication::processEvents();
        }
        QCoreApplication::processEvents();
    }

    // Milliseconds from showing the prediction to its painted frame.
    double show(const std::string& text) {
        const int before = frames;
        const auto start = Clock::now();
        turn([&] { model.setPrediction(Prediction{"b", text, SelectionRange{{0, 0}, {0, 0}}}, LanguageName::swift); });
        if (!pumpUntilFrame(before)) return -1;
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
};

void report(FILE* out, const char* what, const std::vector<double>& times) {
    std::fprintf(out, "%s (%zu runs): median %.2f ms, p95 %.2f ms, max %.2f ms\n", what, times.size(),
                 percentile(times, 0.5), percentile(times, 0.95), percentile(times, 1.0));
}

}  // namespace

int main(int argc, char** argv) {
    testing_support::TempDir dir;
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    // The window manager runs before the application connects, as on a desktop.
    auto desktop = testing_support::DesktopManagers::start(false);
    const bool onX = desktop != nullptr;
    ::setenv("QT_QPA_PLATFORM", onX ? "xcb" : "offscreen", 1);
    QApplication app(argc, argv);
    platform::ManualTime time;
    FILE* out = fdopen(dup(1), "w");
    if (!std::freopen("/dev/null", "w", stdout)) std::perror("bench_completion_panel: stdout");

    AppDatabase::reopenShared();
    auto keys = platform::hotkeys::FakeKeyBackend::install();
    DependencyInjector::registerService(std::make_shared<EventPublisher>());
    DependencyInjector::registerService(HotkeyManager::create());
    DependencyInjector::registerService(std::make_shared<platform::ui::ColorSchemeDetector>());
    DependencyInjector::registerService(std::make_shared<CodeHighlighter>());
    DependencyInjector::registerService(std::make_shared<RunningXcodeApp>());

    {
        Panel panel;
        panel.pumpUntilFrame(0);
        std::vector<double> huge;
        std::vector<double> turns;
        for (int run = 0; run < 20; ++run) {
            std::string text;
            for (int i = 0; i < 5000; ++i) text += "    let value" + std::to_string(i) + " = compute(" + std::to_string(run) + ")\n";
            panel.longestTurn = 0;
            const int changes = panel.lineChanges;
            const double ms = panel.show(text);
            // The head shows coloured at once; the whole follows from the
            // worker.
            if (ms < 0 || !panel.pumpUntilLinesShown(changes, 2)) {
                std::fprintf(out, "bench_completion_panel: the 5,000-line prediction was never painted whole\n");
                return 1;
            }
            huge.push_back(ms);
            turns.push_back(panel.longestTurn);
            panel.clear();
        }
        report(out, "5,000-line prediction, main thread from the model's change to the painted frame", huge);
        report(out, "5,000-line prediction, longest main-thread turn until the whole is coloured and painted (goal 50 ms)",
               turns);
    }

    if (!onX) {
        std::fprintf(out, "bench_completion_panel: no X server or window manager; the first-paint figures need Xvfb and openbox\n");
        std::_Exit(0);
    }
    for (bool composited : {false, true}) {
        if (composited && !desktop->startCompositor()) {
            std::fprintf(out, "bench_completion_panel: xcompmgr did not start\n");
            break;
        }
        Panel panel;
        panel.pumpUntilFrame(0);
        std::vector<double> firstPaint;
        for (int run = 0; run < 100; ++run) {
            const double ms = panel.show("func answer" + std::to_string(run) + "() -> Int {\n    return 42\n}");
            if (ms >= 0) firstPaint.push_back(ms);
            panel.clear();
        }
        report(out,
               composited ? "first frame after a content change on X with xcompmgr, shape set"
                          : "first frame after a content change on X without a compositor, shape set",
               firstPaint);
    }
    std::fflush(out);
    desktop.reset();
    testing_support::XvfbServer::stopShared();
    std::_Exit(0);
}
