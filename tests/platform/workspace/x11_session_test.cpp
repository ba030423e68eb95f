// The X11 desktop fed into the workspace, on a private X server: a window of
// the test stands for an application's window, and the test sets the root
// window's _NET_ACTIVE_WINDOW as a window manager would.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "platform/core/main_queue.hpp"
#include "platform/core/x11_display.hpp"
#include "platform/process/process.hpp"
#include "platform/workspace/x11_session.hpp"
#include "tests/support/polling.hpp"
#include "tests/support/xvfb.hpp"

using namespace platform::workspace;
using testing_support::eventually;

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t value = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return value;
}

class X11SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing_support::XvfbServer::shared()) GTEST_SKIP() << "Xvfb is not installed (./dev installs it)";
        connection = platform::connectToDisplay();
        ASSERT_FALSE(xcb_connection_has_error(connection));
        root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        window = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, root, 10, 20, 300, 200, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_map_window(connection, window);
        // The application: a process that lives until the test ends it.
        application.setExecutable("/bin/sleep");
        application.setArguments({"600"});
        application.launch();
        pid = application.processIdentifier();
        const uint32_t value = static_cast<uint32_t>(pid);
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atom(connection, "_NET_WM_PID"),
                            XCB_ATOM_CARDINAL, 32, 1, &value);
        xcb_flush(connection);
    }
    void TearDown() override {
        session.reset();
        if (application.isRunning()) application.kill();
        for (auto& app : Workspace::shared().runningApplications()) Workspace::shared().terminate(app);
        if (connection) xcb_disconnect(connection);
    }

    void activate(xcb_window_t active) {
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, root, atom(connection, "_NET_ACTIVE_WINDOW"),
                            XCB_ATOM_WINDOW, 32, 1, &active);
        xcb_flush(connection);
    }
    void configure(uint16_t mask, std::vector<uint32_t> values) {
        xcb_configure_window(connection, window, mask, values.data());
        xcb_flush(connection);
    }
    bool changed(bool moved, bool resized) {
        std::lock_guard lock(mutex);
        return std::find(changes.begin(), changes.end(), std::tuple{pid, moved, resized}) != changes.end();
    }

    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    xcb_window_t window = 0;
    platform::Process application;
    pid_t pid = 0;
    std::mutex mutex;
    std::vector<std::tuple<pid_t, bool, bool>> changes;
    std::unique_ptr<X11Session> session;
};

TEST_F(X11SessionTest, TheActiveWindowsProcessIsFrontmostItsFrameIsFollowedAndItQuitsWhenItsProcessEnds) {
    auto& workspace = Workspace::shared();
    session = X11Session::start(
        workspace, [](pid_t) { return std::optional<std::string>("org.example.editor"); },
        [this](pid_t changedPid, bool moved, bool resized) {
            std::lock_guard lock(mutex);
            changes.emplace_back(changedPid, moved, resized);
        });
    ASSERT_TRUE(session);

    activate(window);
    ASSERT_TRUE(eventually([&] {
        auto front = workspace.frontmostApplication();
        return front && front->processIdentifier() == pid;
    }));
    EXPECT_EQ(workspace.frontmostApplication()->bundleIdentifier(), "org.example.editor");
    auto origin = session->windowOrigin(pid);
    ASSERT_TRUE(origin);
    EXPECT_EQ(origin->x, 10);
    EXPECT_EQ(origin->y, 20);

    configure(XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, {200, 150});
    EXPECT_TRUE(eventually([&] { return changed(true, false); }));
    EXPECT_EQ(session->windowOrigin(pid)->x, 200);
    configure(XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, {640, 480});
    EXPECT_TRUE(eventually([&] { return changed(false, true); }));

    // No window active: nothing is frontmost.
    activate(XCB_WINDOW_NONE);
    EXPECT_TRUE(eventually([&] { return workspace.frontmostApplication() == nullptr; }));

    application.kill();
    EXPECT_TRUE(eventually([&] { return workspace.runningApplications().empty(); }));
}

// Quillo's own menu takes the keyboard without the desktop's active window
// changing: once it closes, that window's application is frontmost again,
// not only after the user has gone to another window and back.
TEST_F(X11SessionTest, TheActiveWindowsApplicationIsFrontmostAgainWhenQuilloStopsBeingActive) {
    auto& workspace = Workspace::shared();
    session = X11Session::start(workspace, [](pid_t) { return std::optional<std::string>("org.example.editor"); }, nullptr);
    ASSERT_TRUE(session);
    activate(window);
    auto frontPid = [&] {
        platform::MainQueue::runReady();
        auto front = workspace.frontmostApplication();
        return front ? front->processIdentifier() : 0;
    };
    ASSERT_TRUE(eventually([&] { return frontPid() == pid; }));

    // What the application layer does as Qt's state comes and goes.
    auto self = workspace.launch("org.example.quillo", getpid());
    workspace.activate(self);
    EXPECT_EQ(frontPid(), getpid());
    workspace.deactivate(self);
    EXPECT_TRUE(eventually([&] { return frontPid() == pid; }));

    // With its own window active, Quillo's going stays gone.
    xcb_window_t own = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, own, root, 0, 0, 100, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    const uint32_t ownPid = static_cast<uint32_t>(getpid());
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, own, atom(connection, "_NET_WM_PID"), XCB_ATOM_CARDINAL,
                        32, 1, &ownPid);
    activate(own);
    ASSERT_TRUE(eventually([&] { return frontPid() == getpid(); }));
    workspace.deactivate(self);
    EXPECT_FALSE(eventually([&] { return frontPid() != 0; }, std::chrono::milliseconds(300)));
    workspace.terminate(self);
}

}  // namespace
