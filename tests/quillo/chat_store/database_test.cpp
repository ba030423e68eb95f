#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <vector>

#include "platform/core/main_queue.hpp"
#include "platform/core/manual_time.hpp"
#include "platform/core/task.hpp"
#include "quillo/chat_store/database.hpp"
#include "quillo/chat_store/database_pool.hpp"
#include "tests/support/scratch.hpp"

namespace quillo::db {
namespace {

using platform::Date;
using platform::Uuid;
using namespace std::chrono_literals;

struct Note {
    static constexpr std::string_view databaseTableName = "note";
    Uuid id;
    Date createdOn;
    std::optional<std::string> text;
    bool pinned = false;
    Blob attachment;

    static Note decode(const Row& row) {
        return {row.get<Uuid>("id"), row.get<Date>("createdOn"), row.get<std::optional<std::string>>("text"),
                row.get<bool>("pinned"), row.get<Blob>("attachment")};
    }
    void encode(PersistenceContainer& container) const {
        container["id"] = id;
        container["createdOn"] = createdOn;
        container["text"] = text;
        container["pinned"] = pinned;
        container["attachment"] = attachment;
    }
    bool operator==(const Note&) const = default;
};

class DatabasePoolTest : public ::testing::Test {
protected:
    DatabasePoolTest() : pool(dir / "db.sqlite") {
        pool.write([](Database& db) {
            db.execute(
                "CREATE TABLE note (id TEXT PRIMARY KEY NOT NULL, createdOn DATETIME NOT NULL, text TEXT, "
                "pinned BOOLEAN NOT NULL, attachment BLOB NOT NULL)");
        });
    }
    int64_t count() const {
        return *pool.read([](Database& db) { return db.fetchValue<int64_t>("SELECT COUNT(*) FROM note"); });
    }

