#pragma once
// Turns key presses into events on the event bus: global hot keys that fire
// whichever program has the keyboard, a monitor of the keys typed into our
// own windows, and one of the keys typed into other programs. What a key
// does is decided by the subscribers of its event.
//
// A Command of the key tables is Super for the global hot keys (Super+G) and
// Ctrl inside our windows and in the editor (Ctrl+Return, Ctrl+Z).
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>

#include "platform/hotkeys/hot_keys.hpp"
#include "quillo/shell/dependency_injector.hpp"
#include "quillo/shell/event_publisher.hpp"

namespace quillo {

class HotkeyManager : public std::enable_shared_from_this<HotkeyManager> {
public:
    using KeyCode = platform::hotkeys::KeyCode;
    using ModifierFlags = platform::hotkeys::ModifierFlags;
    using KeyEvent = platform::hotkeys::KeyEvent;

    // Registers the hot keys and installs both monitors.
    static std::shared_ptr<HotkeyManager> create();
    virtual ~HotkeyManager() = default;

    // Armed by the autocomplete front end while a prediction shows: then Tab
    // is taken from every program and sends tabHotkeyDown; paused, Tab
    // reaches the focused program as usual.
    platform::hotkeys::HotKey& tabHotkey() { return *tabHotkey_; }

    // The event's key is the code and its modifiers (lock states aside) are
    // exactly the given ones.
    static bool matchesCombination(const KeyEvent& event, KeyCode keyCode, std::initializer_list<ModifierFlags> flags);

    const KeyCode nKeyCode = 45;
    const KeyCode rKeyCode = 15;
    const KeyCode zKeyCode = 6;
    const KeyCode returnKeyCode = 36;
    const KeyCode leftBracketKeyCode = 33;
    const KeyCode rightBracketKeyCode = 30;
    const KeyCode escKeyCode = 53;

protected:
    HotkeyManager() = default;

    virtual platform::hotkeys::KeyMonitorToken installLocalKeyMonitor();
    virtual platform::hotkeys::KeyMonitorToken installGlobalKeyMonitor();

private:
    void start();
    // Runs the in-application tests; the event to pass on, or nothing.
    std::optional<KeyEvent> handleLocalKeyDown(const KeyEvent& event);
    void handleGlobalKeyDown(const KeyEvent& event);

    std::unique_ptr<platform::hotkeys::HotKey> gShiftHotkey_;
    std::unique_ptr<platform::hotkeys::HotKey> gHotkey_;
    std::unique_ptr<platform::hotkeys::HotKey> screenshotHotkey_;
    std::unique_ptr<platform::hotkeys::HotKey> tabHotkey_;
    std::unique_ptr<platform::hotkeys::HotKey> autocompleteHotkey_;
    Injected<EventPublisher> eventPublisher_;
    // The last monitor installed; monitors are never removed.
    std::optional<platform::hotkeys::KeyMonitorToken> eventMonitor_;
};

}  // namespace quillo
