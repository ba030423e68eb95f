#include "platform/xpc/proxy.hpp"

#include "platform/core/task.hpp"
#include "platform/xpc/connection.hpp"

namespace platform::xpc {

void RemoteProxy::send(const std::string& operation, Arguments arguments) const {
    Frame frame{Frame::Type::message, 0, operation, std::move(arguments), {}};
    connection_->post(std::move(frame), onError_, nullptr);
}

void RemoteProxy::call(const std::string& operation, Arguments arguments, ReplyHandler onReply) const {
    Frame frame{Frame::Type::call, 0, operation, std::move(arguments), {}};
    connection_->post(std::move(frame), onError_, std::move(onReply));
}

Arguments RemoteProxy::callAndWait(const std::string& operation, Arguments arguments) const {
    return withContinuation<Arguments>([&](Continuation<Arguments> done) {
        call(operation, std::move(arguments), [done](CallResult result) {
            if (result.failure) {
                done.resumeThrowing(Error(*result.failure));
            } else {
                done.resume(std::move(result.values));
            }
        });
    });
}

}  // namespace platform::xpc
