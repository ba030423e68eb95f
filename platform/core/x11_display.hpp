#pragma once

#include <mutex>

#include <xcb/xcb.h>

namespace platform {

// xcb_connect reads the display's cookie through libXau, which builds the
// authority file's name in a static buffer of its own: two threads that
// connect at once write it together. Every connection this program opens to
// the X server is made here, one at a time. Only users of xcb include this.
inline xcb_connection_t* connectToDisplay(int* screenNumber = nullptr) {
    static std::mutex connecting;
    std::lock_guard lock(connecting);
    return xcb_connect(nullptr, screenNumber);
}

}  // namespace platform
