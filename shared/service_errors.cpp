#include "shared/service_errors.hpp"

#include <cxxabi.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>

#include "platform/core/text.hpp"
#include "shared/log_categories.hpp"

namespace quillo {

std::optional<HalvaneError> halvaneErrorFromRawValue(int64_t rawValue) {
    switch (rawValue) {
        case 0:
            return HalvaneError::serverNotReady;
        case 1:
            return HalvaneError::errorStringNotHandled;
        case 2:
            return HalvaneError::unknownError;
        default:
            return std::nullopt;
    }
}

std::string_view caseName(HalvaneError error) {
    switch (error) {
        case HalvaneError::serverNotReady:
            return "serverNotReady";
        case HalvaneError::errorStringNotHandled:
            return "errorStringNotHandled";
        case HalvaneError::unknownError:
            break;
    }
    return "unknownError";
}

platform::ErrorObject nsError(HalvaneError error) {
    return platform::ErrorObject(AppDomain, static_cast<int64_t>(error), std::string(caseName(error)));
}

namespace error_object {

namespace {

std::string demangle(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                     &std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

// Our own error types carry their domain and code; any other exception is
// named by its type, as the platform names a foreign error by its type.
platform::ErrorObject bridge(const std::exception& error) {
    if (auto* own = dynamic_cast<const platform::Error*>(&error)) return own->object();
    return platform::ErrorObject(demangle(typeid(error)), 1, error.what());
}

platform::ErrorObject reduce(const platform::ErrorObject& bridged) {
    log::xpc().info("NSError++ from() error is NSError");
    return platform::ErrorObject(bridged.domain, bridged.code, bridged.localizedDescription());
}

}  // namespace

platform::ErrorObject from(const platform::ErrorObject& error) {
    log::xpc().info("NSError++ from() enter");
    return reduce(error);
}

platform::ErrorObject from(const std::exception& error) {
    log::xpc().info("NSError++ from() enter");
    return reduce(bridge(error));
}

platform::ErrorObject from(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return from(e);
    } catch (...) {
        log::xpc().info("NSError++ from() enter");
        const std::type_info* type = abi::__cxa_current_exception_type();
        return reduce(platform::ErrorObject(type ? demangle(*type) : "unknown", 1));
    }
}

bool isSecurelyCodable(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::boolean:
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::binary:
            return true;
        case nlohmann::json::value_t::number_float:
            return std::isfinite(value.get<double>());
        case nlohmann::json::value_t::string:
            return platform::text::isValidUtf8(value.get_ref<const std::string&>());
        case nlohmann::json::value_t::array:
            for (const auto& element : value) {
                if (!isSecurelyCodable(element)) return false;
            }
            return true;
        case nlohmann::json::value_t::object:
            for (const auto& [key, element] : value.items()) {
                if (!platform::text::isValidUtf8(key) || !isSecurelyCodable(element)) return false;
            }
            return true;
        case nlohmann::json::value_t::discarded:
            break;
    }
    return false;
}

platform::ErrorObject filterNonSecureCoding(const platform::ErrorObject& error) {
    platform::ErrorObject out(error.domain, error.code);
    if (!error.userInfo.is_object()) return out;
    for (const auto& [key, value] : error.userInfo.items()) {
        if (isSecurelyCodable(value)) {
            out.userInfo[key] = value;
        } else {
            log::xpc().error("filterNonSecureCoding key=%{public}s does not conform to NSSecureCoding", key);
            out.userInfo[key] = "Object did not conform to NSSecureCoding";
        }
    }
    return out;
}

}  // namespace error_object

}  // namespace quillo
