#pragma once
// The errors that cross the service interface. Every error the service
// replies with is built by nsError(), error_object::from() or
// error_object::filterNonSecureCoding(), so its user information can always
// be carried.
#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>

#include "platform/core/error.hpp"

namespace quillo {

// The error domain of every HalvaneError; the application's bundle identifier.
inline constexpr const char* AppDomain = "com.tollwick.vrex";

enum class HalvaneError : int64_t {
    serverNotReady = 0,
    errorStringNotHandled = 1,
    unknownError = 2,
};

// The case of a raw value; none for anything but 0, 1 and 2.
std::optional<HalvaneError> halvaneErrorFromRawValue(int64_t rawValue);
// "serverNotReady", "errorStringNotHandled", "unknownError".
std::string_view caseName(HalvaneError error);

// Domain AppDomain, code the raw value, the case name as the description.
platform::ErrorObject nsError(HalvaneError error);

namespace error_object {

// The error's domain and code with its description as the only user
// information, so no payload of our own error types crosses.
platform::ErrorObject from(const platform::ErrorObject& error);
platform::ErrorObject from(const std::exception& error);
platform::ErrorObject from(std::exception_ptr error);

// Keeps every user-information value the transport carries unchanged and
// replaces every other one by "Object did not conform to NSSecureCoding",
// logging its key.
platform::ErrorObject filterNonSecureCoding(const platform::ErrorObject& error);

// Whether the service transport carries a value unchanged: null, Booleans,
// finite numbers, valid UTF-8 text, bytes, and arrays and objects of those.
bool isSecurelyCodable(const nlohmann::json& value);

}  // namespace error_object

}  // namespace quillo
