#pragma once
// For benchmarks that drive real editors: Xvfb with openbox and the
// accessibility bus, programs started without their output, xdotool, and
// an editor opened on a file with its window active.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>

#include "platform/ax/atspi_trust.hpp"
#include "platform/process/process.hpp"
#include "tests/support/xvfb.hpp"

namespace bench_support {

using BenchClock = std::chrono::steady_clock;

// Started with its output dropped; it never outlives the bench.
inline std::unique_ptr<platform::Process> launch(const std::string& program, std::vector<std::string> arguments,
                                                 std::vector<std::string> environment = {}) {
    auto process = std::make_unique<platform::Process>();
    process->setExecutable(program);
    process->setArguments(std::move(arguments));
    if (!environment.empty()) process->setEnvironment(std::move(environment));
    process->setStandardOutput(platform::Process::Stream::null);
    process->setStandardError(platform::Process::Stream::null);
    process->setParentDeathSignal(SIGKILL);
    process->launch();
    return process;
}

// Ends it, killed if it is still there after a few seconds (an editor
// behind a save prompt), and waits for it.
inline void end(std::unique_ptr<platform::Process>& process) {
    if (!process) return;
    if (process->isRunning()) process->terminate();
    const auto giveUp = BenchClock::now() + std::chrono::seconds(5);
    while (process->isRunning() && BenchClock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (process->isRunning()) process->kill();
    process->waitUntilExit();
    process.reset();
}

inline void xdotool(std::vector<std::string> arguments) {
    auto tool = launch(*testing_support::findProgram("xdotool"), std::move(arguments));
    tool->waitUntilExit();
}

// Polls the condition, calling `turn` between looks (a loop to run), until
// it holds or the bound ends.
inline bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds bound,
                    const std::function<void()>& turn = nullptr) {
    const auto giveUp = BenchClock::now() + bound;
    while (!condition()) {
        if (BenchClock::now() > giveUp) return false;
        if (turn) {
            turn();
            std::this_thread::yield();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    return true;
}

// The desktop the editors run on: Xvfb with openbox and the accessibility
// bus, which editors look for on the root window at their start, with the
// desktop's switch for assistive technologies on (editors show themselves
// on the bus only then).
class EditorDesktop {
public:
    // Nothing when Xvfb, openbox, xdotool or the bus is missing.
    static std::unique_ptr<EditorDesktop> start() {
        const std::filesystem::path launcher = "/usr/libexec/at-spi-bus-launcher";
        if (!testing_support::findProgram("xdotool") || !testing_support::findProgram("xprop") ||
            !std::filesystem::exists(launcher)) {
            return nullptr;
        }
        std::unique_ptr<EditorDesktop> desktop(new EditorDesktop);
        desktop->managers_ = testing_support::DesktopManagers::start(false);
        if (!desktop->managers_) return nullptr;
        desktop->bus_ = launch(launcher.string(), {"--launch-immediately"});
        auto published = [] { return testing_support::runProgram("sh", {"-c", "xprop -root AT_SPI_BUS | grep -q unix:"}); };
        if (!waitFor(published, std::chrono::seconds(20))) return nullptr;
        bool switched = false;
        platform::ax::assistive_technologies::turnOn([&switched](bool) { switched = true; });
        waitFor([&] { return switched; }, std::chrono::seconds(20), [] { g_main_context_iteration(nullptr, FALSE); });
        return desktop;
    }
    ~EditorDesktop() { end(bus_); }

private:
    EditorDesktop() = default;
    std::unique_ptr<testing_support::DesktopManagers> managers_;
    std::unique_ptr<platform::Process> bus_;
};

// The pid owning the active window, or 0.
inline pid_t activeWindowPid() {
    auto tool = std::make_unique<platform::Process>();
    std::string text;
    tool->setExecutable(*testing_support::findProgram("xdotool"));
    tool->setArguments({"getactivewindow", "getwindowpid"});
    tool->setStandardOutput(platform::Process::Stream::pipe);
    tool->setStandardError(platform::Process::Stream::null);
    tool->setStandardOutputHandler([&text](std::string_view chunk) { text += chunk; });
    tool->launch();
    tool->waitUntilExit();
    return static_cast<pid_t>(std::atoi(text.c_str()));
}

// The editor's window made the active one; false when it never was.
inline bool activate(pid_t pid, std::chrono::milliseconds bound = std::chrono::seconds(90),
                     const std::function<void()>& turn = nullptr) {
    return waitFor([&] {
        xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid), "windowactivate"});
        return activeWindowPid() == pid;
    }, bound, turn);
}

// How each editor is started on a file (the file goes last): a window of
// its own, never handed to a running instance.
struct EditorCase {
    std::string program;
    std::vector<std::string> arguments;
};

inline const std::vector<EditorCase>& allEditors() {
    static const std::vector<EditorCase> editors{{"gedit", {"--new-window"}},
                                                 {"gnome-text-editor", {"--standalone", "--ignore-session"}},
                                                 {"mousepad", {"--disable-server"}},
                                                 {"kate", {"-n"}}};
    return editors;
}

// Kate names the file's folder in its title, where the file is read, only
// with this setting; Quillo's tool is in its menu once it reads the folder
// of tools.
inline void prepareKate(const std::filesystem::path& configHome) {
    std::filesystem::create_directories(configHome);
    std::ofstream(configHome / "katerc") << "[General]\nShow Full Path in Title=true\n";
}

}  // namespace bench_support
