#include "platform/hotkeys/x11_keys.hpp"

#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xinput.h>
// The XKB header names a member "explicit", which C++ reserves.
#define explicit xkb_explicit
#include <xcb/xkb.h>
#undef explicit

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "platform/core/logger.hpp"
#include "platform/core/x11_display.hpp"

namespace platform::hotkeys {

namespace {

const Logger& log() {
    static const Logger logger("com.tollwick.vrex.platform", "hotkeys");
    return logger;
}

template <class T>
struct FreeDeleter {
    void operator()(T* p) const { std::free(p); }
};
template <class T>
using XcbPtr = std::unique_ptr<T, FreeDeleter<T>>;

enum class Modifier { shift, control, alt, super };

std::optional<Modifier> modifierOfKeysym(xcb_keysym_t keysym) {
    switch (keysym) {
        case XK_Shift_L: case XK_Shift_R: return Modifier::shift;
        case XK_Control_L: case XK_Control_R: return Modifier::control;
        case XK_Alt_L: case XK_Alt_R: case XK_Meta_L: case XK_Meta_R: return Modifier::alt;
        case XK_Super_L: case XK_Super_R: return Modifier::super;
        default: return std::nullopt;
    }
}

}  // namespace

struct X11Keys::Impl {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    xcb_key_symbols_t* symbols = nullptr;
    Handlers handlers;
    uint8_t xinputOpcode = 0;
    uint16_t altMask = 0, superMask = 0, numLockMask = 0;
    int wakeFd = -1;
    std::jthread reader;

    // A grabbed key that is down: what it pressed, and when, by the
    // server's clock and by ours.
    struct HeldHotKey {
        KeyCombination combination;
        xcb_timestamp_t serverTime = 0;
        TimePoint at;
    };

    // Reader thread only.
    std::map<xcb_keycode_t, HeldHotKey> downHotKeys;
    std::set<xcb_keycode_t> heldModifierKeys[4];

    // Grabbed X key codes and masks, so events map back to combinations.
    std::mutex grabsMutex;
    std::map<std::pair<xcb_keycode_t, uint16_t>, KeyCombination> grabs;

    ~Impl() {
        if (reader.joinable()) {
            reader.request_stop();
            wake();
            reader.join();
        }
        if (wakeFd >= 0) ::close(wakeFd);
        if (symbols) xcb_key_symbols_free(symbols);
        if (connection) xcb_disconnect(connection);
    }

    // Events read from the socket by a reply on another thread wait in
    // xcb's queue; the reader must look there too.
    void wake() const {
        uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wakeFd, &one, sizeof one);
    }

    xcb_keycode_t keycodeFor(KeyCode code) const {
        auto keysym = keysymForKeyCode(code);
        if (!keysym) return 0;
        XcbPtr<xcb_keycode_t> codes(xcb_key_symbols_get_keycode(symbols, *keysym));
        return codes ? codes.get()[0] : 0;
    }

    std::vector<uint16_t> lockVariants() const {
        return {0, XCB_MOD_MASK_LOCK, numLockMask, uint16_t(XCB_MOD_MASK_LOCK | numLockMask)};
    }

    uint16_t maskFor(ModifierFlags flags) const {
        HeldModifiers held = heldModifiers(flags, ModifierRole::globalHotKey);
        uint16_t mask = 0;
        if (held.shift) mask |= XCB_MOD_MASK_SHIFT;
        if (held.control) mask |= XCB_MOD_MASK_CONTROL;
        if (held.alt) mask |= altMask;
        if (held.super) mask |= superMask;
        return mask;
    }

