#include "platform/ui/single_instance.hpp"

#include <atomic>

#include "platform/core/error.hpp"
#include "platform/core/main_queue.hpp"
#include "platform/core/task.hpp"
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

using Answer = SingleInstance::Answer;

// The first answer given to `settle`, or silent once the bound has passed.
Answer firstAnswerWithin(Duration bound, const std::function<void(std::function<void(Answer)>)>& start) {
    auto settled = std::make_shared<std::atomic_flag>();
    Continuation<Answer> done;
    auto settle = [settled, done](Answer answer) {
        if (!settled->test_and_set()) done.resume(answer);
    };
    auto timer = Task<>::run([settle, bound] {
        if (sleepFor(bound)) settle(Answer::silent);
    });
    start(settle);
    const Answer answer = done.wait();
    timer.cancel();
    return answer;
}

Answer answerOf(const xpc::CallResult& result) {
    if (!result.failure) return Answer::taken;
    // A connection that could not be formed: nobody listens. Any other
    // failure is the instance ending the call it does not know.
    return result.failure->code == xpc::connectionInvalid().code ? Answer::absent : Answer::refused;
}

// One call to the instance at the socket. With `waitForEnd`, a taken call
// counts once the instance has closed the connection, as it does on ending.
Answer callRunningInstance(const std::filesystem::path& socket, const std::string& operation, xpc::Arguments arguments,
                           bool waitForEnd = false) {
    auto connection = xpc::Connection::toService(socket);
    connection->setRemoteInterface(instanceInterface());
    auto ended = std::make_shared<Continuation<>>();
    auto endedOnce = std::make_shared<std::atomic_flag>();
    auto onEnd = [ended, endedOnce] {
        if (!endedOnce->test_and_set()) ended->resume();
    };
    connection->setInterruptionHandler(onEnd);
    connection->setInvalidationHandler(onEnd);
    connection->resume();
    Answer answer = firstAnswerWithin(SingleInstance::kAnswerBound, [&](const std::function<void(Answer)>& settle) {
        connection->remoteObjectProxy([](const ErrorObject&) {})
            ->call(operation, std::move(arguments), [settle](const xpc::CallResult& result) { settle(answerOf(result)); });
    });
    if (answer == Answer::taken && waitForEnd) {
        answer = firstAnswerWithin(SingleInstance::kEndBound, [&](const std::function<void(Answer)>& settle) {
            Task<>::run([ended, settle] {
                ended->wait();
                settle(Answer::taken);
            });
        });
        if (answer == Answer::silent) answer = Answer::stayed;
    }
    connection->invalidate();
    return answer;
}

// Error code of Listener::forService when a live process holds the socket.
constexpr int kAlreadyServed = 3;

}  // namespace

std::filesystem::path SingleInstance::socketPath(const std::string& group) {
    return xpc::serviceSocketPath(group, "instance");
}

std::unique_ptr<SingleInstance> SingleInstance::claim(const std::filesystem::path& socket,
                                                      std::function<void()> onReopen,
                                                      std::function<bool(const std::string&)> onCommand) {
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
    auto commandHandler = std::make_shared<std::function<bool(const std::string&)>>(std::move(onCommand));
    object->on(kPerform, [commandHandler](xpc::Arguments arguments, xpc::Reply reply) {
        // An unknown command's reply is dropped, which the sender hears as
        // a refusal.
        MainQueue::async([commandHandler, command = std::get<std::string>(arguments[0]), reply] {
            if (*commandHandler && (*commandHandler)(command)) reply({});
        });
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

SingleInstance::Answer SingleInstance::reopenRunningInstance(const std::filesystem::path& socket) {
    return callRunningInstance(socket, kReopen, {});
}

SingleInstance::Answer SingleInstance::sendCommand(const std::filesystem::path& socket, const std::string& command) {
    return callRunningInstance(socket, kPerform, {command});
}

SingleInstance::Answer SingleInstance::quitRunningInstance(const std::filesystem::path& socket) {
    return callRunningInstance(socket, kPerform, {std::string("quit")}, true);
}

SingleInstance::SingleInstance(std::unique_ptr<xpc::Listener> listener) : listener_(std::move(listener)) {}

SingleInstance::~SingleInstance() {
    if (listener_) listener_->invalidate();
}

}  // namespace platform::ui
