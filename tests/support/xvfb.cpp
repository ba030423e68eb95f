#include "tests/support/xvfb.hpp"

#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/core/x11_display.hpp"
#include "platform/process/process.hpp"
#include "tests/support/polling.hpp"

namespace testing_support {

std::optional<std::string> findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        auto candidate = std::filesystem::path(dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return std::nullopt;
}

bool runProgram(const std::string& program, const std::vector<std::string>& arguments) {
    auto path = findProgram(program);
    if (!path) return false;
    platform::Process process;
    process.setExecutable(*path);
    process.setArguments(arguments);
    process.setStandardOutput(platform::Process::Stream::null);
    process.launch();
    auto end = process.waitUntilExit();
    return end.reason == platform::Process::TerminationReason::exit && end.status == 0;
}

namespace {

// Whether the root window of $DISPLAY has the property (a window manager
// announces itself with _NET_SUPPORTING_WM_CHECK), or the selection an owner
// (a compositing manager owns _NET_WM_CM_S0).
bool rootHas(const char* name, bool selection) {
    xcb_connection_t* c = platform::connectToDisplay();
    bool has = false;
    if (!xcb_connection_has_error(c)) {
        xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
        if (atom && selection) {
            auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
            has = owner && owner->owner != XCB_NONE;
            std::free(owner);
        } else if (atom) {
            auto* property = xcb_get_property_reply(c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_ANY, 0, 1), nullptr);
            has = property && property->type != XCB_NONE;
            std::free(property);
        }
        std::free(atom);
    }
    xcb_disconnect(c);
    return has;
}

std::unique_ptr<platform::Process> startQuietly(const std::string& path, std::vector<std::string> arguments) {
    auto process = std::make_unique<platform::Process>();
    process->setExecutable(path);
    process->setArguments(std::move(arguments));
    process->setStandardOutput(platform::Process::Stream::null);
    process->setStandardError(platform::Process::Stream::null);
    // Nothing outlives a program that crashed.
    process->setParentDeathSignal(SIGKILL);
    process->launch();
    return process;
}

void end(std::unique_ptr<platform::Process>& process) {
    if (!process || !process->isRunning()) return;
    process->terminate();
    process->waitUntilExit();
}

// The state letter /proc gives the process ('T' once a stop has taken it).
char processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto name = line.rfind(')');
    return name != std::string::npos && name + 2 < line.size() ? line[name + 2] : '?';
}

// Whether the server answers a round trip on the connection within the bound.
bool answersWithin(xcb_connection_t* connection, std::chrono::milliseconds bound) {
    const auto cookie = xcb_get_input_focus(connection);
    xcb_flush(connection);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (xcb_poll_for_reply(connection, cookie.sequence, &reply, &error)) {
            std::free(reply);
            std::free(error);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || xcb_connection_has_error(connection)) return false;
        pollfd readable{xcb_get_file_descriptor(connection), POLLIN, 0};
        ::poll(&readable, 1, static_cast<int>(left.count()));
    }
}

std::unique_ptr<XvfbServer>& sharedSlot() {
    static std::unique_ptr<XvfbServer> slot;
    return slot;
}
}  // namespace

int XvfbServer::processIdentifier() const { return process_->processIdentifier(); }

XvfbServer* XvfbServer::shared() {
    static std::mutex mutex;
    static bool failed = false;
    std::lock_guard lock(mutex);
    auto& slot = sharedSlot();
    // A test may kill the server under a program: the next one gets another.
    if (slot && !slot->process_->isRunning()) slot.reset();
    if (slot || failed) return slot.get();
    failed = true;
    [] {
        auto xvfb = findProgram("Xvfb");
        if (!xvfb) return;
        std::unique_ptr<XvfbServer> server(new XvfbServer());
        auto output = std::make_shared<std::string>();
        auto mutex = std::make_shared<std::mutex>();
        server->process_ = std::make_unique<platform::Process>();
        auto& p = *server->process_;
        p.setExecutable(*xvfb);
        // -displayfd: the server picks a free display and writes its number.
        // -noreset: by default the server resets when its last client leaves,
        // dropping grabs, lock states and the next test's new connection.
        // QUILLO_XVFB_SCREEN (say "1920x1080") tries another screen size by hand;
        // QUILLO_XVFB_DISPLAY (say ":260") takes that display instead of the first free one.
        const char* size = std::getenv("QUILLO_XVFB_SCREEN");
        const std::string screen = std::string(size && *size ? size : "1280x800") + "x24";
        std::vector<std::string> arguments{"-displayfd", "1", "-noreset", "-screen", "0", screen, "-nolisten", "tcp"};
        if (const char* display = std::getenv("QUILLO_XVFB_DISPLAY"); display && *display) {
            arguments.insert(arguments.begin(), display);
        }
        p.setArguments(std::move(arguments));
        p.setStandardOutput(platform::Process::Stream::pipe);
        p.setStandardError(platform::Process::Stream::null);
        p.setParentDeathSignal(SIGKILL);
        p.setStandardOutputHandler([output, mutex](std::string_view chunk) {
            std::lock_guard lock(*mutex);
            output->append(chunk);
        });
        p.launch();
        eventually([&] {
            if (!p.isRunning()) return true;
            std::lock_guard lock(*mutex);
            const auto end = output->find('\n');
            if (end != std::string::npos) server->display_ = ":" + output->substr(0, end);
            return end != std::string::npos;
        }, std::chrono::seconds(30));
        if (server->display_.empty()) return;
        ::setenv("DISPLAY", server->display_.c_str(), 1);
        sharedSlot() = std::move(server);
    }();
    failed = !slot;
    return slot.get();
}