    void readModifierMapping() {
        XcbPtr<xcb_get_modifier_mapping_reply_t> reply(
            xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr));
        if (!reply) return;
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply.get());
        int perModifier = reply->keycodes_per_modifier;
        for (int mod = 0; mod < 8; ++mod) {
            for (int i = 0; i < perModifier; ++i) {
                xcb_keycode_t code = codes[mod * perModifier + i];
                if (code == 0) continue;
                xcb_keysym_t keysym = xcb_key_symbols_get_keysym(symbols, code, 0);
                uint16_t bit = uint16_t(1 << mod);
                if (keysym == XK_Num_Lock) numLockMask |= bit;
                // Shift, Lock and Control have fixed bits.
                if (mod < 3) continue;
                if (keysym == XK_Alt_L || keysym == XK_Alt_R || keysym == XK_Meta_L) altMask |= bit;
                if (keysym == XK_Super_L || keysym == XK_Super_R) superMask |= bit;
            }
        }
    }

    bool enableDetectableAutoRepeat() {
        XcbPtr<xcb_xkb_use_extension_reply_t> use(
            xcb_xkb_use_extension_reply(connection, xcb_xkb_use_extension(connection, 1, 0), nullptr));
        if (!use || !use->supported) return false;
        XcbPtr<xcb_xkb_per_client_flags_reply_t> flags(xcb_xkb_per_client_flags_reply(
            connection,
            xcb_xkb_per_client_flags(connection, XCB_XKB_ID_USE_CORE_KBD,
                                     XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                     XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0),
            nullptr));
        return flags && (flags->value & XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT);
    }

    bool selectRawKeyEvents() {
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(connection, &xcb_input_id);
        if (!ext || !ext->present) return false;
        xinputOpcode = ext->major_opcode;
        // 2.1 and later deliver raw events whatever grabs are active.
        XcbPtr<xcb_input_xi_query_version_reply_t> version(xcb_input_xi_query_version_reply(
            connection, xcb_input_xi_query_version(connection, 2, 2), nullptr));
        if (!version || (version->major_version == 2 && version->minor_version < 1)) return false;
        struct {
            xcb_input_event_mask_t head;
            uint32_t bits;
        } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
               XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE};
        return !XcbPtr<xcb_generic_error_t>(
            xcb_request_check(connection, xcb_input_xi_select_events_checked(connection, root, 1, &mask.head)));
    }

    HeldModifiers held() const {
        return {!heldModifierKeys[0].empty(), !heldModifierKeys[1].empty(), !heldModifierKeys[2].empty(),
                !heldModifierKeys[3].empty()};
    }

    void handleGrabbedKey(const xcb_key_press_event_t* e, bool down) {
        if (!down) {
            auto it = downHotKeys.find(e->detail);
            if (it == downHotKeys.end()) return;
            HeldHotKey held = it->second;
            downHotKeys.erase(it);
            // How long the key was held is the server's own measure (its
            // millisecond clock wraps), however late either event was read.
            auto heldFor = std::chrono::milliseconds(xcb_timestamp_t(e->time - held.serverTime));
            handlers.hotKey(held.combination, false, held.at + heldFor);
            return;
        }
        if (downHotKeys.contains(e->detail)) return;  // auto-repeat
        uint16_t mask = e->state & ~uint16_t(XCB_MOD_MASK_LOCK | numLockMask);
        std::optional<KeyCombination> combination;
        {
            std::lock_guard lock(grabsMutex);
            auto it = grabs.find({e->detail, mask});
            if (it != grabs.end()) combination = it->second;
        }
        if (!combination) return;
        const TimePoint at = Clock::current().now();
        downHotKeys[e->detail] = {*combination, e->time, at};
        handlers.hotKey(*combination, true, at);
    }

    void handleRawKey(const xcb_input_raw_key_press_event_t* e, bool down) {
        auto keycode = xcb_keycode_t(e->detail);
        xcb_keysym_t keysym = xcb_key_symbols_get_keysym(symbols, keycode, 0);
        if (auto modifier = modifierOfKeysym(keysym)) {
            auto& keys = heldModifierKeys[int(*modifier)];
            if (down) keys.insert(keycode); else keys.erase(keycode);
            return;
        }
        if (!down) return;
        auto code = keyCodeForKeysym(keysym);
        if (!code) return;
        KeyEvent event{*code, modifierFlags(held(), ModifierRole::inWindows),
                       (e->flags & XCB_INPUT_KEY_EVENT_FLAGS_KEY_REPEAT) != 0};
        handlers.keyDown(event);
    }

    void handle(xcb_generic_event_t* event) {
        uint8_t type = event->response_type & 0x7f;
        if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
            handleGrabbedKey(reinterpret_cast<xcb_key_press_event_t*>(event), type == XCB_KEY_PRESS);
        } else if (type == XCB_GE_GENERIC) {
            auto* ge = reinterpret_cast<xcb_ge_generic_event_t*>(event);
            if (ge->extension != xinputOpcode) return;
            if (ge->event_type == XCB_INPUT_RAW_KEY_PRESS || ge->event_type == XCB_INPUT_RAW_KEY_RELEASE) {
                handleRawKey(reinterpret_cast<xcb_input_raw_key_press_event_t*>(event),
                             ge->event_type == XCB_INPUT_RAW_KEY_PRESS);
            }
        }
    }

    void run(std::stop_token stop) {
        pollfd fds[2] = {{xcb_get_file_descriptor(connection), POLLIN, 0}, {wakeFd, POLLIN, 0}};
        while (!stop.stop_requested()) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
                handle(event);
                std::free(event);
            }
            if (xcb_connection_has_error(connection)) {
                log().error("The X server connection of the hot keys ended");
                return;
            }
            ::poll(fds, 2, -1);
            if (fds[1].revents & POLLIN) {
                uint64_t count;
                [[maybe_unused]] auto n = ::read(wakeFd, &count, sizeof count);
            }
        }
    }
};

