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
#include "platform/core/clock.hpp"
#include "platform/core/logger.hpp"
#include "platform/core/user_folders.hpp"

namespace quillo {

namespace {

// The folder's name when the program declares no bundle identifier.
constexpr const char* kDefaultApplicationFolder = "com.tollwick.vrex";

struct SharedDatabase {
    std::mutex mutex;
    AppDatabase* current = nullptr;
    // Every instance ever opened; users may hold any of them until the end.
    std::vector<std::unique_ptr<AppDatabase>> opened;
    // A lock of its own: the main thread takes the notice while another
    // thread may hold the one above, waiting out another program's lock.
    std::mutex noticeMutex;
    std::optional<std::string> openingNotice;

    void setNotice(std::string text) {
        std::lock_guard lock(noticeMutex);
        openingNotice = std::move(text);
    }
};

SharedDatabase& sharedDatabase() {
    static SharedDatabase* instance = new SharedDatabase();
    return *instance;
}

std::filesystem::path dataHome() {
    auto data = platform::dataHome();
    if (!data) throw db::DatabaseError(SQLITE_CANTOPEN, "no home folder to keep the history in");
    return *data;
}

db::PoolConfiguration configurationFor(std::atomic<bool>& damaged, std::optional<std::string> readOnlyReason,
                                       bool inMemory) {
    db::PoolConfiguration configuration;
    configuration.onDamage = [&damaged] { damaged = true; };
    configuration.readOnlyReason = std::move(readOnlyReason);
    configuration.inMemory = inMemory;
    return configuration;
}

bool isBusy(const db::DatabaseError& error) {
    const int primary = error.resultCode() & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

std::string reasonOf(const std::exception& error) {
    if (const auto* database = dynamic_cast<const db::DatabaseError*>(&error)) return database->reason();
    return error.what();
}

// How long a locked database is left alone before it is tried again.
constexpr platform::Duration kLockRetryInterval = platform::seconds(1);

// Opens the file, waiting out another program's lock for as long as it is
// held, a pause on the program's clock between tries: the callers are never
// the main thread.
std::unique_ptr<AppDatabase> openWaitingOutLocks(const std::filesystem::path& file,
                                                 const std::optional<std::string>& readOnly) {
    for (bool told = false;; told = true) {
        try {
            return std::make_unique<AppDatabase>(file, readOnly);
        } catch (const db::DatabaseError& error) {
            if (!isBusy(error)) throw;
            if (!told) platform::Logger("", "").info("The database is locked by another program; waiting");
        }
        platform::Clock::current().sleepFor(kLockRetryInterval, {});
    }
}

// Takes the group and other bits from a file or folder of the user's own;
// adds nothing, and leaves anyone else's alone.
void removeGroupAndOtherBits(const std::string& path, bool regularFileOnly) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || status.st_uid != ::geteuid()) return;
    if (regularFileOnly && !S_ISREG(status.st_mode)) return;
    if (status.st_mode & 077) ::chmod(path.c_str(), status.st_mode & 07700);
}

// The user's alone: a new file is made 0600 before SQLite sees it, and
// SQLite gives its -wal and -shm files the mode of the database file.
// Files of an earlier version, made 0644, are tightened.
void restrictToOwner(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) ::close(fd);
    for (const char* suffix : {"", "-wal", "-shm"}) removeGroupAndOtherBits(file.string() + suffix, true);
}

// Why an existing file must only be read: it is another user's, or its
// owner may not write it. Nothing for a file the user may write, or none.
std::optional<std::string> readOnlyReasonOf(const std::filesystem::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) return std::nullopt;
    if (status.st_uid != ::geteuid()) return file.string() + " belongs to another user";
    if (!(status.st_mode & S_IWUSR)) return file.string() + " is read-only";
    return std::nullopt;
}

constexpr const char* kInMemoryNotice = "This chat is kept in memory only: what you write is not kept when Quillo ends.";

std::string readOnlyNotice(const std::string& reason) {
    return "The chat history cannot be saved: " + reason + ". It is shown as it is; new messages are not kept.";
}

std::string keptAsideNotice(const std::filesystem::path& kept) {
    return "The chat history could not be read. It was kept in " + kept.string() + " and a new history was started.";
}

// A log without its database file cannot be replayed, and SQLite deletes
// it beside the new file: it is kept aside as a damaged file is.
void keepOrphanLogAside(SharedDatabase& shared, const std::filesystem::path& file) {
    std::error_code error;
    if (std::filesystem::exists(file, error) || !std::filesystem::exists(file.string() + "-wal", error)) return;
    const auto kept = AppDatabase::moveAside(file).string() + "-wal";
    platform::Logger("", "").error("A log without its database was moved to %{public}s", kept);
    shared.setNotice(keptAsideNotice(kept));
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

// NULL reads as complete, so the rows of earlier versions keep their meaning.
void addMessageStatus(db::Database& db) { db.execute("ALTER TABLE \"message\" ADD COLUMN \"status\" TEXT"); }

// A page of a thread's messages is read in date order from the index
// instead of sorting the whole thread.
void indexMessagesByThreadAndDate(db::Database& db) {
    db.execute(
        "CREATE INDEX \"index_message_on_threadId_createdOn\" ON \"message\"(\"threadId\", \"createdOn\")");
}

// A thread's unsent text lives in its row, so it goes when the thread does.
void addThreadDraft(db::Database& db) { db.execute("ALTER TABLE \"thread\" ADD COLUMN \"draft\" TEXT"); }

void createAutocompleteAuthorization(db::Database& db) {
    db.execute(
        "CREATE TABLE \"autocomplete_authorization\" ("
        "\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, "
        "\"createdOn\" DATETIME NOT NULL, "
        "\"path\" TEXT NOT NULL UNIQUE ON CONFLICT REPLACE, "
        "\"enabled\" BOOLEAN NOT NULL)");
}

}  // namespace

