#pragma once
// Where the X server's keyboard focus has been, to tell a window that became
// active from one that only got the keyboard back. A key grab (a hot key of
// ours, a desktop's shortcut) sends the focused window FocusOut and FocusIn
// although the focus stays; GTK 3 editors then announce their window
// deactivated and active again.
//
// The top-level window holding the focus is followed on a connection of its
// own, read from the GLib main loop as its events come: when the focus
// leaves it, the one that has it then is followed.
#include <glib.h>
#include <xcb/xcb.h>

#include <memory>

namespace platform::ax {

class KeyboardFocus {
public:
    // Nothing when no X server answers on $DISPLAY. Call on the thread
    // that runs the GLib context its events are read on (its thread-default
    // one), and use it there.
    static std::unique_ptr<KeyboardFocus> connect();
    ~KeyboardFocus();
    KeyboardFocus(const KeyboardFocus&) = delete;
    KeyboardFocus& operator=(const KeyboardFocus&) = delete;

    // Whether a grab has taken the keyboard from the focused window since
    // the focus last came to it. Everything the server did before the call
    // is taken in, however late the call comes.
    bool grabbedSinceArrival();

private:
    explicit KeyboardFocus(xcb_connection_t* connection) : connection_(connection) {}
    void readEvents();
    void handle(const xcb_generic_event_t* event);
    void followFocusedWindow();
    xcb_window_t topLevelOfFocus();

    xcb_connection_t* connection_;
    GMainContext* context_ = nullptr;
    unsigned watch_ = 0;  // the GLib source reading the connection
    xcb_window_t followed_ = XCB_NONE;  // the top-level window holding the focus
    // The focus window last asked about, and its top-level window.
    xcb_window_t focused_ = XCB_NONE;
    xcb_window_t topOfFocused_ = XCB_NONE;
    bool grabbed_ = false;  // since the focus came to it
};

}  // namespace platform::ax
