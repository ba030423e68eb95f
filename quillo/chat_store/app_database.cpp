#include "quillo/chat_store/app_database.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <utility>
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
    std::optional<std::string> damageNotice;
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

db::PoolConfiguration configurationFor(std::atomic<bool>& damaged) {
    db::PoolConfiguration configuration;
    configuration.onDamage = [&damaged] { damaged = true; };
    return configuration;
}

// The user's alone: a new file is made 0600 before SQLite sees it, and
// SQLite gives its -wal and -shm files the mode of the database file.
// Files of an earlier version, made 0644, are tightened.
void restrictToOwner(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) ::close(fd);
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const auto path = file.string() + suffix;
        struct stat status {};
        if (::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & 077)) {
            ::chmod(path.c_str(), 0600);
        }
    }
}

std::string timestamp() {
    const std::time_t now = std::chrono::system_clock::to_time_t(platform::Clock::current().date());
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
    return text;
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

AppDatabase::AppDatabase(const std::filesystem::path& file) : dbWriter_(file, configurationFor(damaged_)) {
    migrator().migrate(dbWriter_);
}

std::filesystem::path AppDatabase::defaultFile() {
    const auto folder = dataHome() / platform::MainBundle::identifier().value_or(kDefaultApplicationFolder);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) throw db::DatabaseError(SQLITE_CANTOPEN, "cannot create " + folder.string() + ": " + error.message());
    struct stat status {};
    if (::stat(folder.c_str(), &status) == 0 && (status.st_mode & 077)) ::chmod(folder.c_str(), 0700);
    return folder / "db.sqlite";
}

std::filesystem::path AppDatabase::moveAside(const std::filesystem::path& file) {
    const std::string stem = file.string() + ".damaged-" + timestamp();
    std::string kept = stem;
    for (int n = 2; std::filesystem::exists(kept) || std::filesystem::exists(kept + "-wal"); ++n) {
        kept = stem + "-" + std::to_string(n);
    }
    // The companions go first: a log left beside a new file would be
    // replayed into it.
    for (const char* suffix : {"-wal", "-shm", ""}) {
        const auto from = file.string() + suffix;
        if (::rename(from.c_str(), (kept + suffix).c_str()) != 0 && errno != ENOENT) {
            throw db::DatabaseError(SQLITE_CANTOPEN, "cannot move " + from + " aside: " + std::strerror(errno));
        }
    }
    return kept;
}

std::optional<std::string> AppDatabase::takeDamageNotice() {
    auto& shared = sharedDatabase();
    std::lock_guard lock(shared.mutex);
    return std::exchange(shared.damageNotice, std::nullopt);
}

AppDatabase& AppDatabase::shared() {
    auto& shared = sharedDatabase();
    std::lock_guard lock(shared.mutex);
    if (shared.current && !shared.current->isDamaged()) return *shared.current;
    std::filesystem::path file;
    try {
        file = defaultFile();
        std::unique_ptr<AppDatabase> opened;
        if (!shared.current) {
            platform::Logger("", "").info("Database stored at %{public}s", file.string());
            restrictToOwner(file);
            try {
                opened = std::make_unique<AppDatabase>(file);
            } catch (const db::DatabaseError& error) {
                if (!error.isDamage()) throw;
            }
        }
        if (!opened) {
            // Users of the damaged pool keep it; it now works on the kept file.
            const auto kept = moveAside(file);
            platform::Logger("", "").error("The damaged database was moved to %{public}s", kept.string());
            shared.damageNotice = "The chat history could not be read. It was kept in " + kept.string() +
                                  " and a new history was started.";
            restrictToOwner(file);
            opened = std::make_unique<AppDatabase>(file);
        }
        shared.opened.push_back(std::move(opened));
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
