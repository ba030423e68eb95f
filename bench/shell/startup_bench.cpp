// From the start of a program to its icon docked in the tray host, and its
// resident memory once idle: quillo beside a bare Qt tray program that loads
// the same libraries, in the same run, under Xvfb with a tray host, a private
// session bus and an unlocked keyring. quillo starts with the welcome step
// done, so the Home window stays closed; its chat window opens, as it does on
// every launch after the welcome step, and its memory counts.
//
// Prints one line per figure (medians of several starts).
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/bundle.hpp"
#include "platform/defaults/user_defaults.hpp"
#include "platform/process/process.hpp"
#include "shared/preferences.hpp"
#include "shared/service_manager.hpp"
#include "tests/support/polling.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/xvfb.hpp"

namespace {

constexpr int kRounds = 7;
constexpr auto kIdleWait = std::chrono::milliseconds(1500);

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
    void stop() {
        if (process.isRunning()) process.terminate();
        process.waitUntilExit();
    }
};

bool waitFor(const std::function<bool()>& condition) {
    return testing_support::eventually(condition, std::chrono::seconds(15));
}

double residentMegabytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Figures {
    std::vector<double> startMilliseconds;
    std::vector<double> idleMegabytes;
};

// Starts the program, times it to the tray host's next "docked" line, waits
// for it to go idle and reads its memory; then ends it.
bool measure(Child& tray, const std::string& program, Figures& figures) {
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
        std::this_thread::sleep_for(kIdleWait);
        figures.startMilliseconds.push_back((dockedAt - start) / 1e6);
        figures.idleMegabytes.push_back(residentMegabytes(child.process.processIdentifier()));
    }
    child.stop();
    return ok;
}

int runInSession() {
    testing_support::TempDir home;
    std::filesystem::create_directories(home.path() / "runtime");
    std::filesystem::permissions(home.path() / "runtime", std::filesystem::perms::owner_all);
    // The icons dock in the X server started here, whatever platform the
    // caller runs Qt on.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home.path() / "runtime").c_str(), 1);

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

    Figures quillo, bare;
    bool ok = true;
    for (int round = 0; round < kRounds && ok; ++round) {
        ok = measure(tray, BARE_TRAY_PROGRAM, bare) && measure(tray, QUILLO_PROGRAM, quillo);
    }
    quillo::ServiceManager::setServiceProgram(std::filesystem::path(QUILLO_PROGRAM).parent_path() / "halvane");
    quillo::ServiceManager::unregisterLegacyLaunchAgent();
    tray.stop();
    keyring.stop();
    testing_support::XvfbServer::stopShared();
    if (!ok) {
        std::fprintf(stderr, "bench_shell: an icon did not dock within 15 s\n");
        return 1;
    }

    double qs = median(quillo.startMilliseconds), bs = median(bare.startMilliseconds);
    double qm = median(quillo.idleMegabytes), bm = median(bare.idleMegabytes);
    std::printf("shell start to tray icon docked, quillo: %.1f ms (median of %d)\n", qs, kRounds);
    std::printf("shell start to tray icon docked, bare Qt tray program: %.1f ms\n", bs);
    std::printf("shell start ratio quillo/bare: %.2f (target at most 1.5, and under 300 ms)\n", qs / bs);
    std::printf("shell idle resident memory, quillo: %.1f MB\n", qm);
    std::printf("shell idle resident memory, bare Qt tray program: %.1f MB\n", bm);
    std::printf("shell idle memory ratio quillo/bare: %.2f (target at most 1.3, and under 60 MB)\n", qm / bm);
    if (!keyringUp) std::printf("shell note: the keyring did not answer; both programs ran without it\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Runs itself again inside a private session bus.
    if (!std::getenv("QUILLO_BENCH_SESSION")) {
        setenv("QUILLO_BENCH_SESSION", "1", 1);
        std::vector<char*> args{const_cast<char*>("dbus-run-session"), const_cast<char*>("--"), argv[0], nullptr};
        execvp("dbus-run-session", args.data());
        std::perror("bench_shell: dbus-run-session");
        return 1;
    }
    (void)argc;
    return runInSession();
}
