// The X11 desktop fed into the workspace, on a private X server: a window of
// the test stands for an application's window, and the test sets the root
// window's _NET_ACTIVE_WINDOW as a window manager would.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <tuple>
#include <vector>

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
        connection = xcb_connect(nullptr, nullptr);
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

}  // namespace
