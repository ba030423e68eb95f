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

namespace {

// The backend that answers for a process no application here publishes.
std::shared_ptr<ApplicationBackend> remoteBackend(pid_t pid) {
    auto& registry = Registry::shared();
    std::lock_guard lock(registry.mutex);
    return registry.remoteFor(pid);
}

}  // namespace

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

void Registry::post(pid_t pid, uint64_t id, std::string_view notification, const nlohmann::json& info) {
    auto& registry = Registry::shared();
    std::vector<std::weak_ptr<Observer>> receivers;
    {
        std::lock_guard lock(registry.mutex);
        for (const auto& weak : registry.observers) {
            auto observer = weak.lock();
            if (observer && observer->pid() == pid && delivers(*observer, id, notification)) receivers.push_back(weak);
        }
    }
    const Element source(pid, id);
    const std::string name(notification);
    for (auto& weak : receivers) {
        MainQueue::async([weak, source, name, info, id] {
            auto observer = weak.lock();
            if (!observer) return;
            {
                std::lock_guard lock(Registry::shared().mutex);
                if (!delivers(*observer, id, name)) return;
            }
            call(*observer, source, name, info);
        });
    }
}

Element ServedElements::makeElement(pid_t pid, uint64_t id) { return Element(pid, id); }

uint64_t ServedElements::idOf(const Element& element) { return element.id_; }

void ServedElements::post(const Element& element, std::string_view notification, nlohmann::json info) {
    Registry::post(element.pid_, element.id_, notification, info);
}

void installApplicationBackend(std::shared_ptr<ApplicationBackend> backend) {
    auto& registry = Registry::shared();
    std::lock_guard lock(registry.mutex);
    registry.backend = std::move(backend);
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

namespace {
std::mutex trustRequesterMutex;
std::function<void()> trustRequester;
}  // namespace

void requestTrust() {
    std::function<void()> requester;
    {
        std::lock_guard lock(trustRequesterMutex);
        requester = trustRequester;
    }
    if (requester) requester();
}

void setTrustRequester(std::function<void()> requester) {
    std::lock_guard lock(trustRequesterMutex);
    trustRequester = std::move(requester);
}

AXErrorCode Element::copyAttributeValue(std::string_view attribute, AttributeValue& value) const {
    auto& registry = Registry::shared();
    if (!registry.trusted) return AXErrorCode::apiDisabled;
    if (auto remote = remoteBackend(pid_)) {
        return remote->serves(pid_) ? remote->copyAttributeValue(*this, attribute, value) : AXErrorCode::cannotComplete;
    }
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
    if (remoteBackend(pid_)) return AXErrorCode::cannotComplete;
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
    if (remoteBackend(pid_)) return AXErrorCode::cannotComplete;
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

void Element::setAttributeValues(std::vector<AttributeWrite> writes, Completion done,
                                 std::optional<std::string> whileValueIs,
                                 std::optional<std::string> thenValueIs) const {
    auto finish = [&done](AXErrorCode code) {
        MainQueue::async([done = std::move(done), code] {
            if (done) done(code);
        });
    };
    if (!Registry::shared().trusted) return finish(AXErrorCode::apiDisabled);
    if (auto remote = remoteBackend(pid_)) {
        if (!remote->serves(pid_)) return finish(AXErrorCode::cannotComplete);
        return remote->write(*this, std::move(writes), std::move(whileValueIs), std::move(thenValueIs),
                             std::move(done));
    }
    if (whileValueIs) {
        AttributeValue value;
        const auto code = copyAttributeValue("AXValue", value);
        if (code != AXErrorCode::success) return finish(code);
        if (value != AttributeValue(*whileValueIs)) return finish(AXErrorCode::failure);
    }
    for (const auto& write : writes) {
        if (auto code = setAttributeValue(write.attribute, write.value); code != AXErrorCode::success) {
            return finish(code);
        }
    }
    if (thenValueIs) {
        AttributeValue value;
        const auto code = copyAttributeValue("AXValue", value);
        if (code != AXErrorCode::success) return finish(code);
        if (value != AttributeValue(std::move(*thenValueIs))) return finish(AXErrorCode::failure);
    }
    finish(AXErrorCode::success);
}

void Element::performAction(std::string_view action, Completion done) const {
    if (Registry::shared().trusted) {
        if (auto remote = remoteBackend(pid_); remote && remote->serves(pid_)) {
            return remote->perform(*this, std::string(action), std::move(done));
        }
    }
    const auto code = performAction(action);
    MainQueue::async([done = std::move(done), code] {
        if (done) done(code);
    });
}

void Element::readAfresh(Duration bound, std::function<void()> done) const {
    auto remote = Registry::shared().trusted ? remoteBackend(pid_) : nullptr;
    // An application published here is always current.
    if (!remote || !remote->serves(pid_)) return MainQueue::async(std::move(done));
    // The first of the two ends it; both run on the main queue.
    auto pending = std::make_shared<std::function<void()>>(std::move(done));
    auto finish = [pending] {
        if (auto done = std::exchange(*pending, nullptr)) done();
    };
    MainQueue::asyncAfter(bound, finish);
    remote->readAfresh(*this, [finish] { MainQueue::async(finish); });
}

uint64_t contentVersion(pid_t pid) {
    if (auto remote = remoteBackend(pid)) return remote->contentVersion(pid);
    auto& registry = Registry::shared();
    std::lock_guard lock(registry.mutex);
    auto app = registry.apps.find(pid);
    return app == registry.apps.end() ? 0 : app->second.contentVersion;
}

bool answers(pid_t pid) {
    auto remote = remoteBackend(pid);
    return !remote || remote->answers(pid);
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
    if (auto remote = remoteBackend(pid_)) {
        auto code = remote->serves(pid_) ? remote->check(element) : AXErrorCode::cannotComplete;
        if (code != AXErrorCode::success) return code;
    }
    std::lock_guard lock(registry.mutex);
    AXErrorCode code;
    if (!registry.remoteFor(pid_) && !registry.find(element, code)) return code;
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
