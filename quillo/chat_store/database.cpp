#include "quillo/chat_store/database.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <utility>

namespace quillo::db {

namespace {

bool isBlank(std::string_view sql) {
    return std::all_of(sql.begin(), sql.end(), [](unsigned char c) { return std::isspace(c) || c == ';'; });
}

std::string quotedIdentifier(std::string_view identifier) {
    std::string text = "\"";
    for (char c : identifier) {
        text += c;
        if (c == '"') text += '"';
    }
    return text + "\"";
}

// The file as a URI with the immutable flag; the characters a URI path
// gives a meaning are escaped.
std::string immutableURI(const std::string& path) {
    std::string uri = "file:";
    for (unsigned char c : path) {
        if (c == '%' || c == '?' || c == '#' || c < 0x20 || c >= 0x7f) {
            static const char* const hex = "0123456789ABCDEF";
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 0xf];
        } else {
            uri += static_cast<char>(c);
        }
    }
    return uri + "?immutable=1";
}

void readColumnNames(detail::CachedStatement& statement) {
    statement.compilations = sqlite3_stmt_status(statement.handle, SQLITE_STMTSTATUS_REPREPARE, 0);
    const int count = sqlite3_column_count(statement.handle);
    statement.columnNames.clear();
    statement.columnNames.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) statement.columnNames.emplace_back(sqlite3_column_name(statement.handle, i));
}

}  // namespace

namespace detail {

CachedStatement::~CachedStatement() { sqlite3_finalize(handle); }

}  // namespace detail

Database::Database(const std::string& path, Options options) {
    int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    flags |= options.mode == Mode::readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    std::string name = path;
    if (options.immutable && options.mode == Mode::readOnly) {
        flags |= SQLITE_OPEN_URI;
        name = immutableURI(path);
    }
    const int rc = sqlite3_open_v2(name.c_str(), &handle_, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = handle_ ? sqlite3_errmsg(handle_) : sqlite3_errstr(rc);
        sqlite3_close_v2(handle_);
        handle_ = nullptr;
        throw DatabaseError(rc, message + " (" + path + ")");
    }
    try {
        sqlite3_busy_timeout(handle_,
                             static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(options.busyTimeout).count()));
        // SQLite quietly falls back to reading when the file or its file
        // system refuses writes; every later write would then fail.
        if (options.mode == Mode::readWrite && sqlite3_db_readonly(handle_, "main") == 1) {
            throw DatabaseError(SQLITE_READONLY, "the database file cannot be written (" + path + ")");
        }
        execute(options.foreignKeys ? "PRAGMA foreign_keys = ON" : "PRAGMA foreign_keys = OFF");
    } catch (...) {
        statements_.clear();
        sqlite3_close_v2(handle_);
        throw;
    }
}

Database::~Database() {
    statements_.clear();
    sqlite3_close_v2(handle_);
}

void Database::releaseMemory() { sqlite3_db_release_memory(handle_); }

void Database::fail(int resultCode, std::string_view sql) const {
    throw DatabaseError(resultCode, sqlite3_errmsg(handle_), sql);
}

std::unique_ptr<detail::CachedStatement> Database::prepare(std::string_view sql, bool persistent,
                                                           std::string_view* tail) const {
    auto statement = std::make_unique<detail::CachedStatement>();
    const char* end = nullptr;
    const int rc = sqlite3_prepare_v3(handle_, sql.data(), static_cast<int>(sql.size()),
                                      persistent ? SQLITE_PREPARE_PERSISTENT : 0, &statement->handle, &end);
    if (rc != SQLITE_OK) fail(rc, sql);
    if (tail) *tail = end ? sql.substr(static_cast<size_t>(end - sql.data())) : std::string_view();
    if (statement->handle) readColumnNames(*statement);
    return statement;
}

size_t Database::bind(detail::CachedStatement& statement, const StatementArguments& arguments, size_t next,
                      std::string_view sql) const {
    const int count = sqlite3_bind_parameter_count(statement.handle);
    if (next + static_cast<size_t>(count) > arguments.size()) {
        throw DatabaseError(SQLITE_MISUSE, "wrong number of statement arguments: " + std::to_string(arguments.size()),
                            sql);
    }
    for (int i = 1; i <= count; ++i) {
        const auto& value = arguments[next++].storage();
        int rc = SQLITE_OK;
        if (std::holds_alternative<std::monostate>(value)) {
            rc = sqlite3_bind_null(statement.handle, i);
        } else if (auto* integer = std::get_if<int64_t>(&value)) {
            rc = sqlite3_bind_int64(statement.handle, i, *integer);
        } else if (auto* real = std::get_if<double>(&value)) {
            rc = sqlite3_bind_double(statement.handle, i, *real);
        } else if (auto* text = std::get_if<std::string>(&value)) {
            rc = sqlite3_bind_text64(statement.handle, i, text->data(), text->size(), SQLITE_STATIC, SQLITE_UTF8);
        } else if (auto* shared = std::get_if<platform::SharedText>(&value)) {
            rc = sqlite3_bind_text64(statement.handle, i, shared->data(), shared->size(), SQLITE_STATIC, SQLITE_UTF8);
        } else if (auto* blob = std::get_if<Blob>(&value)) {
            rc = sqlite3_bind_blob64(statement.handle, i, blob->bytes.data(), blob->bytes.size(), SQLITE_STATIC);
        } else if (auto* uuid = std::get_if<platform::Uuid>(&value)) {
            rc = sqlite3_bind_blob64(statement.handle, i, uuid->bytes().data(), uuid->bytes().size(), SQLITE_STATIC);
        }
        if (rc != SQLITE_OK) fail(rc, sql);
    }
    return next;
}

