#include "platform/xpc/interface.hpp"

namespace platform::xpc {

namespace {
constexpr const char* kCocoaDomain = "NSCocoaErrorDomain";
}  // namespace

ErrorObject connectionInterrupted() {
    return ErrorObject(kCocoaDomain, 4097, "Couldn\u2019t communicate with a helper application.");
}
ErrorObject connectionInvalid() { return ErrorObject(kCocoaDomain, 4099, "The connection was invalidated."); }
ErrorObject replyInvalid() { return ErrorObject(kCocoaDomain, 4101, "The reply of the service was not usable."); }

Interface& Interface::add(Operation operation) {
    operations_.push_back(std::move(operation));
    return *this;
}

const Operation* Interface::find(std::string_view name) const {
    for (const auto& op : operations_) {
        if (op.name == name) return &op;
    }
    return nullptr;
}

void ExportedObject::on(std::string operation, Handler handler) { handlers_[std::move(operation)] = std::move(handler); }

const ExportedObject::Handler* ExportedObject::handler(std::string_view operation) const {
    auto it = handlers_.find(std::string(operation));
    return it == handlers_.end() ? nullptr : &it->second;
}

}  // namespace platform::xpc
