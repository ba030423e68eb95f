#include "quillo/chat_store/database.hpp"

#include <sqlite3.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <tuple>

namespace quillo::db {

namespace {

std::string describe(int resultCode, const std::string& message, std::string_view sql) {
    std::string text = "SQLite error " + std::to_string(resultCode);
    if (!message.empty()) text += ": " + message;
    if (!sql.empty()) text += " - while executing `" + std::string(sql) + "`";
    return text;
}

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

// Reads a fixed number of digits; false when any is not a digit.
bool digits(std::string_view text, size_t at, size_t count, int& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

DatabaseError::DatabaseError(int resultCode, const std::string& message, std::string_view sql)
    : platform::Error(kDomain, resultCode, describe(resultCode, message, sql)),
      reason_(message.empty() ? sqlite3_errstr(resultCode) : message) {}

bool DatabaseError::isDamage() const {
    const int primary = resultCode() & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

std::string formatDatabaseDate(platform::Date date) {
    using namespace std::chrono;
    const int64_t milliseconds = floor<std::chrono::milliseconds>(date.time_since_epoch()).count();
    int64_t secondsPart = milliseconds / 1000;
    int64_t millisecondPart = milliseconds % 1000;
    if (millisecondPart < 0) {
        millisecondPart += 1000;
        secondsPart -= 1;
    }
    const std::time_t time = static_cast<std::time_t>(secondsPart);
    std::tm parts{};
    gmtime_r(&time, &parts);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(millisecondPart));
    return text;
}

std::optional<platform::Date> parseDatabaseDate(std::string_view text) {
    // yyyy-MM-dd HH:mm:ss[.fraction], with " " or "T" between date and time.
    std::tm parts{};
    int year, month, day, hour, minute, second;
    if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, month) ||
        text[7] != '-' || !digits(text, 8, 2, day) || (text[10] != ' ' && text[10] != 'T') ||
        !digits(text, 11, 2, hour) || text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' ||
        !digits(text, 17, 2, second)) {
        return std::nullopt;
    }
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
        return std::nullopt;
    }
    int64_t nanoseconds = 0;
    size_t at = 19;
    if (at < text.size() && text[at] == '.') {
        ++at;
        int64_t scale = 100'000'000;
        size_t start = at;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
            nanoseconds += (text[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == start) return std::nullopt;
    }
    if (at != text.size()) return std::nullopt;
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    const std::time_t seconds = timegm(&parts);
    return platform::Date(std::chrono::seconds(seconds) + platform::Duration(nanoseconds));
}

DatabaseValue::DatabaseValue(platform::Date value) : storage_(formatDatabaseDate(value)) {}

DatabaseValue& PersistenceContainer::operator[](std::string column) {
    for (auto& [name, value] : columns_) {
        if (name == column) return value;
    }
    columns_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::move(column)), std::forward_as_tuple());
    return columns_.back().second;
}

// Rows

int Row::indexOf(std::string_view column) const {
    for (size_t i = 0; i < columnNames_.size(); ++i) {
        const auto& name = columnNames_[i];
        if (name.size() == column.size() && strncasecmp(name.data(), column.data(), name.size()) == 0) {
            return static_cast<int>(i);
        }
    }
    throw DatabaseError(SQLITE_MISUSE, "no such column in row: " + std::string(column));
}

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

// Statements

namespace detail {

CachedStatement::~CachedStatement() { sqlite3_finalize(handle); }

}  // namespace detail

Database::Database(const std::string& path, Options options) {
    int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    flags |= options.mode == Mode::readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    const int rc = sqlite3_open_v2(path.c_str(), &handle_, flags, nullptr);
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
    if (statement->handle) {
        const int count = sqlite3_column_count(statement->handle);
        statement->columnNames.reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) statement->columnNames.emplace_back(sqlite3_column_name(statement->handle, i));
    }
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
