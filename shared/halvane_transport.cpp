#include "shared/halvane_transport.hpp"

#include "platform/xpc/socket_path.hpp"
#include "shared/service_errors.hpp"

namespace quillo {

using platform::ErrorObject;
using platform::xpc::Arguments;
using platform::xpc::CallResult;
using platform::xpc::Data;
using platform::xpc::Kind;
using platform::xpc::Reply;
using platform::xpc::Value;

namespace {

std::string name(size_t index) { return std::string(HalvaneProtocol::kOperationNames[index]); }

template <class T>
Value optionalValue(const std::optional<T>& v) {
    if (!v) return std::monostate{};
    return *v;
}

Value dataValue(const std::optional<std::string>& bytes) {
    if (!bytes) return std::monostate{};
    return Data{*bytes};
}

std::optional<std::string> dataOf(const Value& v) {
    if (auto* d = std::get_if<Data>(&v)) return d->bytes;
    return std::nullopt;
}

std::optional<std::string> textOf(const Value& v) {
    if (auto* t = std::get_if<std::string>(&v)) return *t;
    return std::nullopt;
}

std::optional<ErrorObject> errorOf(const Value& v) {
    if (auto* e = std::get_if<ErrorObject>(&v)) return *e;
    return std::nullopt;
}

}  // namespace

const platform::xpc::Interface& halvaneInterface() {
    // Never destroyed: connections made on task threads copy it while the
    // program may already be ending.
    static const auto* interface = new platform::xpc::Interface([] {
        using Slots = std::vector<platform::xpc::Kinds>;
        const platform::xpc::Kinds dataOrNone = Kind::data | Kind::none;
        const platform::xpc::Kinds errorOrNone = Kind::error | Kind::none;
        platform::xpc::Interface i;
        i.add({name(0), {Kind::integer, Kind::integer}, Slots{Kind::integer}});
        i.add({name(1), {Kind::data, Kind::uuid}, Slots{dataOrNone, errorOrNone}});
        i.add({name(2), {Kind::data}, std::nullopt});
        i.add({name(3), {}, Slots{dataOrNone, errorOrNone}});
        i.add({name(4), {}, std::nullopt});
        i.add({name(5), {}, std::nullopt});
        i.add({name(6), {}, std::nullopt});
        i.add({name(7), {}, Slots{Kind::text | Kind::none, errorOrNone}});
        i.add({name(8), {}, Slots{errorOrNone}});
        i.add({name(9), {}, std::nullopt});
        i.add({name(10), {Kind::data}, Slots{errorOrNone}});
        i.add({name(11), {}, Slots{dataOrNone, errorOrNone}});
        return i;
    }());
    return *interface;
}

std::filesystem::path halvaneSocketPath() { return platform::xpc::serviceSocketPath(AppDomain, kHalvaneServiceName); }

std::shared_ptr<platform::xpc::ExportedObject> exportHalvane(std::shared_ptr<HalvaneProtocol> service) {
    auto object = std::make_shared<platform::xpc::ExportedObject>();
    auto dataReply = [](Reply reply) {
        return [reply](std::optional<std::string> data, std::optional<ErrorObject> error) {
            reply({dataValue(data), optionalValue(error)});
        };
    };
    object->on(name(0), [service](Arguments a, Reply reply) {
        service->performCalculation(std::get<int64_t>(a[0]), std::get<int64_t>(a[1]),
                                    [reply](int64_t sum) { reply({sum}); });
    });
    object->on(name(1), [service, dataReply](Arguments a, Reply reply) {
        service->getCompletion(std::move(std::get<Data>(a[0]).bytes), std::get<platform::Uuid>(a[1]),
                               dataReply(std::move(reply)));
    });
    object->on(name(2), [service](Arguments a, Reply) { service->cachePrediction(std::move(std::get<Data>(a[0]).bytes)); });
    object->on(name(3), [service, dataReply](Arguments, Reply reply) {
        service->getMostRecentPrediction(dataReply(std::move(reply)));
    });
    object->on(name(4), [service](Arguments, Reply) { service->startServerIfNeeded(); });
    object->on(name(5), [service](Arguments, Reply) { service->stopServer(); });
    object->on(name(6), [service](Arguments, Reply) { service->restartServer(); });
    object->on(name(7), [service](Arguments, Reply reply) {
        service->getServerPort([reply](std::optional<std::string> port, std::optional<ErrorObject> error) {
            reply({optionalValue(port), optionalValue(error)});
        });
    });
    object->on(name(8), [service](Arguments, Reply reply) {
        service->heartbeat([reply](std::optional<ErrorObject> error) { reply({optionalValue(error)}); });
    });
    object->on(name(9), [service](Arguments, Reply) { service->terminate(); });
    object->on(name(10), [service](Arguments a, Reply reply) {
        service->offerAcceptance(std::move(std::get<Data>(a[0]).bytes),
                                 [reply](std::optional<ErrorObject> error) { reply({optionalValue(error)}); });
    });
    object->on(name(11), [service, dataReply](Arguments, Reply reply) {
        service->takeAcceptance(dataReply(std::move(reply)));
    });
    return object;
}

// HalvaneProxy

namespace {

platform::xpc::ReplyHandler dataHandler(HalvaneProtocol::DataReply with) {
    return [with = std::move(with)](CallResult r) {
        if (r.failure) return with(std::nullopt, std::move(r.failure));
        with(dataOf(r.values[0]), errorOf(r.values[1]));
    };
}

// Moves the bytes in; a braced list would copy them.
Arguments withData(std::string bytes) {
    Arguments arguments;
    arguments.reserve(2);
    arguments.emplace_back(Data{std::move(bytes)});
    return arguments;
}

}  // namespace

void HalvaneProxy::performCalculation(int64_t firstNumber, int64_t secondNumber, IntegerReply with) {
    remote_->call(name(0), {firstNumber, secondNumber}, [with = std::move(with)](CallResult r) {
        if (!r.failure) with(std::get<int64_t>(r.values[0]));
    });
}

void HalvaneProxy::getCompletion(std::string contextData, platform::Uuid taskId, DataReply with) {
    Arguments arguments = withData(std::move(contextData));
    arguments.emplace_back(taskId);
    remote_->call(name(1), std::move(arguments), dataHandler(std::move(with)));
}

void HalvaneProxy::cachePrediction(std::string predictionData) {
    remote_->send(name(2), withData(std::move(predictionData)));
}

void HalvaneProxy::getMostRecentPrediction(DataReply with) { remote_->call(name(3), {}, dataHandler(std::move(with))); }

void HalvaneProxy::startServerIfNeeded() { remote_->send(name(4), {}); }
void HalvaneProxy::stopServer() { remote_->send(name(5), {}); }
void HalvaneProxy::restartServer() { remote_->send(name(6), {}); }

void HalvaneProxy::getServerPort(TextReply with) {
    remote_->call(name(7), {}, [with = std::move(with)](CallResult r) {
        if (r.failure) return with(std::nullopt, std::move(r.failure));
        with(textOf(r.values[0]), errorOf(r.values[1]));
    });
}

namespace {

platform::xpc::ReplyHandler errorHandler(HalvaneProtocol::ErrorReply with) {
    return [with = std::move(with)](CallResult r) {
        if (r.failure) return with(std::move(r.failure));
        with(errorOf(r.values[0]));
    };
}

}  // namespace

void HalvaneProxy::heartbeat(ErrorReply with) { remote_->call(name(8), {}, errorHandler(std::move(with))); }

void HalvaneProxy::terminate() { remote_->send(name(9), {}); }

void HalvaneProxy::offerAcceptance(std::string acceptanceData, ErrorReply with) {
    remote_->call(name(10), withData(std::move(acceptanceData)), errorHandler(std::move(with)));
}

void HalvaneProxy::takeAcceptance(DataReply with) { remote_->call(name(11), {}, dataHandler(std::move(with))); }

// The refusal

ErrorObject invalidResponseError(const std::optional<std::string>& body, const std::string& description) {
    ErrorObject error(kRequestErrorDomain, kInvalidResponseCode, description);
    if (body) error.userInfo[kInvalidResponseDataKey] = nlohmann::json::binary({body->begin(), body->end()});
    return error;
}

std::optional<std::optional<std::string>> invalidResponseBody(const ErrorObject& error) {
    if (error.domain != kRequestErrorDomain || error.code != kInvalidResponseCode) return std::nullopt;
    auto it = error.userInfo.find(kInvalidResponseDataKey);
    if (it == error.userInfo.end() || !it->is_binary()) return std::optional<std::string>();
    const auto& bytes = it->get_binary();
    return std::optional<std::string>(std::string(bytes.begin(), bytes.end()));
}

}  // namespace quillo
