#pragma once
// The proxy through which one side sends messages and calls to the other.
#include <memory>
#include <string>

#include "platform/xpc/interface.hpp"

namespace platform::xpc {

class Connection;

// Sends messages to the other side's exported object. Every message that
// fails runs this proxy's error handler.
class RemoteProxy {
public:
    void send(const std::string& operation, Arguments arguments) const;
    void call(const std::string& operation, Arguments arguments, ReplyHandler onReply) const;
    // Waits for the reply (a Continuation, so the harness sees the wait);
    // throws platform::Error with the failure.
    Arguments callAndWait(const std::string& operation, Arguments arguments) const;

private:
    friend class Connection;
    RemoteProxy(std::shared_ptr<Connection> connection, ErrorHandler onError)
        : connection_(std::move(connection)), onError_(std::move(onError)) {}
    std::shared_ptr<Connection> connection_;
    ErrorHandler onError_;
};

}  // namespace platform::xpc
