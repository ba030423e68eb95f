#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>

#include "platform/core/logger.hpp"
#include "quillo/chat_store/app_database.hpp"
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

const std::vector<std::string> kAllMigrations = {"v1", "makeTextNullableAndCreateImageTable", "addThreadTitle",
                                                 "autocompleteAuthorization_v1"};

using AppDatabaseTest = ChatStoreTest;

TEST_F(AppDatabaseTest, FirstUseCreatesFolderFileAndSchemaAndASecondStartAppliesNothing) {
    platform::LogCapture log;
    const auto& pool = database();
    EXPECT_TRUE(std::filesystem::exists(databaseFile()));
    EXPECT_TRUE(log.contains("Database stored at " + databaseFile().string()));
    EXPECT_EQ(schemaNames(pool, "table"),
              (std::set<std::string>{"thread", "message", "image", "autocomplete_authorization", "schema_migrations"}));
    EXPECT_EQ(schemaNames(pool, "index"),
              (std::set<std::string>{"index_new_message_on_threadId", "index_image_on_messageId"}));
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
    EXPECT_EQ(count("schema_migrations"), 4);
}

// A file from the first release, with rows, as that release wrote it.
void writeFirstSchemaVersion(const std::filesystem::path& file) {
    std::filesystem::create_directories(file.parent_path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    const char* script = R"sql(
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
    )sql";
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, script, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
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
    EXPECT_EQ(count("image"), 0);
    EXPECT_EQ(count("autocomplete_authorization"), 0);
    // The rebuilt table keeps its cascade and accepts a message without text.
    pool.write([&](db::Database& db) {
        db.insert(MessageRecord{Uuid::random(), uuidOf('2'), Date(), std::nullopt, false});
        db.execute("DELETE FROM thread WHERE id = ?", {uuidOf('1')});
    });
    EXPECT_EQ(count("message"), 2);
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

TEST(AppDatabaseDeathTest, ADatabaseThatCannotBeOpenedEndsTheProcessNamingTheFile) {
    testing_support::TempDir dir;
    const auto blocker = dir / "com.tollwick.vrex";
    std::filesystem::create_directories(blocker / "db.sqlite");  // a folder where the file should be
    testing_support::ScopedEnv dataHome("XDG_DATA_HOME", dir.path().string());
    AppDatabase::reopenShared();
    EXPECT_DEATH(AppDatabase::shared(), "AppDatabase error: .*com.tollwick.vrex/db.sqlite: .*unable to open");
}

}  // namespace
}  // namespace quillo
