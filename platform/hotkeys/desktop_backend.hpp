#pragma once
#include <memory>

namespace platform::hotkeys {

class KeyBackend;

// The desktop's key backend: X11 grabs and raw events where an X server
// runs, and the key presses of our own Qt windows for the in-application
// monitors.
std::shared_ptr<KeyBackend> makeDesktopKeyBackend();

}  // namespace platform::hotkeys
