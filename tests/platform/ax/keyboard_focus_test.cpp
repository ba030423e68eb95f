// Where the keyboard focus has been, on a private X server: two windows of
// the test stand for an editor's and another program's, and a key grabbed
// on the root window (a hot key) takes the keyboard for as long as it is
// pressed.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>

#include "platform/ax/keyboard_focus.hpp"
#include "platform/core/x11_display.hpp"
#include "tests/support/polling.hpp"
#include "tests/support/xvfb.hpp"

namespace platform::ax {
namespace {

using testing_support::eventually;

class KeyboardFocusTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing_support::findProgram("xdotool")) GTEST_SKIP() << "xdotool is not installed";
        if (!testing_support::XvfbServer::shared()) GTEST_SKIP() << "Xvfb is not installed or did not start";
        connection = platform::connectToDisplay();
        ASSERT_FALSE(xcb_connection_has_error(connection));
        root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        for (xcb_window_t* window : {&editor, &other}) {
            *window = xcb_generate_id(connection);
            xcb_create_window(connection, XCB_COPY_FROM_PARENT, *window, root, 0, 0, 200, 200, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
            xcb_map_window(connection, *window);
        }
        xcb_flush(connection);
        ASSERT_TRUE(eventually([&] { return viewable(editor) && viewable(other); }));
    }
    void TearDown() override {
        if (connection) xcb_disconnect(connection);
    }

    bool viewable(xcb_window_t window) {
        auto* reply = xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr);
        const bool shown = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(reply);
        return shown;
    }
    void focusOn(xcb_window_t window) {
        xcb_set_input_focus(connection, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }
    // Grabs F8 on the root, as a hot key is held, and presses it.
    bool pressGrabbedKey() {
        xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection);
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, XK_F8);
        const xcb_keycode_t code = codes ? codes[0] : 0;
        std::free(codes);
        xcb_key_symbols_free(symbols);
        if (code == 0) return false;
        xcb_grab_key(connection, 0, root, 0, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        xcb_flush(connection);
        if (!testing_support::runProgram("xdotool", {"key", "F8"})) return false;
        bool released = false;
        const bool grabbed = eventually([&] {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
                released = released || (event->response_type & 0x7f) == XCB_KEY_RELEASE;
                std::free(event);
            }
            return released;
        });
        xcb_ungrab_key(connection, code, root, 0);
        xcb_flush(connection);
        return grabbed;
    }

    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0, editor = 0, other = 0;
};

TEST_F(KeyboardFocusTest, aGrabTakingTheKeyboardIsToldFromTheFocusComingBack) {
    focusOn(editor);
    auto focus = KeyboardFocus::connect();
    ASSERT_TRUE(focus);
    EXPECT_FALSE(focus->grabbedSinceArrival());

    // The editor's window is told it lost the keyboard and got it back.
    ASSERT_TRUE(pressGrabbedKey()) << "the hot key reached its grab";
    EXPECT_TRUE(focus->grabbedSinceArrival());
    EXPECT_TRUE(focus->grabbedSinceArrival()) << "until the focus moves";

    // Away and back, before the next question: the focus came back.
    focusOn(other);
    focusOn(editor);
    EXPECT_FALSE(focus->grabbedSinceArrival());

    ASSERT_TRUE(pressGrabbedKey());
    focusOn(other);
    EXPECT_FALSE(focus->grabbedSinceArrival()) << "elsewhere";
}

}  // namespace
}  // namespace platform::ax
