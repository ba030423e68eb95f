#include "platform/ui/single_instance.hpp"

#include "platform/core/error.hpp"
#include "platform/core/main_queue.hpp"
#include "platform/xpc/listener.hpp"
#include "platform/xpc/socket_path.hpp"

namespace platform::ui {

namespace {

constexpr const char* kReopen = "reopen";
constexpr const char* kPerform = "perform";

const xpc::Interface& instanceInterface() {
    static const xpc::Interface interface = [] {
        xpc::Interface i;
        i.add({kReopen, {}, std::vector<xpc::Kinds>{}});
        i.add({kPerform, {xpc::Kind::text}, std::vector<xpc::Kinds>{}});
        return i;
    }();
    return interface;
}

// One call to the instance at the socket; true once it has replied.
bool callRunningInstance(const std::filesystem::path& socket, const std::string& operation, xpc::Arguments arguments) {
    auto connection = xpc::Connection::toService(socket);
    connection->setRemoteInterface(instanceInterface());
    connection->resume();
    bool answered = false;
    try {
        connection->remoteObjectProxy([](const ErrorObject&) {})->callAndWait(operation, std::move(arguments));
        answered = true;
    } catch (const Error&) {
    }
    connection->invalidate();
    return answered;
}

// Error code of Listener::forService when a live process holds the socket.
constexpr int kAlreadyServed = 3;

}  // namespace

std::filesystem::path SingleInstance::socketPath(const std::string& group) {
    return xpc::serviceSocketPath(group, "instance");
}

std::unique_ptr<SingleInstance> SingleInstance::claim(const std::filesystem::path& socket,
                                                      std::function<void()> onReopen,
                                                      std::function<void(const std::string&)> onCommand) {
    std::unique_ptr<xpc::Listener> listener;
    try {
        listener = xpc::Listener::forService(socket);
    } catch (const Error& error) {
        if (error.code() == kAlreadyServed) return nullptr;
        throw;
    }
    auto object = std::make_shared<xpc::ExportedObject>();
    auto handler = std::make_shared<std::function<void()>>(std::move(onReopen));
    object->on(kReopen, [handler](xpc::Arguments, xpc::Reply reply) {
        MainQueue::async([handler] { (*handler)(); });
        reply({});
    });
    auto commandHandler = std::make_shared<std::function<void(const std::string&)>>(std::move(onCommand));
    object->on(kPerform, [commandHandler](xpc::Arguments arguments, xpc::Reply reply) {
        if (*commandHandler) {
            MainQueue::async([commandHandler, command = std::get<std::string>(arguments[0])] { (*commandHandler)(command); });
        }
        reply({});
    });
    listener->setAcceptHandler([object](const std::shared_ptr<xpc::Connection>& connection) {
        connection->setExportedInterface(instanceInterface());
        connection->setExportedObject(object);
        connection->resume();
        return true;
    });
    listener->resume();
    return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(listener)));
}

bool SingleInstance::reopenRunningInstance(const std::filesystem::path& socket) {
    return callRunningInstance(socket, kReopen, {});
}

bool SingleInstance::sendCommand(const std::filesystem::path& socket, const std::string& command) {
    return callRunningInstance(socket, kPerform, {command});
}

SingleInstance::SingleInstance(std::unique_ptr<xpc::Listener> listener) : listener_(std::move(listener)) {}

SingleInstance::~SingleInstance() {
    if (listener_) listener_->invalidate();
}

}  // namespace platform::ui
