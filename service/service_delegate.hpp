#pragma once
// Accepts every connection the listener lets through (the listener already
// refuses peers of another uid), exports the one service object on it, and
// keeps it until it is invalidated or interrupted.
#include <memory>
#include <mutex>
#include <vector>

#include "platform/xpc/connection.hpp"
#include "shared/halvane_protocol.hpp"

namespace quillo {

class ServiceDelegate {
public:
    explicit ServiceDelegate(std::shared_ptr<HalvaneProtocol> service);

    bool accept(const std::shared_ptr<platform::xpc::Connection>& connection);
    // Invalidates every kept connection, walking a copy of the list.
    void invalidateAll();
    size_t connectionCount() const;

private:
    void removeConnection(const platform::xpc::Connection* connection, const char* message);

    const std::shared_ptr<platform::xpc::ExportedObject> exported_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<platform::xpc::Connection>> connections_;
};

}  // namespace quillo
