// From the editor's value-change notification to the first paint of the
// panel with the new lines: the 200 ms debounce is advanced at once on the
// manual clock, and the fake language server's own handling time, which it
// records per request, is taken out. What remains is our part: the
// notification, the snapshot, the client, halvane, the cache hand-over, the
// highlighting and the panel.
#include <QApplication>
#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <iostream>
#include <vector>

#include "platform/core/main_queue.hpp"
#include "platform/core/manual_time.hpp"
#include "platform/hotkeys/fake_backend.hpp"
#include "platform/process/process.hpp"
#include "platform/ui/color_scheme_detector.hpp"
#include "quillo/autocomplete/autocomplete_auth_checker.hpp"
#include "quillo/autocomplete/autocomplete_panel_view.hpp"
#include "quillo/autocomplete/autocomplete_window_manager.hpp"
#include "quillo/chat_store/app_database.hpp"
#include "quillo/markdown/code_highlighter.hpp"
#include "quillo/shell/dependency_injector.hpp"
#include "quillo/shell/hotkey_manager.hpp"
#include "shared/halvane_client.hpp"
#include "shared/halvane_transport.hpp"
#include "shared/keychain.hpp"
#include "shared/preferences.hpp"
#include "tests/fakes/xcode/simulated_xcode.hpp"
#include "tests/service/fake_language_server.hpp"
#include "tests/support/keyring_session.hpp"
#include "tests/support/scratch.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quillo;
using Clock = std::chrono::steady_clock;


// A process's processor time, user and system, in milliseconds, from /proc
// (clock-tick resolution, so summed over all runs).
double cpuMilliseconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;
    long user = 0, system = 0;
    fields >> user >> system;
    return static_cast<double>(user + system) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The language server's handling time of the completion requests recorded
// since the last call; reads only what the record gained.
class HandlingTimes {
public:
    explicit HandlingTimes(fs::path file) : file_(std::move(file)) {}
    double takeMilliseconds() {
        std::ifstream in(file_);
        in.seekg(static_cast<std::streamoff>(offset_));
        double total = 0;
        for (std::string line; std::getline(in, line);) {
            offset_ += line.size() + 1;
            auto entry = nlohmann::json::parse(line, nullptr, false);
            if (entry.is_object() && entry.value("method", "") == "GetCompletions") {
                total += entry.value("handlingMicroseconds", 0.0) / 1000.0;
            }
        }
        return total;
    }

private:
    fs::path file_;
    size_t offset_ = 0;
};

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    size_t index = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
    return values[index];
}

}  // namespace

int main(int argc, char** argv) {
    testing_support::reexecInKeyringSession(argv);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    testing_support::TempDir dir;
    for (const char* sub : {"home", "runtime", "config", "data"}) fs::create_directories(dir / sub);
    fs::permissions(dir / "runtime", fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", (dir / "runtime").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    const fs::path record = dir / "record.jsonl";
    ::setenv("FAKE_LS_RECORD", record.c_str(), 1);
    QApplication app(argc, argv);
    platform::ManualTime time;
    // The pipeline logs and prints every step; the figures keep the
    // original standard output.
    FILE* out = fdopen(dup(1), "w");
    if (!std::freopen("/dev/null", "w", stderr)) std::perror("bench_autocomplete: stderr");
    if (!std::freopen("/dev/null", "w", stdout)) std::perror("bench_autocomplete: stdout");

    testing_fakes::preinstall(dir / "data" / "com.tollwick.vrex.Halvane" / "Codeium");
    if (!Keychain::set(Keychain::codeiumApiKeyKey, "bench-key")) {
        std::fprintf(out, "bench_autocomplete: no keyring\n");
        return 1;
    }
    platform::Process halvane;
    halvane.setExecutable(HALVANE_PROGRAM);
    halvane.setStandardError(platform::Process::Stream::null);
    halvane.launch();
    time.runUntil([&] { return fs::exists(halvaneSocketPath()); });
    auto client = HalvaneClient::make({[] { return halvaneSocketPath(); }, nullptr, [] {}});
    testing_fakes::waitUntilLanguageServerAnswers(*client, time);

    Preferences::setDefaults();
    auto keys = platform::hotkeys::FakeKeyBackend::install();
    DependencyInjector::registerService(std::make_shared<EventPublisher>());
    DependencyInjector::registerService(HotkeyManager::create());
    DependencyInjector::registerService(std::make_shared<ActivityMonitor>());
    DependencyInjector::registerService(std::make_shared<platform::ui::ColorSchemeDetector>());
    DependencyInjector::registerService(std::make_shared<CodeHighlighter>());
    fakes::SimulatedXcode xcode;
    xcode.setKeyboard(keys);
    const fs::path project = dir / "project";
    fs::create_directories(project / "App.xcodeproj");
    const std::string file = (project / "main.swift").string();
    AutocompleteAuthChecker::saveAuthorizationDecision(true, file, true);
    xcode.launch();
    xcode.installExtension(true);
    DependencyInjector::registerService(std::make_shared<RunningXcodeApp>());
    xcode.activate();
    std::string text = "import Foundation\n\n";
    for (int i = 0; i < 200; ++i) text += "let value" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    text += "let";
    xcode.openFile(file, text);
    xcode.select(static_cast<int64_t>(text.size()));
    time.settle();
    auto manager = std::make_unique<AutocompleteWindowManager>(client.get());
    time.runUntil([&] { return manager->isAutocompleteEnabledForCurrentFile() == true; });
    manager->updatePanelVisibility();
    time.settle();
    auto* view = manager->window()->findChild<AutocompletePanelView*>();
    bool painted = false;
    view->onLinesPainted = [&] { painted = true; };

    const int runs = 200;
    HandlingTimes handling(record);
    handling.takeMilliseconds();
    std::vector<double> ours;
    const double halvaneCpuBefore = cpuMilliseconds(halvane.processIdentifier());
    for (int i = 0; i < runs; ++i) {
        painted = false;
        auto start = Clock::now();
        xcode.type(" ");
        time.advance(AutocompleteWindowManager::debounceDelay);
        // Pumps without the test harness's pauses, so they do not count.
        const auto giveUp = Clock::now() + std::chrono::seconds(10);
        while (!painted && Clock::now() < giveUp) {
            platform::MainQueue::runReady();
            QCoreApplication::processEvents();
            if (!painted) std::this_thread::yield();
        }
        bool ok = painted;
        auto end = Clock::now();
        if (!ok) {
            std::fprintf(out, "bench_autocomplete: run %d did not paint\n", i);
            return 1;
        }
        double server = handling.takeMilliseconds();
        ours.push_back(std::chrono::duration<double, std::milli>(end - start).count() - server);
    }
    std::fprintf(out,
                 "value change to first paint of new lines, language server excluded (%d runs): median %.2f ms, p99 "
                 "%.2f ms, max %.2f ms\n",
                 runs, percentile(ours, 0.5), percentile(ours, 0.99), percentile(ours, 1.0));
    // This process pumps without pause while it waits, so only halvane's
    // processor time says what a hand-over costs there.
    std::fprintf(out, "halvane processor time per run: %.2f ms on average\n",
                 (cpuMilliseconds(halvane.processIdentifier()) - halvaneCpuBefore) / runs);
    std::fflush(out);
    manager.reset();
    client->disconnect();
    halvane.terminate();
    time.runUntil([&] { return !halvane.isRunning(); });
    xcode.terminate();
    std::_Exit(0);
}
