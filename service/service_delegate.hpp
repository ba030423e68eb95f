#pragma once
// Accepts every connection the listener lets through (the listener already
// refuses peers of another uid), exports the one service object on it, and
// keeps it until it is invalidated or interrupted. A kept connection holds
// the service busy.
#include <memory>
#include <mutex>
#include <vector>

#include "platform/xpc/connection.hpp"
#include "service/idle_monitor.hpp"
#include "shared/halvane_protocol.hpp"

namespace quillo {

class ServiceDelegate {
public:
    explicit ServiceDelegate(std::shared_ptr<HalvaneProtocol> service, std::shared_ptr<IdleMonitor> monitor = nullptr);

    bool accept(const std::shared_ptr<platform::xpc::Connection>& connection);
    // Invalidates every kept connection, walking a copy of the list.
    void invalidateAll();
    size_t connectionCount() const;

private:
    void removeConnection(const platform::xpc::Connection* connection, const char* message);

    struct Kept {
        std::shared_ptr<platform::xpc::Connection> connection;
        IdleMonitor::Hold busy;
    };

    const std::shared_ptr<platform::xpc::ExportedObject> exported_;
    const std::shared_ptr<IdleMonitor> monitor_;
    mutable std::mutex mutex_;
    std::vector<Kept> connections_;
};

}  // namespace quillo
