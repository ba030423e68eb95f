#include "quillo/chat_store/database_error.hpp"

#include <sqlite3.h>

namespace quillo::db {

namespace {

std::string describe(int resultCode, const std::string& message, std::string_view sql) {
    std::string text = "SQLite error " + std::to_string(resultCode);
    if (!message.empty()) text += ": " + message;
    if (!sql.empty()) text += " - while executing `" + std::string(sql) + "`";
    return text;
}

}  // namespace

DatabaseError::DatabaseError(int resultCode, const std::string& message, std::string_view sql)
    : platform::Error(kDomain, resultCode, describe(resultCode, message, sql)),
      reason_(message.empty() ? sqlite3_errstr(resultCode) : message) {}

bool DatabaseError::isDamage() const {
    const int primary = resultCode() & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

}  // namespace quillo::db
