#pragma once
// The values bound to statements and read from rows.
//
// Stored encodings: a UUID is a 16-byte blob (a UUID string is accepted on
// read); a date is UTC text "yyyy-MM-dd HH:mm:ss.SSS", which sorts
// chronologically; a Boolean is 0 or 1; a missing optional is NULL.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/core/clock.hpp"
#include "platform/core/shared_text.hpp"
#include "platform/core/uuid.hpp"

namespace quillo::db {

// Bytes stored as a blob (text is stored as text).
struct Blob {
    std::string bytes;
    bool operator==(const Blob&) const = default;
};

// The date text of the stored encoding, and its reading (which also takes
// whole seconds, and a "T" between date and time).
std::string formatDatabaseDate(platform::Date date);
std::optional<platform::Date> parseDatabaseDate(std::string_view text);

// A value bound to a statement or read from a row.
class DatabaseValue {
public:
    // A UUID is kept as itself and bound as its 16 bytes; a shared text is
    // bound as text, without a copy of its own.
    using Storage =
        std::variant<std::monostate, int64_t, double, std::string, Blob, platform::Uuid, platform::SharedText>;

    DatabaseValue() = default;
    DatabaseValue(std::nullptr_t) {}
    DatabaseValue(bool value) : storage_(int64_t{value}) {}
    DatabaseValue(int value) : storage_(int64_t{value}) {}
    DatabaseValue(long value) : storage_(int64_t{value}) {}
    DatabaseValue(long long value) : storage_(int64_t{value}) {}
    DatabaseValue(double value) : storage_(value) {}
    DatabaseValue(std::string value) : storage_(std::move(value)) {}
    DatabaseValue(std::string_view value) : storage_(std::string(value)) {}
    DatabaseValue(const char* value) : storage_(std::string(value)) {}
    DatabaseValue(Blob value) : storage_(std::move(value)) {}
    DatabaseValue(const platform::Uuid& value) : storage_(value) {}
    DatabaseValue(platform::SharedText value) : storage_(std::move(value)) {}
    DatabaseValue(platform::Date value);
    template <class T>
    DatabaseValue(const std::optional<T>& value) {
        if (value) *this = DatabaseValue(*value);
    }

    const Storage& storage() const { return storage_; }
    bool operator==(const DatabaseValue&) const = default;

private:
    Storage storage_;
};

using StatementArguments = std::vector<DatabaseValue>;

}  // namespace quillo::db