    testing_support::TempDir dir;
    DatabasePool pool;
};

TEST(DatabaseDateTest, FormatsUtcMillisecondsAndReadsItBack) {
    const Date date = Date(std::chrono::seconds(1'700'000'000) + 123'456'789ns);
    EXPECT_EQ(formatDatabaseDate(date), "2023-11-14 22:13:20.123");
    EXPECT_EQ(parseDatabaseDate("2023-11-14 22:13:20.123"), Date(std::chrono::seconds(1'700'000'000) + 123ms));
    EXPECT_EQ(parseDatabaseDate("2023-11-14T22:13:20"), Date(std::chrono::seconds(1'700'000'000)));
    EXPECT_EQ(formatDatabaseDate(Date(-1ms)), "1969-12-31 23:59:59.999");
    for (const char* bad : {"", "2023-11-14", "2023-13-14 22:13:20", "2023-11-14 22:13:20.", "2023-11-14 22:13:20x"}) {
        EXPECT_EQ(parseDatabaseDate(bad), std::nullopt) << bad;
    }
}

TEST_F(DatabasePoolTest, RecordsRoundTripWithTheStoredEncodings) {
    const Note note{Uuid::random(), Date(std::chrono::seconds(1'700'000'000) + 5ms), std::nullopt, true,
                    Blob{std::string("\x89PNG\0\x01", 6)}};
    pool.write([&](Database& db) { db.insert(note); });

    EXPECT_EQ(pool.read([](Database& db) { return db.fetchOne<Note>("SELECT * FROM note"); }), note);
    pool.read([&](Database& db) {
        db.forEachRow("SELECT typeof(id), length(id), createdOn, typeof(text), pinned, typeof(attachment) FROM note",
                      {}, [&](const Row& row) {
                          EXPECT_EQ(row.get<std::string>("typeof(id)"), "blob");
                          EXPECT_EQ(row.get<int64_t>("length(id)"), 16);
                          EXPECT_EQ(row.get<std::string>("createdOn"), "2023-11-14 22:13:20.005");
                          EXPECT_EQ(row.get<std::string>("typeof(text)"), "null");
                          EXPECT_EQ(row.get<int64_t>("PINNED"), 1);  // names regardless of case
                          EXPECT_EQ(row.get<std::string>("typeof(attachment)"), "blob");
                          return true;
                      });
        // A UUID argument matches the stored blob; a date compares by its text.
        EXPECT_EQ(db.fetchValue<int64_t>("SELECT COUNT(*) FROM note WHERE id = ? AND createdOn < ?",
                                         {note.id, Date(std::chrono::seconds(1'700'000'001))}),
                  1);
    });
}

TEST_F(DatabasePoolTest, UuidStoredAsTextIsStillRead) {
    const Uuid id = Uuid::random();
    pool.write([&](Database& db) {
        db.execute("INSERT INTO note VALUES (?, '2024-01-02 03:04:05.006', 'x', 0, x'00')", {id.uuidString()});
    });
    auto note = pool.read([](Database& db) { return db.fetchOne<Note>("SELECT * FROM note"); });
    ASSERT_TRUE(note);
    EXPECT_EQ(note->id, id);
    EXPECT_EQ(note->text, "x");
}

TEST_F(DatabasePoolTest, ValuesThatDoNotFitTheFieldFailTheRead) {
    pool.write([&](Database& db) { db.execute("INSERT INTO note VALUES ('not a uuid', 'later', NULL, 0, x'')"); });
    try {
        pool.read([](Database& db) { return db.fetchAll<Note>("SELECT * FROM note"); });
        FAIL() << "read a UUID from 'not a uuid'";
    } catch (const DatabaseError& error) {
        EXPECT_NE(std::string(error.what()).find("could not read a UUID from TEXT in column id"), std::string::npos)
            << error.what();
    }
    // NULL read as a single value is none, not an error.
    EXPECT_EQ(pool.read([](Database& db) { return db.fetchValue<int64_t>("SELECT text FROM note"); }), std::nullopt);
    EXPECT_THROW(pool.read([](Database& db) { return db.fetchValue<int64_t>("SELECT nothing FROM note"); }),
                 DatabaseError);
}

TEST_F(DatabasePoolTest, ArgumentsAreBoundNeverSpliced) {
    const std::string hostile = "x'); DROP TABLE note; --";
    pool.write([&](Database& db) {
        db.execute("INSERT INTO note VALUES (?, ?, ?, ?, ?)", {Uuid::random(), Date(), hostile, false, Blob{}});
    });
    EXPECT_EQ(pool.read([](Database& db) { return db.fetchValue<std::string>("SELECT text FROM note"); }), hostile);
    // A statement gets exactly as many arguments as it has placeholders.
    EXPECT_THROW(pool.write([](Database& db) { db.execute("DELETE FROM note WHERE text = ?"); }), DatabaseError);
    EXPECT_THROW(pool.write([](Database& db) { db.execute("DELETE FROM note WHERE text = ?", {"a", "b"}); }),
                 DatabaseError);
    EXPECT_EQ(count(), 1);
    // Several statements take the arguments in order.
    pool.write([](Database& db) {
        db.execute("UPDATE note SET text = ?; UPDATE note SET pinned = ? WHERE text = ?", {"t", true, "t"});
    });
    EXPECT_EQ(pool.read([](Database& db) { return db.fetchValue<bool>("SELECT pinned FROM note"); }), true);
}

TEST_F(DatabasePoolTest, FailedWriteLeavesTheDatabaseAsItWas) {
    const Note note{Uuid::random(), Date(), "first", false, Blob{}};
    pool.write([&](Database& db) { db.insert(note); });
    Note second = note;
    second.id = Uuid::random();
    // The duplicate key aborts the block after its first insert succeeded.
    EXPECT_THROW(pool.write([&](Database& db) {
        db.insert(second);
        db.insert(note);
    }),
                 DatabaseError);
    EXPECT_EQ(count(), 1);
    EXPECT_THROW(pool.write([&](Database& db) {
        db.insert(second);
        throw std::runtime_error("changed my mind");
    }),
                 std::runtime_error);
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(pool.write([&](Database& db) {
        db.insert(second);
        return 42;
    }),
              42);
    EXPECT_EQ(count(), 2);
}

TEST_F(DatabasePoolTest, ForeignKeysAreEnforcedOnEveryConnection) {
    pool.write([](Database& db) {
        db.execute("CREATE TABLE parent (id INTEGER PRIMARY KEY)");
        db.execute("CREATE TABLE child (parentId INTEGER NOT NULL REFERENCES parent(id) ON DELETE CASCADE)");
        db.execute("INSERT INTO parent VALUES (1)");
        db.execute("INSERT INTO child VALUES (1)");
    });
    EXPECT_THROW(pool.write([](Database& db) { db.execute("INSERT INTO child VALUES (2)"); }), DatabaseError);
    pool.write([](Database& db) { db.execute("DELETE FROM parent"); });
    EXPECT_EQ(pool.read([](Database& db) { return db.fetchValue<int64_t>("SELECT COUNT(*) FROM child"); }), 0);
    EXPECT_EQ(pool.read([](Database& db) { return db.fetchValue<bool>("PRAGMA foreign_keys"); }), true);
    EXPECT_EQ(pool.read([](Database& db) { return db.fetchValue<std::string>("PRAGMA journal_mode"); }), "wal");
    // Commits in the write-ahead log need no flush of their own.
    EXPECT_EQ(pool.writeWithoutTransaction([](Database& db) { return db.fetchValue<int64_t>("PRAGMA synchronous"); }),
              1);
}

// A statement kept from before a column was added reads the column by name
// on the connections that ran it, the writer's and a reader's.
TEST_F(DatabasePoolTest, AKeptStatementReadsAColumnAddedAfterItWasCompiled) {
    const auto colours = [](Database& db) {
        std::vector<std::string> found;
        db.forEachRow("SELECT * FROM note", {}, [&](const Row& row) {
            found.push_back(row.hasColumn("colour") ? row.get<std::string>("colour") : "no colour");
            return true;
        });
        return found;
    };
    pool.write([](Database& db) { db.execute("INSERT INTO note VALUES (?, '', 'a', 0, x'')", {Uuid::random()}); });
    EXPECT_EQ(pool.read(colours), std::vector<std::string>{"no colour"});
    EXPECT_EQ(pool.write(colours), std::vector<std::string>{"no colour"});

    pool.write([](Database& db) { db.execute("ALTER TABLE note ADD COLUMN colour TEXT NOT NULL DEFAULT 'red'"); });
    EXPECT_EQ(pool.read(colours), std::vector<std::string>{"red"});
    EXPECT_EQ(pool.write(colours), std::vector<std::string>{"red"});
}

TEST_F(DatabasePoolTest, ReadsAreReadOnly) {
    EXPECT_THROW(pool.read([](Database& db) { db.execute("DELETE FROM note"); }), DatabaseError);
}

// A read that straddles a committed write sees the state it started with,
// and a read during an open write sees the last commit.
TEST_F(DatabasePoolTest, ConcurrentReadsSeeOneSnapshot) {
    platform::Continuation<int64_t> firstLook;
    platform::Continuation<> writeCommitted;
    auto reader = platform::Task<std::pair<int64_t, int64_t>>::run([&] {
        return pool.read([&](Database& db) {
            const int64_t before = *db.fetchValue<int64_t>("SELECT COUNT(*) FROM note");
            firstLook.resume(before);
            writeCommitted.wait();
            const int64_t after = *db.fetchValue<int64_t>("SELECT COUNT(*) FROM note");
            return std::pair(before, after);
        });
    });
    EXPECT_EQ(firstLook.wait(), 0);

    platform::Continuation<> insideWrite;
    platform::Continuation<> finishWrite;
    auto writer = platform::Task<>::run([&] {
        pool.write([&](Database& db) {
            for (int i = 0; i < 3; ++i) db.insert(Note{Uuid::random(), Date(), std::nullopt, false, Blob{}});
            insideWrite.resume();
            finishWrite.wait();
        });
    });
    insideWrite.wait();
    EXPECT_EQ(count(), 0) << "an open write is not seen";
    finishWrite.resume();
    writer.value();
    EXPECT_EQ(count(), 3);
    writeCommitted.resume();
    EXPECT_EQ(reader.value(), std::make_pair(int64_t{0}, int64_t{0}));
}

TEST(DatabasePoolLimitTest, ReadsBeyondThePoolSizeWaitForAReader) {
    testing_support::TempDir dir;
    DatabasePool pool(dir / "db.sqlite", {.maximumReaderCount = 2});
    pool.write([](Database& db) { db.execute("CREATE TABLE t (x INTEGER)"); });
    std::atomic<int> inside{0};
    std::atomic<int> mostInside{0};
    std::vector<platform::Task<int64_t>> tasks;
    for (int i = 0; i < 8; ++i) {
        tasks.push_back(platform::Task<int64_t>::run([&] {
            return pool.read([&](Database& db) {
                const int now = ++inside;
                int seen = mostInside.load();
                while (now > seen && !mostInside.compare_exchange_weak(seen, now)) {
                }
                auto result = *db.fetchValue<int64_t>("SELECT COUNT(*) FROM t");
                --inside;
                return result;
            });
        }));
    }
    for (auto& task : tasks) EXPECT_EQ(task.value(), 0);
    EXPECT_LE(mostInside.load(), 2);
}

// The writer and an idle reader each cache the pages they read; releasing
// the pool's memory frees both caches.
TEST_F(DatabasePoolTest, ReleasingMemoryEmptiesTheCacheOfEveryConnection) {
    pool.write([](Database& db) {
        for (int i = 0; i < 300; ++i) {
            db.insert(Note{Uuid::random(), Date(), std::string(4000, 'a' + i % 26), false, Blob{}});
        }
    });
    const auto readAll = [](Database& db) {
        return db.fetchAll<Note>("SELECT * FROM note").size();
    };
    ASSERT_EQ(pool.read(readAll), 300u);
    ASSERT_EQ(pool.writeWithoutTransaction(readAll), 300u);
    const int64_t cached = sqlite3_memory_used();
    pool.releaseMemory();
    // Each cache held more than a megabyte of the table.
    EXPECT_LT(sqlite3_memory_used(), cached - 2'000'000);
    EXPECT_EQ(pool.read(readAll), 300u);
}

TEST_F(DatabasePoolTest, AsynchronousOperationsAnswerOnTheMainQueue) {
    platform::ManualTime time;
    std::vector<std::string> events;
    pool.asyncWrite([](Database& db) { db.execute("INSERT INTO note VALUES (x'00', '', NULL, 0, x'')"); },
                    [&](Result<std::monostate> result) {
                        EXPECT_TRUE(platform::MainQueue::isMainThread());
                        events.push_back(result.isSuccess() ? "written" : "write failed");
                    });
    pool.asyncRead([](Database& db) { return *db.fetchValue<int64_t>("SELECT COUNT(*) FROM note"); },
                   [&](Result<int64_t> result) { events.push_back("read " + std::to_string(result.get())); });
    pool.asyncWrite([](Database& db) { db.execute("INSERT INTO nowhere VALUES (1)"); },
                    [&](Result<std::monostate> result) {
                        try {
                            result.get();
                        } catch (const DatabaseError& error) {
                            events.push_back("error " + std::to_string(error.resultCode()));
                        }
                    });
    EXPECT_TRUE(events.empty());
    ASSERT_TRUE(time.settle());
    ASSERT_EQ(events.size(), 3u);
    EXPECT_NE(std::find(events.begin(), events.end(), "written"), events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), "error 1"), events.end());
}

class DatabaseMigratorTest : public ::testing::Test {
protected:
    testing_support::TempDir dir;
    DatabasePool pool{dir / "db.sqlite"};
    std::vector<std::string> ran;
};

TEST_F(DatabaseMigratorTest, AppliesEachMigrationOnceInOrder) {
    DatabaseMigrator migrator;
    migrator.registerMigration("create", [&](Database& db) {
        ran.push_back("create");
        EXPECT_TRUE(db.isInsideTransaction());
        db.execute("CREATE TABLE t (x INTEGER)");
    });
    migrator.registerMigration("fill", [&](Database& db) {
        ran.push_back("fill");
        db.execute("INSERT INTO t VALUES (1)");
    });
    migrator.migrate(pool);
    migrator.migrate(pool);
    EXPECT_EQ(ran, (std::vector<std::string>{"create", "fill"}));
    EXPECT_EQ(pool.read([](Database& db) { return DatabaseMigrator::appliedIdentifiers(db); }),
              (std::vector<std::string>{"create", "fill"}));
}

TEST_F(DatabaseMigratorTest, FailedMigrationIsUndoneAndTriedAgainLater) {
    DatabaseMigrator migrator;
    migrator.registerMigration("create", [](Database& db) { db.execute("CREATE TABLE t (x INTEGER)"); });
    bool fail = true;
    migrator.registerMigration("fill", [&](Database& db) {
        db.execute("INSERT INTO t VALUES (1)");
        if (fail) throw std::runtime_error("disk on fire");
    });
    EXPECT_THROW(migrator.migrate(pool), std::runtime_error);
    EXPECT_EQ(pool.read([](Database& db) { return DatabaseMigrator::appliedIdentifiers(db); }),
              std::vector<std::string>{"create"});
    fail = false;
    migrator.migrate(pool);
    EXPECT_EQ(pool.read([](Database& db) { return db.fetchValue<int64_t>("SELECT COUNT(*) FROM t"); }), 1);
}

TEST_F(DatabaseMigratorTest, ForeignKeysAreCheckedAtTheEndOfAMigration) {
    DatabaseMigrator migrator;
    migrator.registerMigration("tables", [](Database& db) {
        db.execute("CREATE TABLE parent (id INTEGER PRIMARY KEY)");
        db.execute("CREATE TABLE child (parentId INTEGER REFERENCES parent(id))");
    });
    // A child before its parent is fine inside one migration...
    migrator.registerMigration("rows", [](Database& db) {
        db.execute("INSERT INTO child VALUES (1)");
        db.execute("INSERT INTO parent VALUES (1)");
    });
    migrator.migrate(pool);
    // ...but not a child left without one.
    DatabaseMigrator broken = migrator;
    broken.registerMigration("orphan", [](Database& db) { db.execute("INSERT INTO child VALUES (2)"); });
    EXPECT_THROW(broken.migrate(pool), DatabaseError);
    EXPECT_EQ(pool.read([](Database& db) { return db.fetchValue<int64_t>("SELECT COUNT(*) FROM child"); }), 1);
    EXPECT_EQ(pool.writeWithoutTransaction([](Database& db) { return db.fetchValue<bool>("PRAGMA foreign_keys"); }),
              true);
}

}  // namespace
}  // namespace quillo::db
