#include "platform/ax/ax.hpp"

#include <algorithm>

#include "platform/ax/registry.hpp"
#include "platform/core/main_queue.hpp"

namespace platform::ax {

std::optional<Point> AXValue::asPoint() const {
    if (type_ != AXValueType::point) return std::nullopt;
    return Point{a_, b_};
}

std::optional<Size> AXValue::asSize() const {
    if (type_ != AXValueType::size) return std::nullopt;
    return Size{a_, b_};
}

std::optional<Range> AXValue::asRange() const {
    if (type_ != AXValueType::range) return std::nullopt;
    return Range{location_, length_};
}

Registry& Registry::shared() {
    static Registry* registry = new Registry();  // lives until the process ends
    return *registry;
}

NodeData* Registry::find(pid_t pid, uint64_t id, AXErrorCode& code) {
    auto app = apps.find(pid);
    if (app == apps.end()) {
        code = AXErrorCode::cannotComplete;
        return nullptr;
    }
    auto node = app->second.nodes.find(id);
    if (node == app->second.nodes.end()) {
        code = AXErrorCode::invalidUIElement;
        return nullptr;
    }
    code = AXErrorCode::success;
    return &node->second;
}

bool Registry::delivers(const Observer& observer, uint64_t id, std::string_view notification) {
    return observer.scheduled_ &&
           std::any_of(observer.registrations_.begin(), observer.registrations_.end(), [&](const auto& r) {
               return (r.first == id || r.first == 0) && r.second == notification;
           });
}

bool isProcessTrusted() { return Registry::shared().trusted.load(); }

const PassthroughSubject<bool>& processTrustChanged() {
    static const PassthroughSubject<bool> subject;
    return subject;
}

void setProcessTrusted(bool trusted) {
    if (Registry::shared().trusted.exchange(trusted) == trusted) return;
    MainQueue::async([trusted] { processTrustChanged().send(trusted); });
}

AXErrorCode Element::copyAttributeValue(std::string_view attribute, AttributeValue& value) const {
    auto& registry = Registry::shared();
    if (!registry.trusted) return AXErrorCode::apiDisabled;
    std::lock_guard lock(registry.mutex);
    AXErrorCode code;
    NodeData* node = registry.find(*this, code);
    if (!node) return code;
    if (auto f = node->failures.find(attribute); f != node->failures.end()) return f->second;
    auto a = node->attributes.find(attribute);
    if (a == node->attributes.end()) return AXErrorCode::attributeUnsupported;
    value = a->second;
    return AXErrorCode::success;
}

AXErrorCode Element::setAttributeValue(std::string_view attribute, const AttributeValue& value) const {
    auto& registry = Registry::shared();
    if (!registry.trusted) return AXErrorCode::apiDisabled;
    PublishedElement::WriteHandler writer;
    {
        std::lock_guard lock(registry.mutex);
        AXErrorCode code;
        NodeData* node = registry.find(*this, code);
        if (!node) return code;
        if (auto f = node->failures.find(attribute); f != node->failures.end()) return f->second;
        auto w = node->writers.find(attribute);
        if (w == node->writers.end()) return AXErrorCode::attributeUnsupported;
        writer = w->second;
    }
    // Outside the lock: the publisher updates its elements in the handler.
    return writer(value);
}

AXErrorCode Element::performAction(std::string_view action) const {
    auto& registry = Registry::shared();
    if (!registry.trusted) return AXErrorCode::apiDisabled;
    PublishedElement::ActionHandler handler;
    {
        std::lock_guard lock(registry.mutex);
        AXErrorCode code;
        NodeData* node = registry.find(*this, code);
        if (!node) return code;
        auto h = node->actions.find(action);
        if (h == node->actions.end()) return AXErrorCode::actionUnsupported;
        handler = h->second;
    }
    return handler();
}

AXErrorCode Observer::create(pid_t pid, Callback callback, std::shared_ptr<Observer>& observer) {
    if (pid <= 0 || !callback) return AXErrorCode::illegalArgument;
    observer = std::shared_ptr<Observer>(new Observer(pid, std::move(callback)));
    auto& registry = Registry::shared();
    std::lock_guard lock(registry.mutex);
    std::erase_if(registry.observers, [](const auto& w) { return w.expired(); });
    registry.observers.push_back(observer);
    return AXErrorCode::success;
}

Observer::~Observer() {
    auto& registry = Registry::shared();
    std::lock_guard lock(registry.mutex);
    std::erase_if(registry.observers, [](const auto& w) { return w.expired(); });
}

AXErrorCode Observer::addNotification(const Element& element, std::string_view notification) {
    auto& registry = Registry::shared();
    if (!registry.trusted) return AXErrorCode::apiDisabled;
    if (element.pid() != pid_ || notification.empty()) return AXErrorCode::illegalArgument;
    std::lock_guard lock(registry.mutex);
    AXErrorCode code;
    if (!registry.find(element, code)) return code;
    std::pair<uint64_t, std::string> registration{Registry::idOf(element), std::string(notification)};
    if (std::find(registrations_.begin(), registrations_.end(), registration) != registrations_.end()) {
        return AXErrorCode::notificationAlreadyRegistered;
    }
    registrations_.push_back(std::move(registration));
    return AXErrorCode::success;
}

AXErrorCode Observer::removeNotification(const Element& element, std::string_view notification) {
    auto& registry = Registry::shared();
    if (!registry.trusted) return AXErrorCode::apiDisabled;
    std::lock_guard lock(registry.mutex);
    std::pair<uint64_t, std::string> registration{Registry::idOf(element), std::string(notification)};
    auto it = std::find(registrations_.begin(), registrations_.end(), registration);
    if (element.pid() != pid_ || it == registrations_.end()) return AXErrorCode::notificationNotRegistered;
    registrations_.erase(it);
    return AXErrorCode::success;
}

void Observer::addToMainRunLoop() {
    std::lock_guard lock(Registry::shared().mutex);
    scheduled_ = true;
}

void Observer::removeFromRunLoop() {
    std::lock_guard lock(Registry::shared().mutex);
    scheduled_ = false;
}

}  // namespace platform::ax
