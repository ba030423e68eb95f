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
#include <ctime>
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
#include "tests/support/scratch.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quillo;
using Clock = std::chrono::steady_clock;

// The keyring the service reads its key from needs a D-Bus session.
void reexecInKeyringSession(char** argv) {
    // A home of its own, so the keyring starts empty and unlocked.
    const char* script =
        "export HOME=$(mktemp -d /tmp/quillo-bench.XXXXXX); trap 'rm -rf \"$HOME\"' EXIT;"
        " printf %s bench-keyring | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &"
        " k=$!; i=0; until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus"
        " org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true';"
        " do i=$((i+1)); [ $i -gt 200 ] && exit 1; sleep 0.05; done;"
        " \"$@\"; rc=$?; kill $k; wait $k 2>/dev/null; exit $rc";
    std::vector<char*> args = {const_cast<char*>("dbus-run-session"), const_cast<char*>("--"),
                               const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>(script),
                               const_cast<char*>("sh")};
    for (char** a = argv; *a; ++a) args.push_back(*a);
    args.push_back(nullptr);
    ::setenv("QUILLO_BENCH_SESSION", "1", 1);
    ::execvp("dbus-run-session", args.data());
    std::perror("dbus-run-session");
    std::exit(1);
}

// Processor time, user and system, in milliseconds: of this process, and of
// another one from /proc (clock-tick resolution, so summed over all runs).
double ownCpuMilliseconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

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
    if (!std::getenv("QUILLO_BENCH_SESSION")) reexecInKeyringSession(argv);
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
    time.runUntil(
        [&] {
            try {
                CompletionContext context("/warm/up.swift", "let", CursorPosition{0, 3});
                platform::Task<std::optional<Prediction>>::run([&] {
                    return client->getCompletion(context, platform::Uuid::random());
                }).value();
                return true;
            } catch (const platform::Error&) {
                return false;
            }
        },
        std::chrono::seconds(30));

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
    std::vector<double> ownCpu;
    const double halvaneCpuBefore = cpuMilliseconds(halvane.processIdentifier());
    for (int i = 0; i < runs; ++i) {
        painted = false;
        auto start = Clock::now();
        const double cpuStart = ownCpuMilliseconds();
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
        ownCpu.push_back(ownCpuMilliseconds() - cpuStart);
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
    std::fprintf(out,
                 "processor time per run: quillo's side (front end, panel, and the simulated editor in the same "
                 "process) median %.2f ms, p99 %.2f ms; halvane %.2f ms on average\n",
                 percentile(ownCpu, 0.5), percentile(ownCpu, 0.99),
                 (cpuMilliseconds(halvane.processIdentifier()) - halvaneCpuBefore) / runs);
    std::fflush(out);
    manager.reset();
    client->disconnect();
    halvane.terminate();
    time.runUntil([&] { return !halvane.isRunning(); });
    xcode.terminate();
    std::_Exit(0);
}
