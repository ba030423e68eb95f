#include "quillo/shell/hotkey_manager.hpp"

#include <string>

#include "platform/core/logger.hpp"

namespace quillo {

namespace key = platform::hotkeys::key;
namespace modifier = platform::hotkeys::modifier;
using platform::hotkeys::HotKey;

std::shared_ptr<HotkeyManager> HotkeyManager::create() {
    std::shared_ptr<HotkeyManager> manager(new HotkeyManager());
    manager->start();
    return manager;
}

void HotkeyManager::start() {
    gHotkey_ = std::make_unique<HotKey>(key::g, modifier::command);
    gShiftHotkey_ = std::make_unique<HotKey>(key::g, modifier::command | modifier::shift);
    screenshotHotkey_ = std::make_unique<HotKey>(key::c, modifier::command | modifier::shift);
    tabHotkey_ = std::make_unique<HotKey>(key::tab, 0);
    autocompleteHotkey_ = std::make_unique<HotKey>(key::rightBracket, modifier::option);

    // The container keeps the manager for the life of the process; the
    // handlers only refer to it, so a manager made in a test can go.
    std::weak_ptr<HotkeyManager> weak = weak_from_this();
    gHotkey_->setKeyDownHandler([weak](platform::TimePoint at) {
        if (auto self = weak.lock()) {
            self->eventPublisher_->weaponWheelHotkeyDown.send();
            self->eventPublisher_->chatWindowHotkeyDown.send(at);
        }
    });
    gHotkey_->setKeyUpHandler([weak](platform::TimePoint at) {
        if (auto self = weak.lock()) {
            self->eventPublisher_->weaponWheelHotkeyUp.send();
            self->eventPublisher_->chatWindowHotkeyUp.send(at);
        }
    });
    gShiftHotkey_->setKeyDownHandler([weak](platform::TimePoint) {
        if (auto self = weak.lock()) self->eventPublisher_->gShiftHotkeyDown.send();
    });
    screenshotHotkey_->setKeyDownHandler([weak](platform::TimePoint) {
        if (auto self = weak.lock()) {
            platform::printLine("screenshot hotkey pressed");
            self->eventPublisher_->editorScreenshotRequested.send();
        }
    });
    tabHotkey_->setKeyDownHandler([weak](platform::TimePoint) {
        if (auto self = weak.lock()) {
            platform::printLine("HotkeyManager Tab hotkey pressed");
            self->eventPublisher_->tabHotkeyDown.send();
        }
    });
    tabHotkey_->setPaused(true);
    autocompleteHotkey_->setKeyDownHandler([weak](platform::TimePoint) {
        if (auto self = weak.lock()) {
            platform::printLine("HotkeyManager autocomplete hotkey pressed");
            self->eventPublisher_->autocompleteHotkeyPressed.send();
        }
    });

    eventMonitor_ = installLocalKeyMonitor();
    eventMonitor_ = installGlobalKeyMonitor();
}

platform::hotkeys::KeyMonitorToken HotkeyManager::installLocalKeyMonitor() {
    std::weak_ptr<HotkeyManager> weak = weak_from_this();
    return platform::hotkeys::addLocalMonitorForKeyDown([weak](const KeyEvent& event) -> std::optional<KeyEvent> {
        auto self = weak.lock();
        if (!self) return event;
        return self->handleLocalKeyDown(event);
    });
}

platform::hotkeys::KeyMonitorToken HotkeyManager::installGlobalKeyMonitor() {
    std::weak_ptr<HotkeyManager> weak = weak_from_this();
    return platform::hotkeys::addGlobalMonitorForKeyDown([weak](const KeyEvent& event) {
        if (auto self = weak.lock()) self->handleGlobalKeyDown(event);
    });
}

std::optional<HotkeyManager::KeyEvent> HotkeyManager::handleLocalKeyDown(const KeyEvent& event) {
    if (!platform::hotkeys::isApplicationActive()) return event;
    EventPublisher& bus = *eventPublisher_;
    if (matchesCombination(event, returnKeyCode, {})) {
        platform::printLine("send message hotkey pressed");
        bus.sendMessageHotkeyPressed.send();
        return std::nullopt;
    }
    if (matchesCombination(event, returnKeyCode, {modifier::command})) {
        bus.cmdEnterHotkeyPressed.send();
        return std::nullopt;
    }
    if (matchesCombination(event, leftBracketKeyCode, {modifier::command, modifier::shift})) {
        bus.leftBracketHotkeyPressed.send();
        return std::nullopt;
    }
    if (matchesCombination(event, rightBracketKeyCode, {modifier::command, modifier::shift})) {
        bus.rightBracketHotkeyPressed.send();
        return std::nullopt;
    }
    if (matchesCombination(event, nKeyCode, {modifier::command})) {
        bus.nHotkeyPressed.send();
        return std::nullopt;
    }
    if (matchesCombination(event, escKeyCode, {})) bus.escHotkeyPressed.send();
    if (matchesCombination(event, rKeyCode, {modifier::command, modifier::option})) bus.resetHotkeyPressed.send();
    return event;
}

void HotkeyManager::handleGlobalKeyDown(const KeyEvent& event) {
    EventPublisher& bus = *eventPublisher_;
    if (matchesCombination(event, escKeyCode, {})) bus.escHotkeyPressed.send();
    if (matchesCombination(event, zKeyCode, {modifier::command})) bus.undoHotkeyPressed.send();
}

bool HotkeyManager::matchesCombination(const KeyEvent& event, KeyCode keyCode,
                                       std::initializer_list<ModifierFlags> flags) {
    if (event.keyCode != keyCode) return false;
    ModifierFlags wanted = 0;
    for (auto f : flags) wanted |= f;
    // Lock states are not modifiers.
    constexpr ModifierFlags compared = modifier::deviceIndependentMask & ~modifier::capsLock;
    if ((event.modifierFlags & compared) == wanted) return true;
    // Keys typed as text (plain or shifted) are never logged.
    constexpr ModifierFlags shortcut = modifier::control | modifier::option | modifier::command;
    if ((event.modifierFlags & shortcut) == 0) return false;
    platform::printLine("HotkeyManager matchesCombination failed: key " + std::to_string(keyCode) +
                        " wanted modifiers " + std::to_string(wanted) + ", event has " +
                        std::to_string(event.modifierFlags & compared));
    return false;
}

}  // namespace quillo