std::unique_ptr<X11Keys> X11Keys::connect(Handlers handlers) {
    auto impl = std::make_unique<Impl>();
    int screenNumber = 0;
    impl->connection = platform::connectToDisplay(&screenNumber);
    if (xcb_connection_has_error(impl->connection)) return nullptr;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(impl->connection));
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) return nullptr;
    impl->root = screens.data->root;
    impl->symbols = xcb_key_symbols_alloc(impl->connection);
    impl->handlers = std::move(handlers);
    impl->readModifierMapping();
    if (!impl->enableDetectableAutoRepeat()) log().error("XKB detectable auto-repeat is unavailable; a held hot key repeats");
    if (!impl->selectRawKeyEvents()) log().error("XInput2 raw key events are unavailable; keys in other programs are not observed");
    impl->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    Impl* raw = impl.get();
    impl->reader = std::jthread([raw](std::stop_token stop) { raw->run(stop); });
    return std::unique_ptr<X11Keys>(new X11Keys(std::move(impl)));
}

X11Keys::X11Keys(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11Keys::~X11Keys() = default;

bool X11Keys::grab(const KeyCombination& combination) {
    xcb_keycode_t keycode = impl_->keycodeFor(combination.keyCode);
    if (keycode == 0) return false;
    uint16_t mask = impl_->maskFor(combination.modifiers);
    std::vector<uint16_t> done;
    bool taken = false;
    for (uint16_t variant : impl_->lockVariants()) {
        auto cookie = xcb_grab_key_checked(impl_->connection, 0, impl_->root, mask | variant, keycode,
                                           XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        if (XcbPtr<xcb_generic_error_t>(xcb_request_check(impl_->connection, cookie))) {
            taken = true;
            break;
        }
        done.push_back(variant);
    }
    if (taken) {
        for (uint16_t variant : done) xcb_ungrab_key(impl_->connection, keycode, impl_->root, mask | variant);
        xcb_flush(impl_->connection);
    } else {
        std::lock_guard lock(impl_->grabsMutex);
        impl_->grabs[{keycode, mask}] = combination;
    }
    impl_->wake();
    return !taken;
}

void X11Keys::ungrab(const KeyCombination& combination) {
    xcb_keycode_t keycode = impl_->keycodeFor(combination.keyCode);
    if (keycode == 0) return;
    uint16_t mask = impl_->maskFor(combination.modifiers);
    {
        std::lock_guard lock(impl_->grabsMutex);
        impl_->grabs.erase({keycode, mask});
    }
    for (uint16_t variant : impl_->lockVariants()) {
        xcb_ungrab_key(impl_->connection, keycode, impl_->root, mask | variant);
    }
    // A round trip, so the key is free for others once this returns.
    XcbPtr<xcb_get_input_focus_reply_t>(
        xcb_get_input_focus_reply(impl_->connection, xcb_get_input_focus(impl_->connection), nullptr));
    impl_->wake();
}

}  // namespace platform::hotkeys
