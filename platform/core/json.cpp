#include "platform/core/json.hpp"

#include <cmath>
#include <limits>

namespace platform::json {

namespace {
std::string describe(DecodingError::Kind kind) {
    switch (kind) {
        case DecodingError::Kind::keyNotFound:
        case DecodingError::Kind::valueNotFound:
            return "The data couldn\u2019t be read because it is missing.";
        case DecodingError::Kind::typeMismatch:
        case DecodingError::Kind::dataCorrupted:
            break;
    }
    return "The data couldn\u2019t be read because it isn\u2019t in the correct format.";
}

int64_t codeOf(DecodingError::Kind kind) {
    return kind == DecodingError::Kind::keyNotFound || kind == DecodingError::Kind::valueNotFound ? 4865 : 4864;
}

[[noreturn]] void mismatch(const Json& value, const std::string& path) {
    throw DecodingError(value.is_null() ? DecodingError::Kind::valueNotFound : DecodingError::Kind::typeMismatch,
                        path);
}

// Integers may be written as whole-valued numbers, as JSON allows.
template <class I>
I integer(const Json& value, const std::string& path) {
    if (value.is_number_unsigned()) {
        auto v = value.get<uint64_t>();
        if (v > static_cast<uint64_t>(std::numeric_limits<I>::max())) mismatch(value, path);
        return static_cast<I>(v);
    }
    if (value.is_number_integer()) {
        auto v = value.get<int64_t>();
        if (v < static_cast<int64_t>(std::numeric_limits<I>::min()) ||
            (v > 0 && static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<I>::max()))) {
            mismatch(value, path);
        }
        return static_cast<I>(v);
    }
    if (value.is_number_float()) {
        double d = value.get<double>();
        if (std::trunc(d) == d && d >= static_cast<double>(std::numeric_limits<I>::min()) &&
            d <= static_cast<double>(std::numeric_limits<I>::max())) {
            return static_cast<I>(d);
        }
    }
    mismatch(value, path);
}
}  // namespace

DecodingError::DecodingError(Kind kind, std::string path)
    : Error("NSCocoaErrorDomain", codeOf(kind), describe(kind)), kind_(kind), path_(std::move(path)) {}

Json parse(std::string_view text) {
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception&) {
        throw DecodingError(DecodingError::Kind::dataCorrupted, "");
    }
}

template <>
std::string as<std::string>(const Json& value, const std::string& path) {
    if (!value.is_string()) mismatch(value, path);
    return value.get<std::string>();
}

template <>
bool as<bool>(const Json& value, const std::string& path) {
    if (!value.is_boolean()) mismatch(value, path);
    return value.get<bool>();
}

template <>
int as<int>(const Json& value, const std::string& path) {
    return integer<int>(value, path);
}

template <>
int64_t as<int64_t>(const Json& value, const std::string& path) {
    return integer<int64_t>(value, path);
}

template <>
uint64_t as<uint64_t>(const Json& value, const std::string& path) {
    return integer<uint64_t>(value, path);
}

template <>
double as<double>(const Json& value, const std::string& path) {
    if (!value.is_number()) mismatch(value, path);
    return value.get<double>();
}

template <>
Json as<Json>(const Json& value, const std::string&) {
    return value;
}

}  // namespace platform::json
