#pragma once
// The error of a failed SQLite statement or connection.
#include <string>
#include <string_view>

#include "platform/core/error.hpp"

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

}  // namespace quillo::db
