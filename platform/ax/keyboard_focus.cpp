#include "platform/ax/keyboard_focus.hpp"

#include <glib-unix.h>

#include <cstdlib>

#include "platform/core/x11_display.hpp"

namespace platform::ax {

namespace {
// GetInputFocus's answer when the keyboard follows the pointer.
constexpr xcb_window_t kPointerRoot = 1;

// Focus events about a child window or the pointer leave the focus where it
// was.
bool aboutThisWindow(uint8_t detail) {
    return detail != XCB_NOTIFY_DETAIL_INFERIOR && detail != XCB_NOTIFY_DETAIL_POINTER;
}
}  // namespace

std::unique_ptr<KeyboardFocus> KeyboardFocus::connect() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return nullptr;
    xcb_connection_t* connection = platform::connectToDisplay();
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    std::unique_ptr<KeyboardFocus> focus(new KeyboardFocus(connection));
    focus->followFocusedWindow();
    // Read on the context of the thread that connects.
    GSource* source = g_unix_fd_source_new(xcb_get_file_descriptor(connection), G_IO_IN);
    g_source_set_callback(
        source,
        G_SOURCE_FUNC(+[](int, GIOCondition, void* data) -> gboolean {
            auto* self = static_cast<KeyboardFocus*>(data);
            self->readEvents();
            if (!xcb_connection_has_error(self->connection_)) return G_SOURCE_CONTINUE;
            self->watch_ = 0;  // the server is gone: its descriptor stays readable
            return G_SOURCE_REMOVE;
        }),
        focus.get(), nullptr);
    focus->context_ = g_main_context_ref_thread_default();
    focus->watch_ = g_source_attach(source, focus->context_);
    g_source_unref(source);
    return focus;
}

KeyboardFocus::~KeyboardFocus() {
    if (watch_) {
        if (GSource* source = g_main_context_find_source_by_id(context_, watch_)) g_source_destroy(source);
    }
    if (context_) g_main_context_unref(context_);
    xcb_disconnect(connection_);
}

bool KeyboardFocus::grabbedSinceArrival() {
    // The server answers after sending every event that came before the
    // question: once it has, they are all queued.
    const xcb_window_t now = topLevelOfFocus();
    readEvents();
    if (followed_ != now) {
        // Moved unseen (while nothing was followed): it has just arrived.
        followFocusedWindow();
        return false;
    }
    return followed_ != XCB_NONE && grabbed_;
}

// The top-level window (a child of the root: the window manager's frame)
// holding the focus; none when no window has it.
xcb_window_t KeyboardFocus::topLevelOfFocus() {
    xcb_get_input_focus_reply_t* reply =
        xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr);
    xcb_window_t window = reply ? reply->focus : XCB_NONE;
    std::free(reply);
    if (window == XCB_NONE || window == kPointerRoot) return XCB_NONE;
    if (window == focused_) return topOfFocused_;
    const xcb_window_t focused = window;
    for (int depth = 0; depth < 64; ++depth) {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr);
        if (!tree) return XCB_NONE;
        const xcb_window_t parent = tree->parent;
        const xcb_window_t root = tree->root;
        std::free(tree);
        if (parent == root || parent == XCB_NONE) break;
        window = parent;
    }
    focused_ = focused;
    topOfFocused_ = window;
    return window;
}

void KeyboardFocus::readEvents() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        handle(event);
        std::free(event);
    }
}

void KeyboardFocus::handle(const xcb_generic_event_t* event) {
    const uint8_t type = event->response_type & 0x7f;
    if (type == XCB_FOCUS_OUT) {
        const auto* out = reinterpret_cast<const xcb_focus_out_event_t*>(event);
        if (out->event != followed_ || !aboutThisWindow(out->detail)) return;
        if (out->mode == XCB_NOTIFY_MODE_GRAB) {
            grabbed_ = true;
        } else if (out->mode != XCB_NOTIFY_MODE_UNGRAB) {
            // The focus went (during a grab too): to the window that has it.
            followFocusedWindow();
        }
    } else if (type == XCB_FOCUS_IN) {
        const auto* in = reinterpret_cast<const xcb_focus_in_event_t*>(event);
        if (in->event != followed_ || !aboutThisWindow(in->detail)) return;
        // The keyboard given back by a grab leaves it grabbed; the focus
        // coming to it otherwise is an arrival.
        if (in->mode == XCB_NOTIFY_MODE_NORMAL || in->mode == XCB_NOTIFY_MODE_WHILE_GRABBED) grabbed_ = false;
    }
}

// Listens for the focus leaving the focused window. With no window (none, or
// the pointer's window) nothing is followed until the next question.
void KeyboardFocus::followFocusedWindow() {
    const xcb_window_t now = topLevelOfFocus();
    const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
    const uint32_t focusChange = XCB_EVENT_MASK_FOCUS_CHANGE;
    if (followed_ != XCB_NONE && followed_ != now) {
        xcb_change_window_attributes(connection_, followed_, XCB_CW_EVENT_MASK, &none);
    }
    if (now != XCB_NONE) xcb_change_window_attributes(connection_, now, XCB_CW_EVENT_MASK, &focusChange);
    xcb_flush(connection_);
    followed_ = now;
    grabbed_ = false;
}

}  // namespace platform::ax
