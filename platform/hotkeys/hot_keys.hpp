#pragma once
// platform/hotkeys: global hot keys and the system-wide key monitor (X11, or
// injected keys in tests).
//
// Global hot keys and key monitors.
//
//  - HotKey: a key and modifiers registered for the whole desktop. Its
//    key-down and key-up handlers run on the main thread, and the combination
//    does not reach the focused program. Each handler is given the time the
//    key went down or up where it was read, not when the main thread got to
//    it, so a busy main thread does not stretch how long a key was held. A paused hot key lets the key
//    through as if it were not registered. A combination that another
//    program already holds is reported (isRegistered() is false), not fatal.
//  - Key monitors: the in-application monitor sees key presses meant for our
//    own windows and may consume them; the system-wide monitor observes key
//    presses in other programs and never consumes them.
//
// Both go through the key backend in force for the process: the desktop's
// (X11 grabs, XInput2 raw events, Qt's key events for our windows), or a fake
// that tests drive by hand.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/core/clock.hpp"
#include "platform/hotkeys/keys.hpp"

namespace platform::hotkeys {

class KeyBackend;

class HotKey {
public:
    // Called with the time the key went down or up, on the current Clock.
    using Handler = std::function<void(TimePoint)>;

    HotKey(KeyCode keyCode, ModifierFlags modifiers);
    ~HotKey();
    HotKey(const HotKey&) = delete;
    HotKey& operator=(const HotKey&) = delete;

    void setKeyDownHandler(Handler handler) { keyDown_ = std::move(handler); }
    void setKeyUpHandler(Handler handler) { keyUp_ = std::move(handler); }

    bool isPaused() const { return paused_; }
    void setPaused(bool paused);

    const KeyCombination& combination() const { return combination_; }
    // False while paused, and when the combination could not be taken.
    bool isRegistered() const { return registered_; }

private:
    friend class KeyBackend;
    KeyCombination combination_;
    std::shared_ptr<KeyBackend> backend_;
    Handler keyDown_;
    Handler keyUp_;
    bool paused_ = false;
    bool registered_ = false;
};

// Returns the event to pass on, or nothing to consume it.
using LocalKeyMonitor = std::function<std::optional<KeyEvent>(const KeyEvent&)>;
using GlobalKeyMonitor = std::function<void(const KeyEvent&)>;

// Identifies an installed monitor. Monitors stay installed until the
// backend goes, whatever happens to the token.
struct KeyMonitorToken {
    uint64_t id = 0;
};

KeyMonitorToken addLocalMonitorForKeyDown(LocalKeyMonitor monitor);
KeyMonitorToken addGlobalMonitorForKeyDown(GlobalKeyMonitor monitor);

// Whether one of our own windows has the keyboard.
bool isApplicationActive();

// Where key events come from. Everything here runs on the main thread.
class KeyBackend {
public:
    virtual ~KeyBackend() = default;

    // The backend in force; the desktop's one, made on first use, unless a
    // test set another.
    static std::shared_ptr<KeyBackend> current();
    static void setCurrent(std::shared_ptr<KeyBackend> backend);

    virtual bool isApplicationActive() const = 0;

protected:
    // Takes the combination for the whole desktop; false when it cannot.
    virtual bool grab(const KeyCombination& combination) = 0;
    virtual void ungrab(const KeyCombination& combination) = 0;

    // Events the backend received, delivered to hot keys and monitors.
    // hotKeyDown answers whether a registered hot key took the press; `at`
    // is when the key went down or up.
    bool hotKeyDown(const KeyCombination& combination, TimePoint at);
    void hotKeyUp(const KeyCombination& combination, TimePoint at);
    // True when a monitor consumed the press.
    bool applicationKeyDown(const KeyEvent& event);
    void otherApplicationKeyDown(const KeyEvent& event);

    // The registered, unpaused hot key of that combination, if any.
    HotKey* hotKeyFor(const KeyCombination& combination) const;

private:
    friend class HotKey;
    friend KeyMonitorToken addLocalMonitorForKeyDown(LocalKeyMonitor);
    friend KeyMonitorToken addGlobalMonitorForKeyDown(GlobalKeyMonitor);

    void attach(HotKey& hotKey);
    void detach(HotKey& hotKey);

    std::map<KeyCombination, HotKey*> registered_;
    std::vector<std::pair<uint64_t, LocalKeyMonitor>> localMonitors_;
    std::vector<std::pair<uint64_t, GlobalKeyMonitor>> globalMonitors_;
    uint64_t nextMonitorId_ = 1;
};

}  // namespace platform::hotkeys
