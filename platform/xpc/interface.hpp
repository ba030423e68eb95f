#pragma once
// What crosses a connection: the operations an interface allows, the exported
// object whose handlers answer them, replies, and the transport's errors.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/xpc/value.hpp"

namespace platform::xpc {

struct Operation {
    std::string name;
    std::vector<Kinds> arguments;
    // The reply's slots; nothing for a one-way operation.
    std::optional<std::vector<Kinds>> reply;
};

class Interface {
public:
    Interface& add(Operation operation);
    const Operation* find(std::string_view name) const;

private:
    std::vector<Operation> operations_;
};

// Transport errors, with the platform's domain and codes.
ErrorObject connectionInterrupted();  // the other side went away
ErrorObject connectionInvalid();      // the connection cannot be formed or has ended
ErrorObject replyInvalid();           // no usable reply came for a call

// Sends the reply of one incoming call; only the first call counts. A reply
// dropped without being sent fails the caller's call with replyInvalid().
class Reply {
public:
    Reply() = default;
    void operator()(Arguments values) const;
    explicit operator bool() const { return state_ != nullptr; }

private:
    friend class Connection;
    struct State;
    std::shared_ptr<State> state_;
};

class ExportedObject {
public:
    // A one-way operation's handler gets an empty Reply.
    using Handler = std::function<void(Arguments arguments, Reply reply)>;
    void on(std::string operation, Handler handler);
    const Handler* handler(std::string_view operation) const;

private:
    std::unordered_map<std::string, Handler> handlers_;
};

struct CallResult {
    Arguments values;                    // the reply's values
    std::optional<ErrorObject> failure;  // set when no reply can come
};
using ReplyHandler = std::function<void(CallResult result)>;
using ErrorHandler = std::function<void(const ErrorObject& error)>;

}  // namespace platform::xpc
