#pragma once
// One SQLite connection and the values, rows and records that pass through
// it. SQL text is always fixed by the program; every value from outside is
// bound as a positional argument.
//
// Stored encodings: a UUID is a 16-byte blob (a UUID string is accepted on
// read); a date is UTC text "yyyy-MM-dd HH:mm:ss.SSS", which sorts
// chronologically; a Boolean is 0 or 1; a missing optional is NULL.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "platform/core/clock.hpp"
#include "platform/core/error.hpp"
#include "platform/core/uuid.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace quillo::db {

// A failed statement or connection. The code is SQLite's extended result
// code; the description names the statement that failed.
class DatabaseError : public platform::Error {
public:
    static constexpr const char* kDomain = "SQLite.DatabaseError";
    DatabaseError(int resultCode, const std::string& message, std::string_view sql = {});
    int resultCode() const { return static_cast<int>(code()); }
    // SQLite's own words ("database or disk is full"), without the code or
    // the statement: what a user may be shown.
    const std::string& reason() const { return reason_; }
    // The file is damaged or is no database at all.
    bool isDamage() const;

private:
    std::string reason_;
};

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
    // A UUID is kept as itself and bound as its 16 bytes.
    using Storage = std::variant<std::monostate, int64_t, double, std::string, Blob, platform::Uuid>;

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

namespace detail {
// A prepared statement kept for reuse, with its column names.
struct CachedStatement {
    sqlite3_stmt* handle = nullptr;
    std::vector<std::string> columnNames;
    bool inUse = false;
    CachedStatement() = default;
    ~CachedStatement();
    CachedStatement(const CachedStatement&) = delete;
    CachedStatement& operator=(const CachedStatement&) = delete;
};

struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
}  // namespace detail

class Database {
public:
    enum class Mode { readWrite, readOnly };
    struct Options {
        Mode mode = Mode::readWrite;
        bool foreignKeys = true;
        platform::Duration busyTimeout = platform::seconds(5);
    };

    // Opens (creating in read-write mode) the file; throws DatabaseError,
    // also when a read-write open could only get the file read-only.
    Database(const std::string& path, Options options);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Runs one or more statements; the arguments are consumed in order by
    // their placeholders and must match their number exactly.
    void execute(std::string_view sql, const StatementArguments& arguments = {});

    // Calls the visitor for each row of one statement until it returns false.
    template <class Visitor>
    void forEachRow(std::string_view sql, const StatementArguments& arguments, Visitor&& visit) {
        Cursor cursor(*this, sql, arguments);
        while (cursor.step()) {
            if (!visit(cursor.row())) break;
        }
    }

    template <FetchableRecord R>
    std::vector<R> fetchAll(std::string_view sql, const StatementArguments& arguments = {}) {
        std::vector<R> records;
        forEachRow(sql, arguments, [&](const Row& row) {
            records.push_back(R::decode(row));
            return true;
        });
        return records;
    }

    template <FetchableRecord R>
    std::optional<R> fetchOne(std::string_view sql, const StatementArguments& arguments = {}) {
        std::optional<R> record;
        forEachRow(sql, arguments, [&](const Row& row) {
            record.emplace(R::decode(row));
            return false;
        });
        return record;
    }

    // The first column of the first row; none when there is no row or the
    // value is NULL.
    template <class T>
    std::optional<T> fetchValue(std::string_view sql, const StatementArguments& arguments = {}) {
        std::optional<T> value;
        forEachRow(sql, arguments, [&](const Row& row) {
            value = row.first<std::optional<T>>();
            return false;
        });
        return value;
    }

    template <PersistableRecord R>
    void insert(const R& record) {
        PersistenceContainer container;
        record.encode(container);
        insert(R::databaseTableName, std::move(container));
    }

    bool isInsideTransaction() const;
    // Rolls back the open transaction, if SQLite has not already ended it.
    // Its own failure is dropped: the error that led here is the one that
    // matters.
    void rollbackTransaction() noexcept;

private:
    static constexpr size_t kStatementCacheLimit = 64;

    // A cached statement in use; reset when the cursor ends.
    class Cursor {
    public:
        Cursor(Database& database, std::string_view sql, const StatementArguments& arguments);
        ~Cursor();
        Cursor(const Cursor&) = delete;
        Cursor& operator=(const Cursor&) = delete;
        bool step();
        Row row() const { return Row(statement_->handle, statement_->columnNames); }

    private:
        Database& database_;
        std::string_view sql_;
        detail::CachedStatement* statement_ = nullptr;
        // Prepared for this cursor alone when the cached statement is busy
        // in an enclosing cursor.
        std::unique_ptr<detail::CachedStatement> own_;
    };

    std::unique_ptr<detail::CachedStatement> prepare(std::string_view sql, bool persistent,
                                                     std::string_view* tail) const;
    // Binds the statement's placeholders from arguments[next...]; returns
    // the index after the last one used.
    size_t bind(detail::CachedStatement& statement, const StatementArguments& arguments, size_t next,
                std::string_view sql) const;
    void evictIdleStatements();
    void insert(std::string_view table, PersistenceContainer container);
    [[noreturn]] void fail(int resultCode, std::string_view sql) const;

    sqlite3* handle_ = nullptr;
    std::unordered_map<std::string, std::unique_ptr<detail::CachedStatement>, detail::TextHash, std::equal_to<>>
        statements_;
};

}  // namespace quillo::db
