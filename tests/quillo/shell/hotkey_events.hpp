#pragma once
// Records, in order, the names of the key events sent on a fresh event bus.
#include <string>
#include <vector>

#include "platform/core/reactive.hpp"
#include "quillo/shell/dependency_injector.hpp"
#include "quillo/shell/event_publisher.hpp"

namespace quillo {

class HotkeyEventRecorder {
public:
    HotkeyEventRecorder() {
        auto bus = std::make_shared<EventPublisher>();
        DependencyInjector::registerService(bus);
        record(bus->weaponWheelHotkeyDown, "weaponWheelHotkeyDown");
        record(bus->weaponWheelHotkeyUp, "weaponWheelHotkeyUp");
        record(bus->chatWindowHotkeyDown, "chatWindowHotkeyDown");
        record(bus->chatWindowHotkeyUp, "chatWindowHotkeyUp");
        record(bus->gShiftHotkeyDown, "gShiftHotkeyDown");
        record(bus->editorScreenshotRequested, "editorScreenshotRequested");
        record(bus->tabHotkeyDown, "tabHotkeyDown");
        record(bus->autocompleteHotkeyPressed, "autocompleteHotkeyPressed");
        record(bus->sendMessageHotkeyPressed, "sendMessageHotkeyPressed");
        record(bus->cmdEnterHotkeyPressed, "cmdEnterHotkeyPressed");
        record(bus->leftBracketHotkeyPressed, "leftBracketHotkeyPressed");
        record(bus->rightBracketHotkeyPressed, "rightBracketHotkeyPressed");
        record(bus->nHotkeyPressed, "nHotkeyPressed");
        record(bus->escHotkeyPressed, "escHotkeyPressed");
        record(bus->resetHotkeyPressed, "resetHotkeyPressed");
        record(bus->undoHotkeyPressed, "undoHotkeyPressed");
    }

    // Returns the events so far and forgets them.
    std::vector<std::string> take() { return std::exchange(events_, {}); }
    const std::vector<std::string>& events() const { return events_; }

private:
    void record(const EventPublisher::Subject<>& subject, std::string name) {
        subject.sink([this, name] { events_.push_back(name); }).store(subscriptions_);
    }
    void record(const EventPublisher::Subject<platform::TimePoint>& subject, std::string name) {
        subject.sink([this, name](platform::TimePoint) { events_.push_back(name); }).store(subscriptions_);
    }

    std::vector<std::string> events_;
    platform::CancellableSet subscriptions_;
};

}  // namespace quillo
