#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>

#include "platform/core/logger.hpp"
#include "platform/core/task.hpp"
#include "platform/core/manual_time.hpp"
#include "platform/process/process.hpp"
#include "quillo/chat_store/app_database.hpp"
#include "quillo/chat_store/thread_list.hpp"
#include "tests/quillo/chat_store/chat_store_fixture.hpp"

namespace quillo {
namespace {

using platform::Date;
using platform::Uuid;
using namespace std::chrono_literals;

std::set<std::string> schemaNames(const db::DatabasePool& pool, const char* type) {
    std::set<std::string> names;
    pool.read([&](db::Database& db) {
        db.forEachRow("SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%'", {type},
                      [&](const db::Row& row) {
                          names.insert(row.get<std::string>("name"));
                          return true;
                      });
    });
    return names;
}

const std::vector<std::string> kAllMigrations = {"v1",
                                                 "makeTextNullableAndCreateImageTable",
                                                 "addThreadTitle",
                                                 "autocompleteAuthorization_v1",
                                                 "addMessageStatus",
                                                 "indexMessagesByThreadAndDate",
                                                 "addThreadDraft"};

using AppDatabaseTest = ChatStoreTest;

TEST_F(AppDatabaseTest, FirstUseCreatesFolderFileAndSchemaAndASecondStartAppliesNothing) {
    platform::LogCapture log;
    const auto& pool = database();
    EXPECT_TRUE(std::filesystem::exists(databaseFile()));
    EXPECT_TRUE(log.contains("Database stored at " + databaseFile().string()));
    EXPECT_EQ(schemaNames(pool, "table"),
              (std::set<std::string>{"thread", "message", "image", "autocomplete_authorization", "schema_migrations"}));
    EXPECT_EQ(schemaNames(pool, "index"),
              (std::set<std::string>{"index_new_message_on_threadId", "index_image_on_messageId",
                                     "index_message_on_threadId_createdOn"}));
    EXPECT_EQ(pool.read([](db::Database& db) { return db::DatabaseMigrator::appliedIdentifiers(db); }), kAllMigrations);
    const auto schema = [&] {
        return pool.read([](db::Database& db) {
            std::vector<std::string> sql;
            db.forEachRow("SELECT sql FROM sqlite_master ORDER BY name", {}, [&](const db::Row& row) {
                sql.push_back(row.get<std::optional<std::string>>("sql").value_or(""));
                return true;
            });
            return sql;
        });
    };
    const auto before = schema();

    AppDatabase::reopenShared();
    EXPECT_EQ(schema(), before);
    EXPECT_EQ(count("schema_migrations"), static_cast<int64_t>(kAllMigrations.size()));
}

// A database file made by running `script`, as an older release left it.
void writeDatabase(const std::filesystem::path& file, const char* script) {
    std::filesystem::create_directories(file.parent_path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, script, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

// A file from the first release, with rows, as that release wrote it.
void writeFirstSchemaVersion(const std::filesystem::path& file) {
    writeDatabase(file, R"sql(
        CREATE TABLE schema_migrations (identifier TEXT NOT NULL PRIMARY KEY);
        INSERT INTO schema_migrations VALUES ('v1');
        CREATE TABLE "thread" ("id" TEXT PRIMARY KEY NOT NULL, "createdOn" DATETIME NOT NULL);
        CREATE TABLE "message" ("id" TEXT PRIMARY KEY NOT NULL, "createdOn" DATETIME NOT NULL,
            "threadId" TEXT NOT NULL REFERENCES "thread"("id") ON DELETE CASCADE,
            "text" TEXT NOT NULL, "isFromUser" BOOLEAN NOT NULL);
        CREATE INDEX "index_message_on_threadId" ON "message"("threadId");
        INSERT INTO thread VALUES (x'11111111111111111111111111111111', '2024-03-01 10:00:00.000');
        INSERT INTO thread VALUES (x'22222222222222222222222222222222', '2024-03-02 10:00:00.000');
        INSERT INTO message VALUES (x'A1000000000000000000000000000000', '2024-03-01 10:00:01.000',
            x'11111111111111111111111111111111', 'How do I sort?', 1);
        INSERT INTO message VALUES (x'A2000000000000000000000000000000', '2024-03-01 10:00:01.000',
            x'11111111111111111111111111111111', 'Use sorted().', 0);
        INSERT INTO message VALUES (x'B1000000000000000000000000000000', '2024-03-02 10:00:05.250',
            x'22222222222222222222222222222222', 'Second thread', 1);
    )sql");
}

Uuid uuidOf(char digit) { return *Uuid::parse(std::string(8, digit) + "-" + std::string(4, digit) + "-" +
                                              std::string(4, digit) + "-" + std::string(4, digit) + "-" +
                                              std::string(12, digit)); }

TEST_F(AppDatabaseTest, FirstSchemaVersionWithRowsIsBroughtForward) {
    writeFirstSchemaVersion(databaseFile());
    const auto& pool = database();
    EXPECT_EQ(pool.read([](db::Database& db) { return db::DatabaseMigrator::appliedIdentifiers(db); }), kAllMigrations);
    auto threads = pool.read([](db::Database& db) {
        return db.fetchAll<ThreadRecord>("SELECT * FROM thread ORDER BY createdOn");
    });
    ASSERT_EQ(threads.size(), 2u);
    EXPECT_EQ(threads[0].id, uuidOf('1'));
    EXPECT_EQ(threads[0].title, "");
    EXPECT_EQ(threads[1].createdOn, *db::parseDatabaseDate("2024-03-02 10:00:00.000"));

    auto messages = pool.read([](db::Database& db) {
        return db.fetchAll<MessageRecord>("SELECT * FROM message ORDER BY rowid");
    });
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].id, *Uuid::parse("A1000000-0000-0000-0000-000000000000"));
    EXPECT_EQ(messages[0].threadId, uuidOf('1'));
    EXPECT_EQ(messages[0].text, "How do I sort?");
    EXPECT_TRUE(messages[0].isFromUser);
    EXPECT_EQ(messages[1].text, "Use sorted().");
    EXPECT_FALSE(messages[1].isFromUser);
    EXPECT_EQ(messages[2].createdOn, *db::parseDatabaseDate("2024-03-02 10:00:05.250"));
    for (const auto& message : messages) EXPECT_EQ(message.status, std::nullopt);  // NULL reads as complete
    EXPECT_EQ(count("image"), 0);
    EXPECT_EQ(count("autocomplete_authorization"), 0);
    // The rebuilt table keeps its cascade and accepts a message without text.
    pool.write([&](db::Database& db) {
        db.insert(MessageRecord{Uuid::random(), uuidOf('2'), Date(), std::nullopt, false});
        db.execute("DELETE FROM thread WHERE id = ?", {uuidOf('1')});
    });
    EXPECT_EQ(count("message"), 2);
}

// A file of the release before drafts were kept, as it wrote it: every
// migration up to the message index, one thread with a message.
void writeSchemaBeforeDrafts(const std::filesystem::path& file) {
    writeDatabase(file, R"sql(
        CREATE TABLE schema_migrations (identifier TEXT NOT NULL PRIMARY KEY);
        INSERT INTO schema_migrations VALUES ('v1'), ('makeTextNullableAndCreateImageTable'), ('addThreadTitle'),
            ('autocompleteAuthorization_v1'), ('addMessageStatus'), ('indexMessagesByThreadAndDate');
        CREATE TABLE "thread" ("id" TEXT PRIMARY KEY NOT NULL, "createdOn" DATETIME NOT NULL,
            "title" TEXT NOT NULL DEFAULT '');
        CREATE TABLE "message" ("id" TEXT PRIMARY KEY NOT NULL, "createdOn" DATETIME NOT NULL,
            "threadId" TEXT NOT NULL REFERENCES "thread"("id") ON DELETE CASCADE, "text" TEXT,
            "isFromUser" BOOLEAN NOT NULL, "status" TEXT);
        CREATE INDEX "index_new_message_on_threadId" ON "message"("threadId");
        CREATE TABLE "image" ("id" TEXT PRIMARY KEY NOT NULL, "createdOn" DATETIME NOT NULL,
            "messageId" TEXT REFERENCES "message"("id") ON DELETE CASCADE, "blob" BLOB NOT NULL);
        CREATE INDEX "index_image_on_messageId" ON "image"("messageId");
        CREATE TABLE "autocomplete_authorization" ("id" INTEGER PRIMARY KEY AUTOINCREMENT,
            "createdOn" DATETIME NOT NULL, "path" TEXT NOT NULL UNIQUE ON CONFLICT REPLACE,
            "enabled" BOOLEAN NOT NULL);
        CREATE INDEX "index_message_on_threadId_createdOn" ON "message"("threadId", "createdOn");
        INSERT INTO thread VALUES (x'11111111111111111111111111111111', '2024-03-01 10:00:00.000', 'quiet-river');
        INSERT INTO message VALUES (x'A1000000000000000000000000000000', '2024-03-01 10:00:01.000',
            x'11111111111111111111111111111111', 'How do I sort?', 1, NULL);
    )sql");
}

// The threads of such a file open without a draft, and a draft kept from
// then on is read back with its thread, in the same run as at the next.
TEST_F(AppDatabaseTest, AHistoryFromBeforeDraftsKeepsItsThreadsAndKeepsDraftsFromThenOn) {
    writeSchemaBeforeDrafts(databaseFile());
    DependencyInjector::registerService(std::make_shared<ThreadStore>());
    ThreadLoader loader;
    auto threads = loader.loadThreads(10, 0);
    EXPECT_EQ(database().read([](db::Database& db) { return db::DatabaseMigrator::appliedIdentifiers(db); }),
              kAllMigrations);
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads[0]->title.get(), "quiet-river");
    EXPECT_EQ(threads[0]->draft, "");
    ASSERT_EQ(threads[0]->messages.get().size(), 1u);

