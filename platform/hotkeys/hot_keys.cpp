#include "platform/hotkeys/hot_keys.hpp"

#include <mutex>

#include "platform/hotkeys/desktop_backend.hpp"

namespace platform::hotkeys {

namespace {

std::mutex& backendMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<KeyBackend>& backendSlot() {
    static auto* slot = new std::shared_ptr<KeyBackend>();
    return *slot;
}

}  // namespace

std::shared_ptr<KeyBackend> KeyBackend::current() {
    std::lock_guard lock(backendMutex());
    auto& slot = backendSlot();
    if (!slot) slot = makeDesktopKeyBackend();
    return slot;
}

void KeyBackend::setCurrent(std::shared_ptr<KeyBackend> backend) {
    std::lock_guard lock(backendMutex());
    backendSlot() = std::move(backend);
}

HotKey::HotKey(KeyCode keyCode, ModifierFlags modifiers)
    : combination_{keyCode, modifiers}, backend_(KeyBackend::current()) {
    backend_->attach(*this);
}

HotKey::~HotKey() {
    if (!paused_) backend_->detach(*this);
}

void HotKey::setPaused(bool paused) {
    if (paused == paused_) return;
    paused_ = paused;
    if (paused) {
        backend_->detach(*this);
    } else {
        backend_->attach(*this);
    }
}

void KeyBackend::attach(HotKey& hotKey) {
    hotKey.registered_ = false;
    if (registered_.contains(hotKey.combination_)) return;
    if (!grab(hotKey.combination_)) return;
    registered_[hotKey.combination_] = &hotKey;
    hotKey.registered_ = true;
}

void KeyBackend::detach(HotKey& hotKey) {
    auto it = registered_.find(hotKey.combination_);
    if (it != registered_.end() && it->second == &hotKey) {
        registered_.erase(it);
        ungrab(hotKey.combination_);
    }
    hotKey.registered_ = false;
}

HotKey* KeyBackend::hotKeyFor(const KeyCombination& combination) const {
    auto it = registered_.find(combination);
    return it == registered_.end() ? nullptr : it->second;
}

bool KeyBackend::hotKeyDown(const KeyCombination& combination, TimePoint at) {
    HotKey* hotKey = hotKeyFor(combination);
    if (!hotKey) return false;
    if (auto handler = hotKey->keyDown_) handler(at);
    return true;
}

void KeyBackend::hotKeyUp(const KeyCombination& combination, TimePoint at) {
    if (HotKey* hotKey = hotKeyFor(combination)) {
        if (auto handler = hotKey->keyUp_) handler(at);
    }
}

bool KeyBackend::applicationKeyDown(const KeyEvent& event) {
    // A copy: a monitor may install another one.
    auto monitors = localMonitors_;
    std::optional<KeyEvent> passed = event;
    for (auto& [id, monitor] : monitors) {
        passed = monitor(*passed);
        if (!passed) return true;
    }
    return false;
}

void KeyBackend::otherApplicationKeyDown(const KeyEvent& event) {
    auto monitors = globalMonitors_;
    for (auto& [id, monitor] : monitors) monitor(event);
}

KeyMonitorToken addLocalMonitorForKeyDown(LocalKeyMonitor monitor) {
    auto backend = KeyBackend::current();
    KeyMonitorToken token{backend->nextMonitorId_++};
    backend->localMonitors_.emplace_back(token.id, std::move(monitor));
    return token;
}

KeyMonitorToken addGlobalMonitorForKeyDown(GlobalKeyMonitor monitor) {
    auto backend = KeyBackend::current();
    KeyMonitorToken token{backend->nextMonitorId_++};
    backend->globalMonitors_.emplace_back(token.id, std::move(monitor));
    return token;
}

bool isApplicationActive() { return KeyBackend::current()->isApplicationActive(); }

}  // namespace platform::hotkeys