void XvfbServer::stopShared() { sharedSlot().reset(); }

std::unique_ptr<DesktopManagers> DesktopManagers::start(bool compositor) {
    auto openbox = findProgram("openbox");
    if (!XvfbServer::shared() || !openbox) return nullptr;
    std::unique_ptr<DesktopManagers> managers(new DesktopManagers());
    managers->windowManager_ = startQuietly(*openbox, {"--sm-disable"});
    // A loaded machine may take its time starting a program.
    if (!eventually([] { return rootHas("_NET_SUPPORTING_WM_CHECK", false); }, std::chrono::seconds(30))) return nullptr;
    if (compositor && !managers->startCompositor()) return nullptr;
    return managers;
}

bool DesktopManagers::startCompositor() {
    auto xcompmgr = findProgram("xcompmgr");
    if (!xcompmgr) return false;
    if (!compositor_) compositor_ = startQuietly(*xcompmgr, {});
    return eventually([] { return rootHas("_NET_WM_CM_S0", true); }, std::chrono::seconds(30));
}

bool DesktopManagers::stopCompositor() {
    end(compositor_);
    compositor_.reset();
    return eventually([] { return !rootHas("_NET_WM_CM_S0", true); }, std::chrono::seconds(30));
}

bool DesktopManagers::stopWindowManager(xcb_connection_t* connection) {
    // Stopped while it holds the server grabbed, as it does while it takes a
    // window, the window manager would freeze every client: it is let go and
    // stopped again until the server still answers once it has stopped.
    const pid_t pid = windowManager_->processIdentifier();
    for (int attempt = 0; attempt < 20 && !xcb_connection_has_error(connection); ++attempt) {
        windowManager_->sendSignal(SIGSTOP);
        eventually([pid] { return processState(pid) == 'T'; }, std::chrono::seconds(5));
        if (answersWithin(connection, std::chrono::milliseconds(500))) return true;
        windowManager_->sendSignal(SIGCONT);
        answersWithin(connection, std::chrono::seconds(10));
    }
    return false;
}

bool DesktopManagers::pauseWindowManager() {
    xcb_connection_t* connection = platform::connectToDisplay();
    if (!stopWindowManager(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    // A grab the window manager asked for just before it stopped can reach a
    // busy server after the answer above: while it stays paused the server
    // is watched, and when it stops answering the window manager is let go
    // to end its grab and stopped again.
    pauseWatch_ = std::jthread([this, connection](std::stop_token stop) {
        while (!stop.stop_requested()) {
            if (!answersWithin(connection, std::chrono::seconds(2))) {
                std::fprintf(stderr, "the window manager holds the server grabbed: it is let go and stopped again\n");
                windowManager_->sendSignal(SIGCONT);
                answersWithin(connection, std::chrono::seconds(10));
                stopWindowManager(connection);
            }
            eventually([&stop] { return stop.stop_requested(); }, std::chrono::milliseconds(100));
        }
        xcb_disconnect(connection);
    });
    return true;
}

void DesktopManagers::resumeWindowManager() {
    pauseWatch_ = {};
    windowManager_->sendSignal(SIGCONT);
}

DesktopManagers::~DesktopManagers() {
    resumeWindowManager();
    end(compositor_);
    end(windowManager_);
}

XvfbServer::~XvfbServer() {
    if (process_ && process_->isRunning()) {
        process_->terminate();
        process_->waitUntilExit();
    }
}

}  // namespace testing_support