    threads[0]->keepDraft("line 1\nline 2");
    ASSERT_TRUE(HistoryWriter::shared().finish(std::chrono::seconds(10)));
    threads = loader.loadThreads(10, 0);
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads[0]->draft, "line 1\nline 2");
    AppDatabase::reopenShared();  // the next start
    threads = loader.loadThreads(10, 0);
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads[0]->draft, "line 1\nline 2");
    EXPECT_EQ(threads[0]->messages.get().size(), 1u);
}

TEST_F(AppDatabaseTest, RecordsRoundTripThroughTheirTables) {
    const ThreadRecord thread{Uuid::random(), Date(std::chrono::seconds(1'700'000'000) + 1ms), "apple-water"};
    const MessageRecord message{Uuid::random(), thread.id, Date(std::chrono::seconds(1'700'000'001)), std::nullopt,
                                true};
    const ImageRecord image{Uuid::random(), message.id, Date(std::chrono::seconds(1'700'000'002)),
                            std::string("\x89PNG\r\n\x1a\n\0\0", 10)};
    database().write([&](db::Database& db) {
        db.insert(thread);
        db.insert(message);
        db.insert(image);
    });
    auto [t, m, i] = database().read([&](db::Database& db) {
        return std::tuple(*db.fetchOne<ThreadRecord>("SELECT * FROM thread"),
                          *db.fetchOne<MessageRecord>("SELECT * FROM message"),
                          *db.fetchOne<ImageRecord>(statements::imageById, {image.id}));
    });
    EXPECT_EQ(t.id, thread.id);
    EXPECT_EQ(t.createdOn, thread.createdOn);
    EXPECT_EQ(t.title, thread.title);
    EXPECT_EQ(m.threadId, thread.id);
    EXPECT_EQ(m.text, std::nullopt);
    EXPECT_TRUE(m.isFromUser);
    EXPECT_EQ(i.messageId, message.id);
    EXPECT_EQ(i.blob, image.blob);

    // A duplicate primary key fails the whole write.
    EXPECT_THROW(database().write([&](db::Database& db) {
        db.insert(ThreadRecord{Uuid::random(), Date(), ""});
        db.insert(thread);
    }),
                 db::DatabaseError);
    EXPECT_EQ(count("thread"), 1);
}

TEST_F(AppDatabaseTest, DeletingAMessageTakesItsImagesButNotUnlinkedOnes) {
    const ThreadRecord thread{Uuid::random(), Date(), ""};
    const MessageRecord message{Uuid::random(), thread.id, Date(), "look", true};
    const ImageRecord linked{Uuid::random(), std::nullopt, Date(), "a"};
    const ImageRecord unlinked{Uuid::random(), std::nullopt, Date(), "b"};
    database().write([&](db::Database& db) {
        db.insert(thread);
        db.insert(message);
        db.insert(linked);
        db.insert(unlinked);
        db.execute(statements::linkImageToMessage, {message.id, linked.id});
    });
    database().write([&](db::Database& db) { db.execute(statements::deleteMessage, {message.id}); });
    auto remaining = database().read([](db::Database& db) { return db.fetchAll<ImageRecord>("SELECT * FROM image"); });
    ASSERT_EQ(remaining.size(), 1u);
    EXPECT_EQ(remaining[0].id, unlinked.id);
}

TEST_F(AppDatabaseTest, ANewDecisionForAPathReplacesTheOldOne) {
    const auto enabledFor = [&](const std::string& path) {
        return database().read([&](db::Database& db) {
            return db.fetchValue<bool>("SELECT enabled FROM autocomplete_authorization WHERE path = ?", {path});
        });
    };
    database().write([](db::Database& db) {
        db.insert(AutocompleteAuthorization{std::nullopt, Date(), "/home/me/project", true});
    });
    database().write([](db::Database& db) {
        db.insert(AutocompleteAuthorization{std::nullopt, Date(1s), "/home/me/project", false});
    });
    EXPECT_EQ(enabledFor("/home/me/project"), false);
    EXPECT_EQ(enabledFor("/home/me"), std::nullopt);
    auto rows = database().read([](db::Database& db) {
        return db.fetchAll<AutocompleteAuthorization>("SELECT * FROM autocomplete_authorization");
    });
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, 2);
    EXPECT_EQ(rows[0].createdOn, Date(1s));
}

TEST_F(AppDatabaseTest, ThreadPageSkipsTheOffsetNewest) {
    database().write([](db::Database& db) {
        for (int i = 0; i < 5; ++i) db.insert(ThreadRecord{Uuid::random(), Date(std::chrono::seconds(i)), std::to_string(i)});
    });
    auto page = database().read([](db::Database& db) {
        return db.fetchAll<ThreadRecord>(statements::threadPage, {int64_t{2}, int64_t{1}});
    });
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[0].title, "3");
    EXPECT_EQ(page[1].title, "2");
}

std::string contentOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

mode_t modeOf(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 0777;
}

// The files kept aside beside the database, as damaged.
std::vector<std::filesystem::path> keptAside(const std::filesystem::path& databaseFile) {
    std::vector<std::filesystem::path> kept;
    for (const auto& entry : std::filesystem::directory_iterator(databaseFile.parent_path())) {
        if (entry.path().filename().string().starts_with("db.sqlite.damaged-")) kept.push_back(entry.path());
    }
    return kept;
}

TEST_F(AppDatabaseTest, TheHistoryIsReadableByItsUserAlone) {
    // An earlier version left the folder and file open to everyone.
    std::filesystem::create_directories(databaseFile().parent_path());
    std::filesystem::permissions(databaseFile().parent_path(), std::filesystem::perms(0755));
    std::ofstream(databaseFile()).close();
    std::filesystem::permissions(databaseFile(), std::filesystem::perms(0644));
    database().write([](db::Database& db) { db.insert(ThreadRecord{Uuid::random(), Date(), ""}); });
    EXPECT_EQ(modeOf(databaseFile().parent_path()), 0700u);
    for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_EQ(modeOf(databaseFile().string() + suffix), 0600u) << suffix;

    testing_support::TempDir fresh;
    testing_support::ScopedEnv dataHome("XDG_DATA_HOME", fresh.path().string());
    AppDatabase::reopenShared();
    database().write([](db::Database& db) { db.insert(ThreadRecord{Uuid::random(), Date(), ""}); });
    const auto file = fresh / "com.tollwick.vrex" / "db.sqlite";
    EXPECT_EQ(modeOf(file.parent_path()), 0700u);
    for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_EQ(modeOf(file.string() + suffix), 0600u) << suffix;
}

TEST_F(AppDatabaseTest, AFileThatIsNoDatabaseIsKeptAsideAndANewOneStarted) {
    std::filesystem::create_directories(databaseFile().parent_path());
    const std::string garbage(8192, '\x5a');
    std::ofstream(databaseFile(), std::ios::binary) << garbage;

    database().write([](db::Database& db) { db.insert(ThreadRecord{Uuid::random(), Date(), ""}); });
    EXPECT_EQ(count("thread"), 1);
    auto notice = AppDatabase::takeOpeningNotice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(AppDatabase::takeOpeningNotice(), std::nullopt);

    const auto kept = keptAside(databaseFile());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(contentOf(kept[0]), garbage);
    EXPECT_NE(notice->find(kept[0].string()), std::string::npos) << *notice;

    // A second damaged file gets a name of its own.
    AppDatabase::reopenShared();
    std::ofstream(databaseFile(), std::ios::binary | std::ios::trunc) << garbage;
    std::filesystem::remove(databaseFile().string() + "-wal");
    std::filesystem::remove(databaseFile().string() + "-shm");
    EXPECT_EQ(count("thread"), 0);
    ASSERT_TRUE(AppDatabase::takeOpeningNotice());
    EXPECT_EQ(contentOf(kept[0]), garbage);
    EXPECT_EQ(keptAside(databaseFile()).size(), 2u);
}

// SQLite would delete a log it finds beside a new, empty file.
TEST_F(AppDatabaseTest, ALogWithoutItsFileIsKeptAsideAndANewHistoryStarted) {
    database().write([](db::Database& db) { db.insert(ThreadRecord{Uuid::random(), Date(), "in the log"}); });
    const std::string log = contentOf(databaseFile().string() + "-wal");
    ASSERT_FALSE(log.empty());

    testing_support::TempDir fresh;
    testing_support::ScopedEnv dataHome("XDG_DATA_HOME", fresh.path().string());
    const auto file = fresh / "com.tollwick.vrex" / "db.sqlite";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file.string() + "-wal", std::ios::binary) << log;
    AppDatabase::reopenShared();

    EXPECT_EQ(count("thread"), 0);
    const auto notice = AppDatabase::takeOpeningNotice();
    const auto kept = keptAside(file);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0].string().ends_with("-wal")) << kept[0];
    EXPECT_EQ(contentOf(kept[0]), log);
    ASSERT_TRUE(notice);
    EXPECT_NE(notice->find(kept[0].string()), std::string::npos) << *notice;
}

TEST_F(AppDatabaseTest, APageFoundDamagedLaterMovesTheFileAsideOnce) {
    const Uuid thread = Uuid::random();
    database().write([&](db::Database& db) {
        db.insert(ThreadRecord{thread, Date(), "t"});
        for (int i = 0; i < 2000; ++i) db.insert(MessageRecord{Uuid::random(), thread, Date(), std::string(500, 'x'), true});
    });
    database().writeWithoutTransaction([](db::Database& db) { db.execute("PRAGMA wal_checkpoint(TRUNCATE)"); });
    const auto root = *database().read(
        [](db::Database& db) { return db.fetchValue<int64_t>("SELECT rootpage FROM sqlite_master WHERE name = 'message'"); });
    {
        std::fstream file(databaseFile(), std::ios::binary | std::ios::in | std::ios::out);
        file.seekp((root - 1) * 4096);
        const std::string scribble(4096, '\xff');
        file.write(scribble.data(), scribble.size());
    }
    AppDatabase::reopenShared();  // connections that have not cached the page
    const auto readMessages = [&] {
        return database().read([](db::Database& db) { return db.fetchAll<MessageRecord>("SELECT * FROM message"); });
    };
    EXPECT_THROW(readMessages(), db::DatabaseError);
    EXPECT_EQ(readMessages().size(), 0u);
    const auto notice = AppDatabase::takeOpeningNotice();
    ASSERT_TRUE(notice);
    // The file went with its log, whose pages belong to it.
    const auto kept = notice->substr(notice->find(databaseFile().string()));
    const auto keptFile = kept.substr(0, kept.find(' '));
    EXPECT_TRUE(std::filesystem::exists(keptFile)) << *notice;
    EXPECT_TRUE(std::filesystem::exists(keptFile + "-wal")) << *notice;
    EXPECT_EQ(count("thread"), 0);
    EXPECT_EQ(AppDatabase::takeOpeningNotice(), std::nullopt);
}

TEST(AppDatabaseStartTest, TwoProgramsStartingAtOnceOnANewFolderBothSucceed) {
    const auto program = testing_support::builtPath("tests/quillo/chat_store/start_chat_store").string();
    for (int round = 0; round < 50; ++round) {
        testing_support::TempDir dir;
        testing_support::ScopedEnv dataHome("XDG_DATA_HOME", dir.path().string());
        // What a program that failed said, to tell why.
        std::mutex said;
        std::string errors;
        std::vector<std::unique_ptr<platform::Process>> starts;
        for (int i = 0; i < 2; ++i) {
            starts.push_back(std::make_unique<platform::Process>());
            starts.back()->setExecutable(program);
            starts.back()->setStandardError(platform::Process::Stream::pipe);
            starts.back()->setStandardErrorHandler([&](std::string_view chunk) {
                std::lock_guard lock(said);
                errors.append(chunk);
            });
        }
        for (auto& start : starts) start->launch();
        for (auto& start : starts) {
            const auto end = start->waitUntilExit();
            std::lock_guard lock(said);
            ASSERT_EQ(end.reason, platform::Process::TerminationReason::exit)
                << "round " << round << ", signal " << end.status << ": " << errors;
            ASSERT_EQ(end.status, 0) << "round " << round << ": " << errors;
        }
    }
}

// A history that cannot be written is read as it stands: the program
// starts, shows every message and says why nothing can be saved; the file
// keeps its owner, mode and bytes.
TEST_F(AppDatabaseTest, AHistoryThatCannotBeWrittenIsOnlyRead) {
    const auto stored = [&] {
        database().write([](db::Database& db) {
            const auto thread = Uuid::random();
            db.insert(ThreadRecord{thread, Date(), "t"});
            db.insert(MessageRecord{Uuid::random(), thread, Date(1s), "kept", true});
        });
        database().writeWithoutTransaction([](db::Database& db) { db.execute("PRAGMA wal_checkpoint(TRUNCATE)"); });
        AppDatabase::reopenShared();
    };
    struct Case {
        const char* name;
        uid_t owner;
        mode_t mode;
        const char* reason;
    };
    for (const auto& c : {Case{"another user's file", 65534, 0444, "belongs to another user"},
                          Case{"another user's writable file", 65534, 0644, "belongs to another user"},
                          Case{"the user's own read-only file", ::geteuid(), 0444, "is read-only"}}) {
        SCOPED_TRACE(c.name);
        testing_support::TempDir fresh;
        testing_support::ScopedEnv dataHome("XDG_DATA_HOME", fresh.path().string());
        AppDatabase::reopenShared();
        const auto file = fresh / "com.tollwick.vrex" / "db.sqlite";
        stored();
        ASSERT_EQ(::chown(file.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        const auto bytes = contentOf(file);

        const auto read = readHistoryInOtherProcess();
        EXPECT_EQ(read.end.reason, platform::Process::TerminationReason::exit);
        EXPECT_EQ(read.end.status, 0) << read.errors;
        EXPECT_EQ(read.lines, std::vector<std::string>{"user\tcomplete\tkept"});
        EXPECT_NE(read.errors.find("The chat history cannot be saved: " + file.string() + " " + c.reason),
                  std::string::npos)
            << read.errors;

        // In this process too: a write fails and says why.
        EXPECT_EQ(AppDatabase::shared().readOnlyReason(), file.string() + " " + c.reason);
        try {
            AppDatabase::shared().dbWriter().write([](db::Database& db) { db.execute("DELETE FROM message"); });
            ADD_FAILURE() << "the write went through";
        } catch (const db::DatabaseError& error) {
            EXPECT_EQ(error.resultCode() & 0xff, SQLITE_READONLY);
        }
        struct stat status {};
        ASSERT_EQ(::stat(file.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, c.owner);
        EXPECT_EQ(status.st_mode & 0777, c.mode);
        EXPECT_EQ(contentOf(file), bytes);
        AppDatabase::takeOpeningNotice();
    }
    AppDatabase::reopenShared();
}

TEST(AppDatabaseStartTest, AHistoryOnAReadOnlyFileSystemIsOnlyRead) {
    testing_support::TempDir dir;
    testing_support::ScopedEnv dataHome("XDG_DATA_HOME", dir.path().string());
    AppDatabase::reopenShared();
    AppDatabase::shared().dbWriter().write([](db::Database& db) {
        const auto thread = Uuid::random();
        db.insert(ThreadRecord{thread, Date(), "t"});
        db.insert(MessageRecord{Uuid::random(), thread, Date(1s), "kept", true});
    });
    AppDatabase::reopenShared();
    // The other process opens the file after this one has let go of it.
    ASSERT_EQ(readHistoryInOtherProcess().end.status, 0);
    // A private mount namespace in which the data folder is mounted read-only.
    const std::string folder = dir.path().string();
    const std::vector<std::string> readOnly = {
        "/usr/bin/unshare", "-rm", "/bin/sh", "-c",
        "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && exec \"$@\"", folder};
    auto probe = readOnly;
    probe.push_back("/bin/true");
    platform::Process check;
    check.setExecutable(probe.front());
    check.setArguments(std::vector<std::string>(probe.begin() + 1, probe.end()));
    check.setStandardError(platform::Process::Stream::null);
    try {
        check.launch();
    } catch (const std::exception&) {
        GTEST_SKIP() << "no unshare here";
    }
    if (check.waitUntilExit().status != 0) GTEST_SKIP() << "no private mounts here";

    const auto read = readHistoryInOtherProcess(readOnly);
    EXPECT_EQ(read.end.reason, platform::Process::TerminationReason::exit);
    EXPECT_EQ(read.end.status, 0) << read.errors;
    EXPECT_EQ(read.lines, std::vector<std::string>{"user\tcomplete\tkept"});
    EXPECT_NE(read.errors.find("The chat history cannot be saved: the database file cannot be written"),
              std::string::npos)
        << read.errors;
}

// Set-ups in which the history cannot be opened: the chat goes on in
// memory and the notice says why and where.
struct UnopenableHistory {
    const char* name;
    std::function<void(const std::filesystem::path& dataHome)> arrange;
    const char* where;  // relative to the data home
    const char* reason;
};

class UnopenableHistoryTest : public ::testing::TestWithParam<UnopenableHistory> {};

TEST_P(UnopenableHistoryTest, TheChatGoesOnInMemoryAndTheNoticeSaysWhyAndWhere) {
    const auto& setUp = GetParam();
    testing_support::TempDir dir;
    testing_support::ScopedEnv dataHome("XDG_DATA_HOME", (dir / "data").string());
    setUp.arrange(dir / "data");
    AppDatabase::reopenShared();
    AppDatabase::takeOpeningNotice();
    auto& history = AppDatabase::shared();
    EXPECT_TRUE(history.isInMemory());
    const auto notice = AppDatabase::takeOpeningNotice();
    ASSERT_TRUE(notice);
    EXPECT_NE(notice->find((dir / "data" / setUp.where).string()), std::string::npos) << *notice;
    EXPECT_NE(notice->find(setUp.reason), std::string::npos) << *notice;
    EXPECT_NE(notice->find("what you write is not kept when Quillo ends"), std::string::npos) << *notice;

    const auto thread = Uuid::random();
    history.dbWriter().write([&](db::Database& db) {
        db.insert(ThreadRecord{thread, Date(), "t"});
        db.insert(MessageRecord{Uuid::random(), thread, Date(1s), "in memory", true});
    });
    EXPECT_EQ(history.dbWriter().read([](db::Database& db) { return db.fetchValue<std::string>("SELECT text FROM message"); }),
              "in memory");
    AppDatabase::reopenShared();
}

INSTANTIATE_TEST_SUITE_P(
    SetUps, UnopenableHistoryTest,
    ::testing::Values(
        UnopenableHistory{"aFolderWhereTheFileShouldBe",
                          [](const std::filesystem::path& home) {
                              std::filesystem::create_directories(home / "com.tollwick.vrex" / "db.sqlite");
                          },
                          "com.tollwick.vrex/db.sqlite", "unable to open"},
        UnopenableHistory{"theDataHomeIsAFile",
                          [](const std::filesystem::path& home) { std::ofstream(home.string()) << "not a folder"; },
                          "com.tollwick.vrex", "cannot create"}),
    [](const auto& info) { return std::string(info.param.name); });

// A new history that another program holds write-locked: each try waits
// out SQLite's busy time, then the opening thread pauses on the clock before
// the next, and opens once the lock is gone.
TEST(AppDatabaseStartTest, ALockedNewHistoryIsTriedAgainAfterAPauseOnTheClock) {
    testing_support::TempDir dir;
    testing_support::ScopedEnv dataHome("XDG_DATA_HOME", dir.path().string());
    platform::ManualTime time;
    AppDatabase::reopenShared();
    const auto file = dir.path() / "com.tollwick.vrex" / "db.sqlite";
    std::filesystem::create_directories(file.parent_path());
    db::Database other(file.string(), db::Database::Options{});
    other.execute("BEGIN IMMEDIATE");
    other.execute("CREATE TABLE held (x)");
    std::atomic<bool> opened{false};
    auto opening = platform::Task<>::run([&] {
        AppDatabase::shared();
        opened = true;
    });
    // The first try waits out SQLite's busy time (real time), then pauses.
    ASSERT_TRUE(time.settle(std::chrono::seconds(20))) << "the opening thread never pauses between tries";
    EXPECT_FALSE(opened);
    EXPECT_EQ(time.clock().sleeperCount(), 1);
    other.execute("COMMIT");
    time.advance(platform::seconds(1));
    ASSERT_TRUE(time.runUntil([&] { return opened.load(); }, std::chrono::seconds(20)));
    EXPECT_FALSE(AppDatabase::shared().isInMemory());
    AppDatabase::reopenShared();
}

TEST(AppDatabaseStartTest, AnotherProgramsWriteTransactionDoesNotHoldUpTheStartOfAMigratedHistory) {
    testing_support::TempDir dir;
    testing_support::ScopedEnv dataHome("XDG_DATA_HOME", dir.path().string());
    AppDatabase::reopenShared();
    const auto file = AppDatabase::shared().dbWriter().read([](db::Database&) { return AppDatabase::defaultFile(); });
    AppDatabase::reopenShared();
    db::Database other(file.string(), db::Database::Options{});
    other.execute("BEGIN IMMEDIATE");
    other.execute("INSERT INTO thread (id, createdOn, title) VALUES ('t', '', '')");
    auto& history = AppDatabase::shared();
    EXPECT_FALSE(history.isInMemory());
    EXPECT_EQ(AppDatabase::takeOpeningNotice(), std::nullopt);
    EXPECT_EQ(history.dbWriter().read([](db::Database& db) { return db.fetchValue<int64_t>("SELECT COUNT(*) FROM thread"); }),
              0);
    other.execute("COMMIT");
    AppDatabase::reopenShared();
}

}  // namespace
}  // namespace quillo
