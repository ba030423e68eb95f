#include "service/program.hpp"

#include <malloc.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "platform/core/bundle.hpp"
#include "platform/core/main_queue.hpp"
#include "platform/xpc/listener.hpp"
#include "service/codeium.hpp"
#include "service/halvane.hpp"
#include "service/idle_monitor.hpp"
#include "service/service_delegate.hpp"
#include "service/service_settings.hpp"
#include "shared/halvane_transport.hpp"
#include "shared/keychain.hpp"
#include "shared/log_categories.hpp"

namespace quillo {

namespace fs = std::filesystem;

namespace {

// Folders of earlier runs: only one service per user serves the socket, and
// we have just taken it, so a server still running there was left by a run
// that ended; it goes before its folder does.
void removeStaleManagerDirectories(const fs::path& root) {
    CodeiumServer::endServersLeftIn(root);
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

// Every idle client holds a descriptor: take all the system allows us.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

std::string bundleUrl(const char* executablePath) {
    std::error_code error;
    auto path = fs::weakly_canonical(fs::path(executablePath), error);
    return "file://" + path.parent_path().string() + "/";
}

}  // namespace

int runHalvane(const char* executablePath) {
    // SIGINT and SIGTERM are read from a signalfd by the main run loop;
    // blocked here before any thread exists, so every thread inherits the
    // mask. Children get default dispositions back.
    sigset_t handled;
    sigemptyset(&handled);
    sigaddset(&handled, SIGINT);
    sigaddset(&handled, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &handled, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    // Every request passes the editor's whole text through several threads:
    // keep freed memory for reuse instead of handing it back to the system
    // and faulting it in again each time, in the one arena that malloc_trim
    // empties whole when requests pause (it leaves the free top of any other
    // arena resident).
    ::mallopt(M_ARENA_MAX, 1);
    ::mallopt(M_MMAP_THRESHOLD, 16 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 32 << 20);

    platform::MainBundle::setIdentifier(kHalvaneBundleIdentifier);
    platform::MainQueue::adoptCurrentThread();

    const std::string bundlePath = bundleUrl(executablePath);
    log::xpc().info("XPC service didFinishLaunching v7 bundlePath=%{public}s", bundlePath);
    raiseDescriptorLimit();

    ServiceSettings settings;
    std::shared_ptr<platform::xpc::Listener> listener;
    try {
        settings = ServiceSettings::fromEnvironment();
        listener = platform::xpc::Listener::forService(halvaneSocketPath());
    } catch (const std::exception& e) {
        log::xpc().error("XPC service cannot listen: %{public}s", e.what());
        return 1;
    }
    listener->setLimits(settings.connectionLimits);
    removeStaleManagerDirectories(settings.managerRoot);

    // One installer for the whole service: the launch-time install and the
    // facade's starts share it, so they never install over each other.
    CodeiumInstaller::Settings installing{settings.releaseHost, settings.supportDirectory,
                                          CodeiumInstaller::buildProcessorWord(), settings.pinnedSha256};
    installing.timeLimit = settings.installTimeLimit;
    auto installer = std::make_shared<CodeiumInstaller>(installing);
    platform::Task<>::run([installer] {
        try {
            installer->installIfNeeded();
        } catch (const std::exception&) {
            log::xpc().error("XPC error installing codeium.");
        }
    });

    auto auth = std::make_shared<CodeiumAuth>([] { return Keychain::get(Keychain::codeiumApiKeyKey); });
    auto codeium = Codeium::create(auth, installer,
                                   {settings.apiServerUrl, settings.managerRoot, settings.applicationSupport,
                                    settings.heartbeatInterval, settings.startTimeLimit, settings.restartWindow});

    // Set once the delegate exists; the exit path reads it.
    auto delegateSlot = std::make_shared<std::shared_ptr<ServiceDelegate>>();
    // Every way out: connections invalidated, the language server stopped
    // (killed if it lingers), then the status.
    auto exitService = [delegateSlot, codeium, grace = settings.killGrace](int status) {
        platform::MainQueue::async([delegateSlot, codeium, grace, status] {
            if (*delegateSlot) (*delegateSlot)->invalidateAll();
            codeium->shutdown(grace);
            std::fflush(nullptr);
            ::_exit(status);
        });
    };
    auto service = std::make_shared<Halvane>(codeium, auth, settings.watchdogInterval, Halvane::Hooks{exitService});
    // Idle for its time: no one takes the socket any more, then the usual way out.
    auto idle = IdleMonitor::create(
        settings.idleExit,
        {[] { ::malloc_trim(0); },
         [idleExit = settings.idleExit, listener, exitService] {
             log::xpc().info("XPC service idle for %{public}s s. Ending the service.",
                             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(idleExit).count()));
             listener->invalidate();
             exitService(0);
         }});
    auto delegate = std::make_shared<ServiceDelegate>(service, idle);
    *delegateSlot = delegate;
    codeium->setOnServerDidStart([weak = std::weak_ptr<Halvane>(service)](const std::string& port) {
        if (auto s = weak.lock()) s->serviceServerDidStart(port);
    });
    service->startHeartbeatCheck();

    listener->setAcceptHandler([delegate](const auto& connection) { return delegate->accept(connection); });
    listener->resume();
    idle->start();

    const int signals = ::signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signals < 0) {
        // Without one, the signals end the process as they would by default.
        pthread_sigmask(SIG_UNBLOCK, &handled, nullptr);
    } else {
        platform::RunLoop::watchReadable(signals, [signals, exitService, ending = false]() mutable {
            signalfd_siginfo info{};
            while (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                // The first one ends the service; later ones find it ending.
                if (ending) continue;
                ending = true;
                log::xpc().info("Received signal %d.", static_cast<int>(info.ssi_signo));
                exitService(static_cast<int>(info.ssi_signo));
            }
        });
    }

    platform::RunLoop::run();
    return 0;
}

}  // namespace quillo
