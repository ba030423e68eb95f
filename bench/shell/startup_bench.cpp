// From the start of a program to its icon docked in the tray host, its
// memory once idle (resident and proportional, halvane's beside quillo's),
// and its processor time a minute when idle: quillo beside a bare Qt tray
// program (a tray icon and its menu, nothing else), alternated in the same
// run, under Xvfb with a tray host, a private session bus and an unlocked
// keyring. quillo starts with the welcome step done, so the Home window
// stays closed; its chat window opens, as it does on every launch after the
// welcome step, and its memory counts. halvane's language server and
// release host are a closed local port: nothing leaves the machine.
//
// Prints one line per figure (medians of several starts).
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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

constexpr int kRounds = 10;
constexpr auto kIdleWait = std::chrono::milliseconds(1500);
// Idle processor time is read over a minute, both programs side by side,
// after they had this long to settle: past the time the chat's caret blinks
// after the last key (10 s), as for a user who has left the keyboard.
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

// The process of this build's halvane, if one runs.
pid_t halvaneProcess() {
    const std::string program = std::filesystem::canonical(HALVANE_PROGRAM).string();
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path() / "exe", error).string() == program) return std::stoi(name);
    }
    return 0;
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

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Figures {
    std::vector<double> startMilliseconds;
    std::vector<double> idleMegabytes;
    std::vector<double> idlePss;
    std::vector<double> halvaneMegabytes;
    std::vector<double> halvanePss;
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
        const pid_t pid = child.process.processIdentifier();
        figures.idleMegabytes.push_back(residentMegabytes(pid));
        figures.idlePss.push_back(proportionalMegabytes(pid));
        if (program == QUILLO_PROGRAM) {
            const pid_t halvane = halvaneProcess();
            figures.halvaneMegabytes.push_back(halvane ? residentMegabytes(halvane) : 0);
            figures.halvanePss.push_back(halvane ? proportionalMegabytes(halvane) : 0);
        }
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

    Figures quillo, bare;
    bool ok = true;
    for (int round = 0; round < kRounds && ok; ++round) {
        ok = measure(tray, BARE_TRAY_PROGRAM, bare) && measure(tray, QUILLO_PROGRAM, quillo);
    }
    // Both idle side by side for a minute.
    double quilloIdleCpu = -1, bareIdleCpu = -1;
    if (ok) {
        Child quilloIdle(QUILLO_PROGRAM), bareIdle(BARE_TRAY_PROGRAM);
        quilloIdle.process.launch();
        bareIdle.process.launch();
        std::this_thread::sleep_for(kSettle);
        const pid_t q = quilloIdle.process.processIdentifier(), b = bareIdle.process.processIdentifier();
        const double q0 = processorMilliseconds(q), b0 = processorMilliseconds(b);
        std::this_thread::sleep_for(kIdleMinute);
        quilloIdleCpu = processorMilliseconds(q) - q0;
        bareIdleCpu = processorMilliseconds(b) - b0;
        quilloIdle.stop();
        bareIdle.stop();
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
    double qp = median(quillo.idlePss), bp = median(bare.idlePss);
    double hm = median(quillo.halvaneMegabytes), hp = median(quillo.halvanePss);
    std::printf("shell start to tray icon docked, quillo: %.1f ms (median of %d)\n", qs, kRounds);
    std::printf("shell start to tray icon docked, bare Qt tray program: %.1f ms\n", bs);
    std::printf("shell start ratio quillo/bare: %.2f (goal at most 1.5)\n", qs / bs);
    std::printf("shell idle memory, quillo: VmRSS %.1f MB, Pss %.1f MB; halvane beside it: VmRSS %.1f MB, Pss %.1f MB\n",
                qm, qp, hm, hp);
    std::printf("shell idle memory, bare Qt tray program: VmRSS %.1f MB, Pss %.1f MB\n", bm, bp);
    std::printf("shell idle memory ratio quillo/bare: VmRSS %.2f (goal at most 1.5), Pss %.2f; with halvane VmRSS "
                "%.2f\n",
                qm / bm, qp / bp, (qm + hm) / bm);
    std::printf("shell idle processor time a minute, quillo: %.0f ms (goal at most 20); bare Qt tray program: %.0f ms\n",
                quilloIdleCpu, bareIdleCpu);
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
