#pragma once
// A private X server for tests that need a real one: Xvfb on a display it
// picks itself, started once per test program and stopped at its end.
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct xcb_connection_t;

namespace platform {
class Process;
}

namespace testing_support {

class XvfbServer {
public:
    // The server of this program, started on first use and made the
    // $DISPLAY, and again after a test killed it; nothing when Xvfb is not
    // installed or did not come up.
    static XvfbServer* shared();
    // Stops the shared server (program end).
    static void stopShared();

    const std::string& display() const { return display_; }
    int processIdentifier() const;
    ~XvfbServer();

private:
    XvfbServer() = default;
    std::unique_ptr<platform::Process> process_;
    std::string display_;
};

// What runs on a user's desktop beside the applications, on the shared
// server: openbox as the window manager and, when asked, xcompmgr as the
// compositing manager. Both end with the object.
class DesktopManagers {
public:
    // Nothing when the server, openbox or (when asked) xcompmgr is missing
    // or did not come up.
    static std::unique_ptr<DesktopManagers> start(bool compositor);
    ~DesktopManagers();
    // Starts the compositing manager later; true once it owns the screen.
    bool startCompositor();
    // Ends the compositing manager; true once the screen has none.
    bool stopCompositor();
    // Stops the window manager where it is, as a busy machine may, and lets
    // it go on: what a window does meanwhile waits for it. False when it
    // could not be stopped without freezing the server.
    bool pauseWindowManager();
    void resumeWindowManager();

private:
    DesktopManagers() = default;
    // Stops the window manager at a moment it does not hold the server
    // grabbed; false when no attempt found one.
    bool stopWindowManager(xcb_connection_t* connection);
    std::unique_ptr<platform::Process> windowManager_;
    std::unique_ptr<platform::Process> compositor_;
    // While the window manager is paused: lets it go and stops it again
    // whenever the server stops answering.
    std::jthread pauseWatch_;
};

// The full path of a program on $PATH, if any.
std::optional<std::string> findProgram(const std::string& name);

// Runs a program with arguments (no shell) and waits for it; true on exit 0.
bool runProgram(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace testing_support
