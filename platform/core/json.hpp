#pragma once
// Strict JSON decoding: a listed member must be present (unless optional)
// and of the right type; unknown members are ignored. Failures are
// DecodingError values in the platform's coding-error domain.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/core/error.hpp"

namespace platform::json {

using Json = nlohmann::ordered_json;

class DecodingError : public Error {
public:
    enum class Kind { keyNotFound, valueNotFound, typeMismatch, dataCorrupted };
    DecodingError(Kind kind, std::string path);
    Kind kind() const { return kind_; }
    const std::string& path() const { return path_; }

private:
    Kind kind_;
    std::string path_;
};

// Parses text; anything but one JSON value fails with dataCorrupted.
Json parse(std::string_view text);

// The JSON text of a value: members in order, no whitespace, non-ASCII as
// UTF-8, as Json::dump(-1, ' ', false, handler) has it. Bytes that are not
// UTF-8 are dealt with by `handler`.
std::string dump(const Json& value, Json::error_handler_t handler = Json::error_handler_t::strict);

// Converts one JSON value to T (std::string, bool, int, int64_t, uint64_t,
// double, Json) or fails with typeMismatch (valueNotFound for null).
template <class T>
T as(const Json& value, const std::string& path);

// The member `key` of an object; a missing member fails with keyNotFound.
template <class T>
T require(const Json& object, const std::string& key) {
    if (!object.is_object()) throw DecodingError(DecodingError::Kind::typeMismatch, key);
    auto it = object.find(key);
    if (it == object.end()) throw DecodingError(DecodingError::Kind::keyNotFound, key);
    return as<T>(*it, key);
}

// The member `key`, or nothing when it is missing or null.
template <class T>
std::optional<T> optional(const Json& object, const std::string& key) {
    if (!object.is_object()) throw DecodingError(DecodingError::Kind::typeMismatch, key);
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    return as<T>(*it, key);
}

}  // namespace platform::json
