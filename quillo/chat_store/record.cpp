#include "quillo/chat_store/record.hpp"

#include <sqlite3.h>
#include <strings.h>

#include <tuple>

namespace quillo::db {

DatabaseValue& PersistenceContainer::operator[](std::string column) {
    for (auto& [name, value] : columns_) {
        if (name == column) return value;
    }
    columns_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::move(column)), std::forward_as_tuple());
    return columns_.back().second;
}

// Rows

namespace {

int findColumn(const std::vector<std::string>& columnNames, std::string_view column) {
    for (size_t i = 0; i < columnNames.size(); ++i) {
        const auto& name = columnNames[i];
        if (name.size() == column.size() && strncasecmp(name.data(), column.data(), name.size()) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace

int Row::indexOf(std::string_view column) const {
    const int index = findColumn(columnNames_, column);
    if (index < 0) throw DatabaseError(SQLITE_MISUSE, "no such column in row: " + std::string(column));
    return index;
}

bool Row::hasColumn(std::string_view column) const { return findColumn(columnNames_, column) >= 0; }

bool Row::isNull(int index) const { return sqlite3_column_type(statement_, index) == SQLITE_NULL; }

void Row::mismatch(int index, std::string_view column, const char* type) const {
    static const char* const storageNames[] = {"", "INTEGER", "REAL", "TEXT", "BLOB", "NULL"};
    const int storage = sqlite3_column_type(statement_, index);
    throw DatabaseError(SQLITE_MISMATCH, "could not read " + std::string(type) + " from " +
                                             storageNames[storage] + " in column " + std::string(column));
}

void Row::read(int index, std::string_view column, int64_t& value) const {
    if (sqlite3_column_type(statement_, index) != SQLITE_INTEGER) mismatch(index, column, "an integer");
    value = sqlite3_column_int64(statement_, index);
}

void Row::read(int index, std::string_view column, double& value) const {
    const int type = sqlite3_column_type(statement_, index);
    if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) mismatch(index, column, "a number");
    value = sqlite3_column_double(statement_, index);
}

void Row::read(int index, std::string_view column, bool& value) const {
    if (sqlite3_column_type(statement_, index) != SQLITE_INTEGER) mismatch(index, column, "a Boolean");
    value = sqlite3_column_int64(statement_, index) != 0;
}

void Row::read(int index, std::string_view column, std::string& value) const {
    const int type = sqlite3_column_type(statement_, index);
    if (type != SQLITE_TEXT && type != SQLITE_BLOB) mismatch(index, column, "a text");
    const auto* bytes = static_cast<const char*>(type == SQLITE_TEXT
                                                     ? static_cast<const void*>(sqlite3_column_text(statement_, index))
                                                     : sqlite3_column_blob(statement_, index));
    const int size = sqlite3_column_bytes(statement_, index);
    value.assign(bytes ? bytes : "", static_cast<size_t>(size));
}

void Row::read(int index, std::string_view column, Blob& value) const {
    const int type = sqlite3_column_type(statement_, index);
    if (type != SQLITE_TEXT && type != SQLITE_BLOB) mismatch(index, column, "a blob");
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_, index));
    const int size = sqlite3_column_bytes(statement_, index);
    value.bytes.assign(bytes ? bytes : "", static_cast<size_t>(size));
}

void Row::read(int index, std::string_view column, platform::Uuid& value) const {
    const int type = sqlite3_column_type(statement_, index);
    const int size = sqlite3_column_bytes(statement_, index);
    std::optional<platform::Uuid> uuid;
    if (type == SQLITE_BLOB) {
        uuid = platform::Uuid::fromBytes(
            std::string_view(static_cast<const char*>(sqlite3_column_blob(statement_, index)), size));
    } else if (type == SQLITE_TEXT) {
        uuid = platform::Uuid::parse(
            std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(statement_, index)), size));
    }
    if (!uuid) mismatch(index, column, "a UUID");
    value = *uuid;
}

void Row::read(int index, std::string_view column, platform::Date& value) const {
    std::optional<platform::Date> date;
    if (sqlite3_column_type(statement_, index) == SQLITE_TEXT) {
        date = parseDatabaseDate(std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(statement_, index)),
                                                  sqlite3_column_bytes(statement_, index)));
    }
    if (!date) mismatch(index, column, "a date");
    value = *date;
}

void Row::read(int index, std::string_view column, DatabaseValue& value) const {
    switch (sqlite3_column_type(statement_, index)) {
        case SQLITE_INTEGER:
            value = DatabaseValue(static_cast<long long>(sqlite3_column_int64(statement_, index)));
            return;
        case SQLITE_FLOAT:
            value = DatabaseValue(sqlite3_column_double(statement_, index));
            return;
        case SQLITE_TEXT: {
            std::string text;
            read(index, column, text);
            value = DatabaseValue(std::move(text));
            return;
        }
        case SQLITE_BLOB: {
            Blob blob;
            read(index, column, blob);
            value = DatabaseValue(std::move(blob));
            return;
        }
        default:
            value = DatabaseValue();
    }
}

}  // namespace quillo::db