Database::Cursor::Cursor(Database& database, std::string_view sql, const StatementArguments& arguments)
    : database_(database), sql_(sql) {
    auto found = database.statements_.find(sql);
    if (found == database.statements_.end()) {
        std::string_view tail;
        auto prepared = database.prepare(sql, true, &tail);
        if (!prepared->handle || !isBlank(tail)) {
            throw DatabaseError(SQLITE_MISUSE, "expected exactly one statement", sql);
        }
        if (database.statements_.size() >= kStatementCacheLimit) database.evictIdleStatements();
        found = database.statements_.emplace(std::string(sql), std::move(prepared)).first;
    }
    if (found->second->inUse) {
        own_ = database.prepare(sql, false, nullptr);
        statement_ = own_.get();
    } else {
        statement_ = found->second.get();
    }
    statement_->inUse = true;
    try {
        if (database.bind(*statement_, arguments, 0, sql) != arguments.size()) {
            throw DatabaseError(SQLITE_MISUSE,
                                "wrong number of statement arguments: " + std::to_string(arguments.size()), sql);
        }
    } catch (...) {
        sqlite3_clear_bindings(statement_->handle);
        statement_->inUse = false;
        throw;
    }
}

Database::Cursor::~Cursor() {
    sqlite3_reset(statement_->handle);
    sqlite3_clear_bindings(statement_->handle);
    statement_->inUse = false;
}

bool Database::Cursor::step() {
    const int rc = sqlite3_step(statement_->handle);
    // A compilation again happens in the first step, before any row.
    if (!std::exchange(stepped_, true) &&
        sqlite3_stmt_status(statement_->handle, SQLITE_STMTSTATUS_REPREPARE, 0) != statement_->compilations) {
        readColumnNames(*statement_);
    }
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    database_.fail(rc, sql_);
}

void Database::evictIdleStatements() {
    std::erase_if(statements_, [](const auto& entry) { return !entry.second->inUse; });
}

void Database::execute(std::string_view sql, const StatementArguments& arguments) {
    if (statements_.contains(sql)) {
        Cursor cursor(*this, sql, arguments);
        while (cursor.step()) {
        }
        return;
    }
    // Several statements: each takes the next arguments in order.
    std::string_view rest = sql;
    size_t next = 0;
    bool first = true;
    while (!isBlank(rest)) {
        std::string_view tail;
        auto statement = prepare(rest, false, &tail);
        if (!statement->handle) break;  // only comments remain
        const std::string_view text = rest.substr(0, rest.size() - tail.size());
        if (first && isBlank(tail)) {
            // A single statement is kept for the next time.
            statement.reset();
            Cursor cursor(*this, sql, arguments);
            while (cursor.step()) {
            }
            return;
        }
        first = false;
        next = bind(*statement, arguments, next, text);
        int rc;
        while ((rc = sqlite3_step(statement->handle)) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) fail(rc, text);
        rest = tail;
    }
    if (next != arguments.size()) {
        throw DatabaseError(SQLITE_MISUSE, "wrong number of statement arguments: " + std::to_string(arguments.size()),
                            sql);
    }
}

void Database::insert(std::string_view table, PersistenceContainer container) {
    std::string sql = "INSERT INTO " + quotedIdentifier(table) + " (";
    std::string placeholders;
    StatementArguments arguments;
    auto columns = container.takeColumns();
    arguments.reserve(columns.size());
    for (auto& [column, value] : columns) {
        if (!arguments.empty()) {
            sql += ", ";
            placeholders += ", ";
        }
        sql += quotedIdentifier(column);
        placeholders += "?";
        arguments.push_back(std::move(value));
    }
    sql += ") VALUES (" + placeholders + ")";
    execute(sql, arguments);
}

bool Database::isInsideTransaction() const { return sqlite3_get_autocommit(handle_) == 0; }

void Database::rollbackTransaction() noexcept {
    if (!isInsideTransaction()) return;
    try {
        execute("ROLLBACK");
    } catch (...) {
    }
}

}  // namespace quillo::db
