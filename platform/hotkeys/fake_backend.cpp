#include "platform/hotkeys/fake_backend.hpp"

namespace platform::hotkeys {

std::shared_ptr<FakeKeyBackend> FakeKeyBackend::install() {
    auto fake = std::make_shared<FakeKeyBackend>();
    KeyBackend::setCurrent(fake);
    return fake;
}

bool FakeKeyBackend::grab(const KeyCombination& combination) {
    if (takenElsewhere_.contains(combination)) return false;
    grabbed_.insert(combination);
    return true;
}

void FakeKeyBackend::ungrab(const KeyCombination& combination) { grabbed_.erase(combination); }

FakeKeyBackend::Outcome FakeKeyBackend::press(KeyEvent event, Target target) {
    return press(event, target, Clock::current().now());
}

FakeKeyBackend::Outcome FakeKeyBackend::press(KeyEvent event, Target target, TimePoint at) {
    KeyCombination combination{event.keyCode, event.modifierFlags};
    if (grabbed_.contains(combination)) {
        if (downHotKeys_.insert(combination).second) hotKeyDown(combination, at);
        return Outcome::takenByHotKey;
    }
    if (target == Target::application) {
        return applicationKeyDown(event) ? Outcome::consumed : Outcome::delivered;
    }
    otherApplicationKeyDown(event);
    return Outcome::delivered;
}

void FakeKeyBackend::release(KeyEvent event) { release(event, Clock::current().now()); }

void FakeKeyBackend::release(KeyEvent event, TimePoint at) {
    KeyCombination combination{event.keyCode, event.modifierFlags};
    if (downHotKeys_.erase(combination)) hotKeyUp(combination, at);
}

}  // namespace platform::hotkeys
