#pragma once
// A key backend that tests drive by hand: they type keys into our own
// windows or into another program, and see where each key ended up, as the
// desktop's backend would route it. Another program may be made to hold a
// combination already.
#include <set>

#include "platform/hotkeys/hot_keys.hpp"

namespace platform::hotkeys {

class FakeKeyBackend final : public KeyBackend {
public:
    enum class Target { application, otherApplication };
    enum class Outcome {
        takenByHotKey,    // a registered hot key took it; nobody else saw it
        consumed,         // an in-application monitor swallowed it
        delivered,        // it reached the window it was typed into
    };

    // Makes a fresh fake the backend in force.
    static std::shared_ptr<FakeKeyBackend> install();

    bool isApplicationActive() const override { return applicationActive_; }
    void setApplicationActive(bool active) { applicationActive_ = active; }

    // Another program holds this combination: our grab of it fails.
    void takeByOtherProgram(KeyCombination combination) { takenElsewhere_.insert(combination); }
    bool isGrabbed(KeyCombination combination) const { return grabbed_.contains(combination); }

    // A key press, then its release. A press of a hot key that is already
    // down is a repeat and gives nothing, as on a desktop with detectable
    // auto-repeat. Each reaches the hot keys at once, with the time it
    // happened: now, or the time given (a key read while the main thread
    // was busy is handled later than it happened).
    Outcome press(KeyEvent event, Target target);
    Outcome press(KeyEvent event, Target target, TimePoint at);
    void release(KeyEvent event);
    void release(KeyEvent event, TimePoint at);

protected:
    bool grab(const KeyCombination& combination) override;
    void ungrab(const KeyCombination& combination) override;

private:
    bool applicationActive_ = false;
    std::set<KeyCombination> takenElsewhere_;
    std::set<KeyCombination> grabbed_;
    std::set<KeyCombination> downHotKeys_;
};

}  // namespace platform::hotkeys
