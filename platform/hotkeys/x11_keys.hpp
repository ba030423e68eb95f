#pragma once
// The X11 side of the desktop's key backend, on a connection of its own:
// passive key grabs on the root window for hot keys (with every NumLock and
// CapsLock variant, so the locks never hide a hot key), XInput2 raw key
// events to observe the keyboard without taking anything from anyone, and
// XKB detectable auto-repeat, so a held key gives one press and one release.
// Events arrive on a reader thread of its own.
#include <functional>
#include <memory>

#include "platform/core/clock.hpp"
#include "platform/hotkeys/keys.hpp"

namespace platform::hotkeys {

class X11Keys {
public:
    struct Handlers {
        // A grabbed combination went down or up (repeats are dropped), at
        // the given time of the current Clock.
        std::function<void(KeyCombination, bool down, TimePoint at)> hotKey;
        // Any key press on the desktop, with the modifiers held, in the
        // meaning they have inside windows.
        std::function<void(const KeyEvent&)> keyDown;
    };

    // Nothing when no X server answers on $DISPLAY.
    static std::unique_ptr<X11Keys> connect(Handlers handlers);
    ~X11Keys();

    // False when another client holds the combination, or the key is unknown.
    bool grab(const KeyCombination& combination);
    void ungrab(const KeyCombination& combination);

    struct Impl;

private:
    explicit X11Keys(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::hotkeys
