#include "platform/ui/termination_signal.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdlib>
#include <thread>

namespace platform::ui {

namespace {

// The handler only writes a byte; the main thread reads it.
int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

struct ExitFromLoop {
    std::function<void()> action;
    std::thread::id mainThread;
    bool loopEnded = false;
};

// Left alive: exit handlers run after other objects may be gone.
ExitFromLoop* exitFromLoop = nullptr;

void onExit() {
    if (!exitFromLoop || exitFromLoop->loopEnded || std::this_thread::get_id() != exitFromLoop->mainThread) return;
    exitFromLoop->loopEnded = true;
    if (QCoreApplication::instance()) exitFromLoop->action();
}

}  // namespace

void runOnExitFromLoop(std::function<void()> action) {
    exitFromLoop = new ExitFromLoop{std::move(action), std::this_thread::get_id()};
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] {
        exitFromLoop->loopEnded = true;
    });
    std::atexit(onExit);
}

void runOnTerminationSignal(std::function<void()> action) {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, action = std::move(action)] {
        char bytes[16];
        while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        notifier->setEnabled(false);
        for (int signal : kSignals) ::signal(signal, SIG_DFL);
        action();
    });
    struct sigaction handler {};
    handler.sa_handler = onSignal;
    sigemptyset(&handler.sa_mask);
    handler.sa_flags = SA_RESTART;
    for (int signal : kSignals) ::sigaction(signal, &handler, nullptr);
}

}  // namespace platform::ui
