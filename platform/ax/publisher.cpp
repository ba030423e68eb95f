#include "platform/ax/publisher.hpp"

#include <algorithm>

#include "platform/ax/registry.hpp"
#include "platform/core/main_queue.hpp"

namespace platform::ax {

namespace {

// The element's data, or nothing once the element or its application is gone.
// Call under the registry's lock.
NodeData* nodeOf(pid_t pid, uint64_t id) {
    AXErrorCode code;
    return Registry::shared().find(pid, id, code);
}

}  // namespace

PublishedElement::~PublishedElement() {
    auto& registry = Registry::shared();
    std::lock_guard lock(registry.mutex);
    if (auto app = registry.apps.find(pid_); app != registry.apps.end()) app->second.nodes.erase(id_);
}

void PublishedElement::set(std::string_view attribute, AttributeValue value) {
    auto& registry = Registry::shared();
    std::lock_guard lock(registry.mutex);
    auto* node = nodeOf(pid_, id_);
    if (!node) return;
    auto& slot = node->attributes[std::string(attribute)];
    if (slot != value && (attribute == "AXValue" || attribute == "AXSelectedTextRange" ||
                          attribute == "AXFocusedUIElement" || attribute == "AXDocument")) {
        ++registry.apps[pid_].contentVersion;
    }
    slot = std::move(value);
}

void PublishedElement::remove(std::string_view attribute) {
    std::lock_guard lock(Registry::shared().mutex);
    if (auto* node = nodeOf(pid_, id_)) {
        if (auto it = node->attributes.find(attribute); it != node->attributes.end()) node->attributes.erase(it);
    }
}

void PublishedElement::fail(std::string_view attribute, AXErrorCode code) {
    std::lock_guard lock(Registry::shared().mutex);
    if (auto* node = nodeOf(pid_, id_)) node->failures.insert_or_assign(std::string(attribute), code);
}

void PublishedElement::clearFailure(std::string_view attribute) {
    std::lock_guard lock(Registry::shared().mutex);
    if (auto* node = nodeOf(pid_, id_)) {
        if (auto it = node->failures.find(attribute); it != node->failures.end()) node->failures.erase(it);
    }
}

void PublishedElement::onWrite(std::string_view attribute, WriteHandler handler) {
    std::lock_guard lock(Registry::shared().mutex);
    if (auto* node = nodeOf(pid_, id_)) node->writers.insert_or_assign(std::string(attribute), std::move(handler));
}

void PublishedElement::onAction(std::string_view action, ActionHandler handler) {
    std::lock_guard lock(Registry::shared().mutex);
    if (auto* node = nodeOf(pid_, id_)) node->actions.insert_or_assign(std::string(action), std::move(handler));
}

void PublishedElement::appendChild(PublishedElement& child) {
    std::lock_guard lock(Registry::shared().mutex);
    NodeData* node = nodeOf(pid_, id_);
    NodeData* childNode = nodeOf(child.pid_, child.id_);
    if (!node || !childNode) return;
    childNode->attributes.insert_or_assign("AXParent", element());
    auto& children = node->attributes["AXChildren"];
    if (!std::holds_alternative<std::vector<Element>>(children)) children = std::vector<Element>{};
    std::get<std::vector<Element>>(children).push_back(child.element());
}

void PublishedElement::removeChild(PublishedElement& child) {
    std::lock_guard lock(Registry::shared().mutex);
    NodeData* node = nodeOf(pid_, id_);
    if (!node) return;
    if (auto it = node->attributes.find("AXChildren"); it != node->attributes.end()) {
        if (auto* list = std::get_if<std::vector<Element>>(&it->second)) std::erase(*list, child.element());
    }
    if (NodeData* childNode = nodeOf(child.pid_, child.id_)) {
        if (auto it = childNode->attributes.find("AXParent"); it != childNode->attributes.end()) {
            childNode->attributes.erase(it);
        }
    }
}

void PublishedElement::post(std::string_view notification, nlohmann::json info) const {
    Registry::post(pid_, id_, notification, info);
}

std::unique_ptr<PublishedApplication> PublishedApplication::publish(pid_t pid) {
    auto& registry = Registry::shared();
    {
        std::lock_guard lock(registry.mutex);
        if (pid <= 0 || registry.apps.contains(pid)) return nullptr;
        registry.apps[pid].nodes[0];
    }
    return std::unique_ptr<PublishedApplication>(new PublishedApplication(pid));
}

PublishedApplication::PublishedApplication(pid_t pid)
    : pid_(pid), application_(new PublishedElement(pid, 0)) {}

PublishedApplication::~PublishedApplication() {
    application_.reset();
    auto& registry = Registry::shared();
    std::lock_guard lock(registry.mutex);
    registry.apps.erase(pid_);
}

std::unique_ptr<PublishedElement> PublishedApplication::createElement() {
    auto& registry = Registry::shared();
    std::lock_guard lock(registry.mutex);
    auto& app = registry.apps[pid_];
    uint64_t id = app.nextId++;
    app.nodes[id];
    return std::unique_ptr<PublishedElement>(new PublishedElement(pid_, id));
}

}  // namespace platform::ax