// A file only read may lack the columns of later migrations.
ThreadRecord ThreadRecord::decode(const db::Row& row) {
    return {row.get<platform::Uuid>("id"), row.get<platform::Date>("createdOn"),
            row.hasColumn("title") ? row.get<std::string>("title") : std::string(),
            row.hasColumn("draft") ? row.get<std::optional<std::string>>("draft") : std::nullopt};
}

void ThreadRecord::encode(db::PersistenceContainer& container) const {
    container["id"] = id;
    container["createdOn"] = createdOn;
    container["title"] = title;
    container["draft"] = draft;
}

MessageRecord MessageRecord::decode(const db::Row& row) {
    return {row.get<platform::Uuid>("id"), row.get<platform::Uuid>("threadId"), row.get<platform::Date>("createdOn"),
            row.get<std::optional<std::string>>("text"), row.get<bool>("isFromUser"),
            row.hasColumn("status") ? row.get<std::optional<std::string>>("status") : std::nullopt};
}

void MessageRecord::encode(db::PersistenceContainer& container) const {
    container["id"] = id;
    container["threadId"] = threadId;
    container["createdOn"] = createdOn;
    container["text"] = text;
    container["isFromUser"] = isFromUser;
    container["status"] = status;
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
    migrator.registerMigration("addMessageStatus", addMessageStatus);
    migrator.registerMigration("indexMessagesByThreadAndDate", indexMessagesByThreadAndDate);
    migrator.registerMigration("addThreadDraft", addThreadDraft);
    return migrator;
}

AppDatabase::AppDatabase(const std::filesystem::path& file, std::optional<std::string> readOnlyReason)
    : dbWriter_(file, configurationFor(damaged_, std::move(readOnlyReason), false)) {
    if (!dbWriter_.readOnlyReason()) migrator().migrate(dbWriter_);
}

AppDatabase::AppDatabase(InMemory) : dbWriter_({}, configurationFor(damaged_, std::nullopt, true)) {
    migrator().migrate(dbWriter_);
}

std::filesystem::path AppDatabase::defaultFile() {
    const auto folder = dataHome() / platform::MainBundle::identifier().value_or(kDefaultApplicationFolder);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) throw db::DatabaseError(SQLITE_CANTOPEN, "cannot create " + folder.string() + ": " + error.message());
    removeGroupAndOtherBits(folder.string(), false);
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

std::optional<std::string> AppDatabase::takeOpeningNotice() {
    auto& shared = sharedDatabase();
    std::lock_guard lock(shared.noticeMutex);
    return std::exchange(shared.openingNotice, std::nullopt);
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
            keepOrphanLogAside(shared, file);
            auto readOnly = readOnlyReasonOf(file);
            if (!readOnly) restrictToOwner(file);
            try {
                opened = openWaitingOutLocks(file, readOnly);
            } catch (const db::DatabaseError& error) {
                // The file system or the folder refuses writes.
                const bool refused = !readOnly && (error.resultCode() & 0xff) == SQLITE_READONLY;
                if (!error.isDamage() && !refused) throw;
                if (refused) {
                    readOnly = error.reason();
                    opened = std::make_unique<AppDatabase>(file, readOnly);
                }
            }
            if (readOnly) {
                platform::Logger("", "").error("The database is only read: %{public}s", *readOnly);
                shared.setNotice(readOnlyNotice(*readOnly));
            }
        }
        if (!opened) {
            // Users of the damaged pool keep it; it now works on the kept file.
            const auto kept = moveAside(file);
            platform::Logger("", "").error("The damaged database was moved to %{public}s", kept.string());
            shared.setNotice(keptAsideNotice(kept));
            restrictToOwner(file);
            opened = std::make_unique<AppDatabase>(file);
        }
        shared.opened.push_back(std::move(opened));
    } catch (const std::exception& error) {
        // The chat goes on, in memory, and the user is told.
        const std::string notice = (file.empty() ? "The chat history cannot be opened: "
                                                 : "The chat history " + file.string() + " cannot be opened: ") +
                                   reasonOf(error) + ". " + kInMemoryNotice;
        platform::Logger("", "").error("AppDatabase error: %{public}s", notice);
        shared.setNotice(notice);
        shared.opened.push_back(std::make_unique<AppDatabase>(InMemory{}));
    }
    shared.current = shared.opened.back().get();
    return *shared.current;
}

void AppDatabase::reopenShared() {
    auto& shared = sharedDatabase();
    std::lock_guard lock(shared.mutex);
    shared.current = nullptr;
}

void AppDatabase::releaseMemory() {
    std::vector<db::DatabasePool> pools;
    {
        auto& shared = sharedDatabase();
        std::lock_guard lock(shared.mutex);
        for (const auto& database : shared.opened) pools.push_back(database->dbWriter());
    }
    for (const auto& pool : pools) pool.releaseMemory();
}

}  // namespace quillo
