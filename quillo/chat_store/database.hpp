#pragma once
// One SQLite connection, which prepares, keeps and runs statements. SQL
// text is always fixed by the program; every value from outside is bound as
// a positional argument.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/core/clock.hpp"
#include "quillo/chat_store/database_error.hpp"
#include "quillo/chat_store/database_value.hpp"
#include "quillo/chat_store/record.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace quillo::db {

namespace detail {
// A prepared statement kept for reuse, with its column names as of its
// last compilation (SQLite compiles it again after a change of the schema,
// and "SELECT *" then has the columns added since).
struct CachedStatement {
    sqlite3_stmt* handle = nullptr;
    std::vector<std::string> columnNames;
    int compilations = 0;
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
        // Read-only: the file is taken as one that nothing changes, so no
        // companion file is needed (a file system that cannot hold one).
        bool immutable = false;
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

    // Frees the pages of the file the connection keeps in its cache; they
    // are read from the file again when next needed.
    void releaseMemory();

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
        bool stepped_ = false;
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
