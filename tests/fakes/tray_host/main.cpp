// fake_tray_host: owns _NET_SYSTEM_TRAY_S<screen> on $DISPLAY, docks each
// icon that sends SYSTEM_TRAY_REQUEST_DOCK into a strip at the top right,
// and prints one line per event on standard output:
//   "ready"                           once it owns the selection
//   "docked <window> <nanoseconds>"   CLOCK_MONOTONIC time of the docking
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

xcb_atom_t atom(xcb_connection_t* c, const std::string& name) {
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, name.size(), name.c_str()), nullptr);
    xcb_atom_t result = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return result;
}

long long monotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

constexpr uint32_t kRequestDock = 0;
constexpr int kIconSize = 24;
constexpr int kStripWidth = 200;

}  // namespace

int main() {
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "fake_tray_host: cannot open the display\n");
        return 2;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_atom_t selection = atom(c, "_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber));
    xcb_atom_t opcode = atom(c, "_NET_SYSTEM_TRAY_OPCODE");
    xcb_atom_t manager = atom(c, "MANAGER");
    xcb_atom_t orientation = atom(c, "_NET_SYSTEM_TRAY_ORIENTATION");
    xcb_atom_t xembed = atom(c, "_XEMBED");

    xcb_window_t strip = xcb_generate_id(c);
    uint32_t values[] = {0x303030, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, strip, screen->root, screen->width_in_pixels - kStripWidth, 0,
                      kStripWidth, 32, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    uint32_t horizontal = 0;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, strip, orientation, XCB_ATOM_CARDINAL, 32, 1, &horizontal);
    xcb_map_window(c, strip);
    xcb_set_selection_owner(c, strip, selection, XCB_CURRENT_TIME);

    // Tells clients waiting for a tray that one is here.
    xcb_client_message_event_t announce{};
    announce.response_type = XCB_CLIENT_MESSAGE;
    announce.format = 32;
    announce.window = screen->root;
    announce.type = manager;
    announce.data.data32[0] = XCB_CURRENT_TIME;
    announce.data.data32[1] = selection;
    announce.data.data32[2] = strip;
    xcb_send_event(c, 0, screen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&announce));
    xcb_flush(c);
    std::printf("ready\n");
    std::fflush(stdout);

    int docked = 0;
    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
        if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
            auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
            if (message->type == opcode && message->data.data32[1] == kRequestDock) {
                xcb_window_t icon = message->data.data32[2];
                xcb_reparent_window(c, icon, strip, 4 + (kIconSize + 2) * docked, 4);
                uint32_t size[] = {kIconSize, kIconSize};
                xcb_configure_window(c, icon, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
                xcb_client_message_event_t embedded{};
                embedded.response_type = XCB_CLIENT_MESSAGE;
                embedded.format = 32;
                embedded.window = icon;
                embedded.type = xembed;
                embedded.data.data32[0] = XCB_CURRENT_TIME;
                embedded.data.data32[1] = 0;  // XEMBED_EMBEDDED_NOTIFY
                embedded.data.data32[3] = strip;
                xcb_send_event(c, 0, icon, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&embedded));
                xcb_map_window(c, icon);
                xcb_flush(c);
                ++docked;
                std::printf("docked %u %lld\n", icon, monotonicNanoseconds());
                std::fflush(stdout);
            }
        }
        std::free(event);
    }
    return 0;
}
