// The chat of the real quillo program as a user meets it: Xvfb with openbox,
// a tray host, a private session bus with an unlocked keyring, the
// accessibility bus on, painting real, the chat provider a server of the
// bench's own on 127.0.0.1; keys typed through the X server (XTest), a
// _NET_WM_PING to the program's window every 30 ms (MainThreadProbe: the
// time a thread only waited for a processor is the loaded machine's and left
// out). Beside a bare Qt program doing the least of the same (the answer read
// on its main thread, the connection closed on Ctrl+Return), in alternating
// rounds, the load noted. The cases, each family in a file of its own:
//   start  the chat key from the launch (chat_program_start.cpp);
//   stop   Ctrl+Return into long answers, pings while they stream;
//   after  pings in the minute after a long answer (chat_program_pings.cpp);
//   idle   pings past the minute of idleness after a long answer, when
//          freed memory is given back (chat_program_idle.cpp);
//   first  Return to the first word drawn, beside curl
//          (chat_program_first_word.cpp);
//   cpu    the time on a core while an answer trickles (chat_program_cpu.cpp);
//   paste, table, tabs  pings while a 1 MB question is pasted, a long table
//          streams past its cell limit, tabs of long answers are switched
//          (chat_program_waits.cpp).
// Usage: bench_chat_program [case ...] (no case runs all);
// QUILLO_BENCH_ROUNDS (3 unless set); QUILLO_BENCH_PROGRAMS=<folder> runs
// the quillo found there (another build's) instead of this build's;
// QUILLO_BENCH_PERF=<folder> records quillo with perf over each measure.
// A plain timed driver, one line per figure.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/chat_window/chat_program_driver.hpp"
#include "bench/support/private_session.hpp"
#include "platform/core/bundle.hpp"
#include "shared/preferences.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/scratch.hpp"

#include <X11/keysym.h>

namespace chat_program {
namespace {

// A family of cases; those without quillo run before it starts.
struct Case {
    const char* name;
    bool withQuillo;
    void (*run)(Session&);
};

constexpr Case kCases[] = {{"start", false, startCases},
                           {"stop", true, stopCases},
                           {"first", true, firstWordCases},
                           {"cpu", true, cpuCases},
                           {"after", true, afterCases},
                           {"idle", true, idleCases},
                           {"paste", true, pasteCases},
                           {"table", true, tableCases},
                           {"tabs", true, tabCases}};

int runInSession(std::vector<std::string> cases) {
    const auto wanted = [&](const Case& family) {
        return cases.empty() || std::find(cases.begin(), cases.end(), family.name) != cases.end();
    };
    const int rounds = std::getenv("QUILLO_BENCH_ROUNDS") ? std::atoi(std::getenv("QUILLO_BENCH_ROUNDS")) : 3;
    std::string quilloProgram = QUILLO_PROGRAM;
    if (const char* other = std::getenv("QUILLO_BENCH_PROGRAMS")) quilloProgram = std::string(other) + "/quillo";

    testing_support::TempDir home;
    bench_support::useThrowAwayHome(home.path());
    // The halvane quillo starts is a service of the session and outlives
    // quillo: ended with the bench, however the bench ends.
    struct EndServices {
        std::filesystem::path runtime;
        ~EndServices() { testing_support::stopProcessesStartedFor(runtime); }
    } endServices{home.path() / "runtime"};
    // halvane asks for its language server at a closed local port.
    setenv("HALVANE_RELEASE_HOST", "http://127.0.0.1:9", 1);
    setenv("HALVANE_API_SERVER_URL", "http://127.0.0.1:9", 1);
    Running keyring("/usr/bin/gnome-keyring-daemon", {"--foreground", "--unlock", "--components=secrets"}, {},
                    "bench-keyring");
    platform::MainBundle::setIdentifier("com.tollwick.vrex");
    quillo::Preferences::setDidCompleteWelcomeOnboardingStep(true);
    quillo::Preferences::setDidAutoEnableLaunchAtLoginOnce(true);

    if (!testing_support::XvfbServer::shared()) {
        std::fprintf(stderr, "bench_chat_program: Xvfb did not start\n");
        return 1;
    }
    // The tray host before the window manager, so it keeps its place.
    Running tray(FAKE_TRAY_HOST, {});
    waitFor([&] { return tray.output().find("ready") != std::string::npos; }, 15s);
    auto desktop = EditorDesktop::start();
    if (!desktop) {
        std::fprintf(stderr, "bench_chat_program: openbox, xdotool or the accessibility bus is missing\n");
        return 1;
    }
    StreamServer server;
    SilentServer images;
    setenv("QUILLO_CHAT_BASE_URL", server.url().c_str(), 1);
    setenv("QUILLO_CHAT_MODEL", "bench", 1);
    Keyboard keyboard;
    std::printf("chat program screen %s, load %.1f at the start\n",
                std::getenv("QUILLO_XVFB_SCREEN") ? std::getenv("QUILLO_XVFB_SCREEN") : "1280x800", loadAverage());

    Running bare(BARE_CHAT_CLIENT, {std::to_string(server.port())});
    auto bareWindow = largestWindowOf(bare.pid());
    if (!bareWindow) {
        std::fprintf(stderr, "bench_chat_program: the bare program's window never showed\n");
        return 1;
    }

    Session session{server, images, keyboard, rounds, quilloProgram, bare, *bareWindow, {}};
    for (const Case& family : kCases) {
        if (!family.withQuillo && wanted(family)) family.run(session);
    }
    if (std::none_of(std::begin(kCases), std::end(kCases),
                     [&](const Case& family) { return family.withQuillo && wanted(family); })) {
        return 0;
    }

    Running quilloProcess(quilloProgram, {});
    // The chat window opens with the launch once the welcome step is done;
    // the chat key shows it otherwise.
    auto chatWindow = largestWindowOf(quilloProcess.pid(), 10s);
    if (!chatWindow) {
        outputOf(quilloProgram, {"--toggle-chat"});
        chatWindow = largestWindowOf(quilloProcess.pid());
    }
    if (!chatWindow) {
        std::fprintf(stderr, "bench_chat_program: the chat window never showed\n");
        return 1;
    }
    Program quilloUnderMeasure{"quillo", quilloProcess.pid(), *chatWindow, [&](Keyboard& keys) {
                                   focus(*chatWindow);
                                   keys.type(XK_n, {XK_Control_L});
                                   std::this_thread::sleep_for(300ms);
                                   xdotool({"type", "--delay", "20", "Tell me"});
                               }};
    Program bareProgram{"bare", bare.pid(), *bareWindow, [&](Keyboard&) { focus(*bareWindow); }};
    session.programs = {&bareProgram, &quilloUnderMeasure};
    for (const Case& family : kCases) {
        if (family.withQuillo && wanted(family)) family.run(session);
    }
    return 0;
}

}  // namespace
}  // namespace chat_program

int main(int argc, char** argv) {
    int failed = 0;
    if (!bench_support::runsInPrivateSession(argc, argv, "bench_chat_program", failed)) return failed;
    const int status = chat_program::runInSession(std::vector<std::string>(argv + 1, argv + argc));
    testing_support::XvfbServer::stopShared();
    return status;
}
