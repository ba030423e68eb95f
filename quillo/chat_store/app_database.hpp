#pragma once
// quillo/chat_store: the chat history in SQLite: the database and its
// migrations, threads, messages and images.
//
// The application's one database: chat threads, messages, images and the
// per-project completion permissions, in "db.sqlite" under the
// application's data folder.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/clock.hpp"
#include "platform/core/uuid.hpp"
#include "quillo/chat_store/database.hpp"
#include "quillo/chat_store/database_pool.hpp"

namespace quillo {

struct ThreadRecord {
    static constexpr std::string_view databaseTableName = "thread";
    platform::Uuid id;
    platform::Date createdOn;
    std::string title;
    // What was typed in the thread and not sent yet; nothing when empty.
    std::optional<std::string> draft = std::nullopt;

    static ThreadRecord decode(const db::Row& row);
    void encode(db::PersistenceContainer& container) const;
};

struct MessageRecord {
    static constexpr std::string_view databaseTableName = "Message";
    platform::Uuid id;
    platform::Uuid threadId;
    platform::Date createdOn;
    std::optional<std::string> text;
    bool isFromUser = false;
    // Nothing: complete. Otherwise the line shown under an answer that
    // ended early ("interrupted: <reason>").
    std::optional<std::string> status = std::nullopt;

    static MessageRecord decode(const db::Row& row);
    void encode(db::PersistenceContainer& container) const;
};

struct ImageRecord {
    static constexpr std::string_view databaseTableName = "Image";
    platform::Uuid id;
    std::optional<platform::Uuid> messageId;
    platform::Date createdOn;
    std::string blob;  // the PNG bytes

    static ImageRecord decode(const db::Row& row);
    void encode(db::PersistenceContainer& container) const;
};

// Whether completions are allowed for a path. Inserted without an id; a
// second decision for the same path replaces the first.
struct AutocompleteAuthorization {
    static constexpr std::string_view databaseTableName = "autocomplete_authorization";
    std::optional<int64_t> id;
    platform::Date createdOn;
    std::string path;
    bool enabled = false;

    static AutocompleteAuthorization decode(const db::Row& row);
    void encode(db::PersistenceContainer& container) const;
};

// The statements the chat store runs. Equal dates keep the order in which
// the rows were inserted.
namespace statements {
// A page of threads, newest first: arguments limit, offset.
inline constexpr std::string_view threadPage =
    "SELECT * from thread ORDER BY createdOn DESC, rowid DESC LIMIT ? OFFSET ?";
// A page of messages of a thread, newest first, each with its rowid: the
// newest 500 (argument thread id), or the 500 before a message's createdOn
// text and rowid (arguments thread id, createdOn, rowid).
inline constexpr std::string_view newestMessagesOfThread =
    "SELECT rowid, * from message WHERE threadId = ? ORDER BY createdOn DESC, rowid DESC LIMIT 500";
inline constexpr std::string_view messagesOfThreadBefore =
    "SELECT rowid, * from message WHERE threadId = ? AND (createdOn, rowid) < (?, ?) "
    "ORDER BY createdOn DESC, rowid DESC LIMIT 500";
// The images of a message, oldest first: argument message id.
inline constexpr std::string_view imagesOfMessage =
    "SELECT * from image WHERE messageId = ? ORDER BY createdOn ASC, rowid ASC";
inline constexpr std::string_view imageById = "SELECT * from image WHERE id = ?";
// Arguments: message id, image id.
inline constexpr std::string_view linkImageToMessage = "UPDATE image SET messageId = ? WHERE id = ?";
// Arguments: the unsent text (NULL when none), thread id.
inline constexpr std::string_view saveDraft = "UPDATE thread SET draft = ? WHERE id = ?";
inline constexpr std::string_view deleteMessage = "DELETE from message WHERE id = ?";
// Argument: thread id.
inline constexpr std::string_view deleteThread = "DELETE from thread WHERE id = ?";
// Writes a message row, or its newer text and status: arguments id,
// createdOn, threadId, text, isFromUser, status.
inline constexpr std::string_view saveMessage =
    "INSERT INTO message (id, createdOn, threadId, text, isFromUser, status) VALUES (?, ?, ?, ?, ?, ?) "
    "ON CONFLICT (id) DO UPDATE SET text = excluded.text, status = excluded.status";
}  // namespace statements

class AppDatabase {
public:
    // The application's database, opened and migrated on first use from any
    // thread but the main one. A damaged file (found at opening, or by any
    // later operation) is moved aside with its companion files, never
    // deleted, and a new database takes its place; so is a log found
    // without its file. A file that belongs to another user or cannot be
    // written is only read. Another program's lock is waited out. A history that cannot be opened otherwise is
    // replaced by one in memory, and the opening notice says why and where.
    static AppDatabase& shared();
    // Once, after opening: the text telling the user where a damaged
    // history was kept, or why the history cannot be saved. Nothing
    // otherwise.
    static std::optional<std::string> takeOpeningNotice();
    // Drops the shared database so that the next use opens the file again
    // (a test's restart). Earlier users keep a working pool.
    static void reopenShared();
    // Every shared database opened so far frees the pages its connections
    // cache; none is opened for it. Waits for each writer: call off the main
    // thread.
    static void releaseMemory();

    // Opens and migrates the file; throws db::DatabaseError. With a
    // reason, only reads the file as it stands.
    explicit AppDatabase(const std::filesystem::path& file, std::optional<std::string> readOnlyReason = std::nullopt);
    // A new, migrated history in memory; it ends with the process.
    struct InMemory {};
    explicit AppDatabase(InMemory);

    // $XDG_DATA_HOME (or ~/.local/share), then the application's folder,
    // then "db.sqlite". Creates the folder; the folder is the user's alone
    // (0700) and so are the database files (0600): group and other bits are
    // taken from files the user owns, and no permission is ever added.
    static std::filesystem::path defaultFile();
    // Moves the file and its -wal and -shm companions to a new name beside
    // it; returns the new name of the file.
    static std::filesystem::path moveAside(const std::filesystem::path& file);
    // The schema migrations, in order.
    static db::DatabaseMigrator migrator();

    const db::DatabasePool& dbWriter() const { return dbWriter_; }
    bool isInMemory() const { return dbWriter_.isInMemory(); }

    // An operation found the file damaged.
    bool isDamaged() const { return damaged_; }
    // Why the history cannot be saved: the file belongs to another user,
    // or cannot be written. Nothing when it can.
    const std::optional<std::string>& readOnlyReason() const { return dbWriter_.readOnlyReason(); }

private:
    std::atomic<bool> damaged_{false};
    db::DatabasePool dbWriter_;
};

}  // namespace quillo
