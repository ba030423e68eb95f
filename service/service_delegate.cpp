#include "service/service_delegate.hpp"

#include <algorithm>

#include "shared/halvane_transport.hpp"
#include "shared/log_categories.hpp"

namespace quillo {

ServiceDelegate::ServiceDelegate(std::shared_ptr<HalvaneProtocol> service, std::shared_ptr<IdleMonitor> monitor)
    : exported_(exportHalvane(monitor ? countingRequests(std::move(service), monitor) : std::move(service))),
      monitor_(std::move(monitor)) {}

bool ServiceDelegate::accept(const std::shared_ptr<platform::xpc::Connection>& connection) {
    log::xpc().info("XPC listener v3");
    connection->setExportedInterface(halvaneInterface());
    connection->setExportedObject(exported_);
    const platform::xpc::Connection* identity = connection.get();
    connection->setInvalidationHandler([this, identity] { removeConnection(identity, "XPC listener connection invalidated"); });
    connection->setInterruptionHandler([this, identity] { removeConnection(identity, "XPC listener connection interrupted"); });
    {
        std::lock_guard lock(mutex_);
        connections_.push_back({connection, monitor_ ? monitor_->holdForConnection() : nullptr});
    }
    connection->resume();
    return true;
}

void ServiceDelegate::removeConnection(const platform::xpc::Connection* connection, const char* message) {
    log::xpc().info(message);
    std::vector<Kept> removed;  // released outside the lock
    std::lock_guard lock(mutex_);
    auto gone = std::stable_partition(connections_.begin(), connections_.end(),
                                      [connection](const Kept& k) { return k.connection.get() != connection; });
    std::move(gone, connections_.end(), std::back_inserter(removed));
    connections_.erase(gone, connections_.end());
}

void ServiceDelegate::invalidateAll() {
    std::vector<std::shared_ptr<platform::xpc::Connection>> copy;
    {
        std::lock_guard lock(mutex_);
        for (const auto& k : connections_) copy.push_back(k.connection);
    }
    for (auto& c : copy) c->invalidate();
}

size_t ServiceDelegate::connectionCount() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
}

}  // namespace quillo
