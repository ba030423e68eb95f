#include "quillo/chat_store/app_database.hpp"

#include <sqlite3.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/core/bundle.hpp"
#include "platform/core/logger.hpp"
#include "quillo/shell/dependency_injector.hpp"

namespace quillo {

namespace {

// The folder's name when the program declares no bundle identifier.
constexpr const char* kDefaultApplicationFolder = "com.tollwick.vrex";

struct SharedDatabase {
    std::mutex mutex;
    AppDatabase* current = nullptr;
    // Every instance ever opened; users may hold any of them until the end.
    std::vector<std::unique_ptr<AppDatabase>> opened;
};

SharedDatabase& sharedDatabase() {
    static SharedDatabase* instance = new SharedDatabase();
    return *instance;
}

std::filesystem::path dataHome() {
    // Relative values are ignored, as the XDG base directory rules say.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') return data;
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') throw db::DatabaseError(SQLITE_CANTOPEN, "neither XDG_DATA_HOME nor HOME names a folder");
    return std::filesystem::path(home) / ".local" / "share";
}

void createV1(db::Database& db) {
    db.execute(
        "CREATE TABLE \"thread\" ("
        "\"id\" TEXT PRIMARY KEY NOT NULL, "
        "\"createdOn\" DATETIME NOT NULL)");
    db.execute(
        "CREATE TABLE \"message\" ("
        "\"id\" TEXT PRIMARY KEY NOT NULL, "
        "\"createdOn\" DATETIME NOT NULL, "
        "\"threadId\" TEXT NOT NULL REFERENCES \"thread\"(\"id\") ON DELETE CASCADE, "
        "\"text\" TEXT NOT NULL, "
        "\"isFromUser\" BOOLEAN NOT NULL)");
    db.execute("CREATE INDEX \"index_message_on_threadId\" ON \"message\"(\"threadId\")");
}

void makeTextNullableAndCreateImageTable(db::Database& db) {
    // Same columns in the same order (the copy below relies on it), text
    // now nullable.
    db.execute(
        "CREATE TABLE \"new_message\" ("
        "\"id\" TEXT PRIMARY KEY NOT NULL, "
        "\"createdOn\" DATETIME NOT NULL, "
        "\"threadId\" TEXT NOT NULL REFERENCES \"thread\"(\"id\") ON DELETE CASCADE, "
        "\"text\" TEXT, "
        "\"isFromUser\" BOOLEAN NOT NULL)");
    db.execute("CREATE INDEX \"index_new_message_on_threadId\" ON \"new_message\"(\"threadId\")");
    db.execute("INSERT INTO new_message SELECT * FROM message");
    db.execute("DROP TABLE message");
    db.execute("ALTER TABLE new_message RENAME TO message");
    db.execute(
        "CREATE TABLE \"image\" ("
        "\"id\" TEXT PRIMARY KEY NOT NULL, "
        "\"createdOn\" DATETIME NOT NULL, "
        "\"messageId\" TEXT REFERENCES \"message\"(\"id\") ON DELETE CASCADE, "
        "\"blob\" BLOB NOT NULL)");
    db.execute("CREATE INDEX \"index_image_on_messageId\" ON \"image\"(\"messageId\")");
}

void addThreadTitle(db::Database& db) {
    db.execute("ALTER TABLE \"thread\" ADD COLUMN \"title\" TEXT NOT NULL DEFAULT ''");
}

void createAutocompleteAuthorization(db::Database& db) {
    db.execute(
        "CREATE TABLE \"autocomplete_authorization\" ("
        "\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, "
        "\"createdOn\" DATETIME NOT NULL, "
        "\"path\" TEXT NOT NULL UNIQUE ON CONFLICT REPLACE, "
        "\"enabled\" BOOLEAN NOT NULL)");
}

}  // namespace

ThreadRecord ThreadRecord::decode(const db::Row& row) {
    return {row.get<platform::Uuid>("id"), row.get<platform::Date>("createdOn"), row.get<std::string>("title")};
}

void ThreadRecord::encode(db::PersistenceContainer& container) const {
    container["id"] = id;
    container["createdOn"] = createdOn;
    container["title"] = title;
}

MessageRecord MessageRecord::decode(const db::Row& row) {
    return {row.get<platform::Uuid>("id"), row.get<platform::Uuid>("threadId"), row.get<platform::Date>("createdOn"),
            row.get<std::optional<std::string>>("text"), row.get<bool>("isFromUser")};
}

void MessageRecord::encode(db::PersistenceContainer& container) const {
    container["id"] = id;
    container["threadId"] = threadId;
    container["createdOn"] = createdOn;
    container["text"] = text;
    container["isFromUser"] = isFromUser;
}

ImageRecord ImageRecord::decode(const db::Row& row) {
    return {row.get<platform::Uuid>("id"), row.get<std::optional<platform::Uuid>>("messageId"),
            row.get<platform::Date>("createdOn"), row.get<db::Blob>("blob").bytes};
}

void ImageRecord::encode(db::PersistenceContainer& container) const {
    container["id"] = id;
    container["messageId"] = messageId;
    container["createdOn"] = createdOn;
    container["blob"] = db::Blob{blob};
}

AutocompleteAuthorization AutocompleteAuthorization::decode(const db::Row& row) {
    return {row.get<std::optional<int64_t>>("id"), row.get<platform::Date>("createdOn"), row.get<std::string>("path"),
            row.get<bool>("enabled")};
}

void AutocompleteAuthorization::encode(db::PersistenceContainer& container) const {
    container["id"] = id;
    container["createdOn"] = createdOn;
    container["path"] = path;
    container["enabled"] = enabled;
}

db::DatabaseMigrator AppDatabase::migrator() {
    db::DatabaseMigrator migrator;
    migrator.registerMigration("v1", createV1);
    migrator.registerMigration("makeTextNullableAndCreateImageTable", makeTextNullableAndCreateImageTable);
    migrator.registerMigration("addThreadTitle", addThreadTitle);
    migrator.registerMigration("autocompleteAuthorization_v1", createAutocompleteAuthorization);
    return migrator;
}

AppDatabase::AppDatabase(const std::filesystem::path& file) : dbWriter_(file) { migrator().migrate(dbWriter_); }

std::filesystem::path AppDatabase::defaultFile() {
    const auto folder = dataHome() / platform::MainBundle::identifier().value_or(kDefaultApplicationFolder);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) throw db::DatabaseError(SQLITE_CANTOPEN, "cannot create " + folder.string() + ": " + error.message());
    return folder / "db.sqlite";
}

AppDatabase& AppDatabase::shared() {
    auto& shared = sharedDatabase();
    std::lock_guard lock(shared.mutex);
    if (shared.current) return *shared.current;
    std::filesystem::path file;
    try {
        file = defaultFile();
        platform::Logger("", "").info("Database stored at %{public}s", file.string());
        shared.opened.push_back(std::make_unique<AppDatabase>(file));
    } catch (const std::exception& error) {
        fatalError("AppDatabase error: " + (file.empty() ? std::string() : file.string() + ": ") + error.what());
    }
    shared.current = shared.opened.back().get();
    return *shared.current;
}

void AppDatabase::reopenShared() {
    auto& shared = sharedDatabase();
    std::lock_guard lock(shared.mutex);
    shared.current = nullptr;
}

}  // namespace quillo
