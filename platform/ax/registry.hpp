#pragma once
// The process-wide store behind elements and observers: every published
// application's elements and the observers, under one lock so that any
// thread may read while the publisher changes its tree.
#include <atomic>
#include <map>
#include <mutex>
#include <unordered_map>

#include "platform/ax/application_backend.hpp"
#include "platform/ax/publisher.hpp"

namespace platform::ax {

struct NodeData {
    std::map<std::string, AttributeValue, std::less<>> attributes;
    std::map<std::string, AXErrorCode, std::less<>> failures;
    std::map<std::string, PublishedElement::WriteHandler, std::less<>> writers;
    std::map<std::string, PublishedElement::ActionHandler, std::less<>> actions;
};

struct AppData {
    uint64_t nextId = 1;  // 0 is the application element
    uint64_t contentVersion = 0;
    std::unordered_map<uint64_t, NodeData> nodes;
};

struct Registry {
    static Registry& shared();

    // Finds an element's data, or says why there is none. Call under the lock.
    NodeData* find(pid_t pid, uint64_t id, AXErrorCode& code);
    NodeData* find(const Element& element, AXErrorCode& code) { return find(element.pid_, element.id_, code); }
    static uint64_t idOf(const Element& element) { return element.id_; }
    static Element makeElement(pid_t pid, uint64_t id) { return Element(pid, id); }
    static bool delivers(const Observer& observer, uint64_t id, std::string_view notification);
    static std::vector<std::pair<uint64_t, std::string>>& registrations(Observer& o) { return o.registrations_; }
    static bool& scheduled(Observer& o) { return o.scheduled_; }
    static void call(Observer& o, const Element& e, const std::string& n, const nlohmann::json& info) {
        o.callback_(o, e, n, info);
    }

    // Sends a notification of one element to the observers registered for it.
    static void post(pid_t pid, uint64_t id, std::string_view notification, const nlohmann::json& info);
    // The backend for a process no application here publishes, if any.
    // Call under the lock.
    std::shared_ptr<ApplicationBackend> remoteFor(pid_t pid) const {
        return apps.contains(pid) ? nullptr : backend;
    }

    std::mutex mutex;
    std::shared_ptr<ApplicationBackend> backend;
    std::map<pid_t, AppData> apps;
    std::vector<std::weak_ptr<Observer>> observers;
    std::atomic<bool> trusted{true};
};

}  // namespace platform::ax
