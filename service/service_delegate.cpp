#include "service/service_delegate.hpp"

#include <algorithm>

#include "shared/halvane_transport.hpp"
#include "shared/log_categories.hpp"

namespace quillo {

ServiceDelegate::ServiceDelegate(std::shared_ptr<HalvaneProtocol> service) : exported_(exportHalvane(std::move(service))) {}

bool ServiceDelegate::accept(const std::shared_ptr<platform::xpc::Connection>& connection) {
    log::xpc().info("XPC listener v3");
    connection->setExportedInterface(halvaneInterface());
    connection->setExportedObject(exported_);
    const platform::xpc::Connection* identity = connection.get();
    connection->setInvalidationHandler([this, identity] { removeConnection(identity, "XPC listener connection invalidated"); });
    connection->setInterruptionHandler([this, identity] { removeConnection(identity, "XPC listener connection interrupted"); });
    {
        std::lock_guard lock(mutex_);
        connections_.push_back(connection);
    }
    connection->resume();
    return true;
}

void ServiceDelegate::removeConnection(const platform::xpc::Connection* connection, const char* message) {
    log::xpc().info(message);
    std::lock_guard lock(mutex_);
    std::erase_if(connections_, [connection](const auto& c) { return c.get() == connection; });
}

void ServiceDelegate::invalidateAll() {
    std::vector<std::shared_ptr<platform::xpc::Connection>> copy;
    {
        std::lock_guard lock(mutex_);
        copy = connections_;
    }
    for (auto& c : copy) c->invalidate();
}

size_t ServiceDelegate::connectionCount() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
}

}  // namespace quillo
