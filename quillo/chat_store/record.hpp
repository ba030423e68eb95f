#pragma once
// The rows a statement reads and the records written from them: a record is
// read from a row and written into its table, by column name.
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "quillo/chat_store/database_error.hpp"
#include "quillo/chat_store/database_value.hpp"

struct sqlite3_stmt;

namespace quillo::db {

// One row of a running statement. Columns are found by name, regardless
// of case; a row is valid only while its statement is on that row.
class Row {
public:
    Row(sqlite3_stmt* statement, const std::vector<std::string>& columnNames)
        : statement_(statement), columnNames_(columnNames) {}

    template <class T>
    T get(std::string_view column) const {
        return decode<T>(indexOf(column), column);
    }
    // Whether the statement has the column (a file of an earlier schema
    // that could not be brought forward lacks newer ones).
    bool hasColumn(std::string_view column) const;
    // The first column (fetching single values).
    template <class T>
    T first() const {
        return decode<T>(0, columnNames_.empty() ? std::string_view() : columnNames_[0]);
    }

private:
    template <class T>
    struct IsOptional : std::false_type {};
    template <class T>
    struct IsOptional<std::optional<T>> : std::true_type {};

    template <class T>
    T decode(int index, std::string_view column) const {
        if constexpr (IsOptional<T>::value) {
            if (isNull(index)) return std::nullopt;
            return decode<typename T::value_type>(index, column);
        } else {
            T value;
            read(index, column, value);
            return value;
        }
    }

    int indexOf(std::string_view column) const;
    bool isNull(int index) const;
    void read(int index, std::string_view column, int64_t& value) const;
    void read(int index, std::string_view column, double& value) const;
    void read(int index, std::string_view column, bool& value) const;
    void read(int index, std::string_view column, std::string& value) const;
    void read(int index, std::string_view column, Blob& value) const;
    void read(int index, std::string_view column, platform::Uuid& value) const;
    void read(int index, std::string_view column, platform::Date& value) const;
    void read(int index, std::string_view column, DatabaseValue& value) const;
    [[noreturn]] void mismatch(int index, std::string_view column, const char* type) const;

    sqlite3_stmt* statement_;
    const std::vector<std::string>& columnNames_;
};

// The columns a record writes, in order.
class PersistenceContainer {
public:
    DatabaseValue& operator[](std::string column);
    const std::vector<std::pair<std::string, DatabaseValue>>& columns() const { return columns_; }
    std::vector<std::pair<std::string, DatabaseValue>> takeColumns() { return std::move(columns_); }

private:
    std::vector<std::pair<std::string, DatabaseValue>> columns_;
};

// A record is built from a row by column name, and written by column name
// into the table it declares.
template <class R>
concept FetchableRecord = requires(const Row& row) {
    { R::decode(row) } -> std::same_as<R>;
};
template <class R>
concept PersistableRecord = requires(const R& record, PersistenceContainer& container) {
    { R::databaseTableName } -> std::convertible_to<std::string_view>;
    record.encode(container);
};

}  // namespace quillo::db
