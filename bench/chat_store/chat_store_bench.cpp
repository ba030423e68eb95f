// The chat store on a database of 1,000 threads and 100,000 messages (about
// 49 MB of text), and on one of a single thread of 100,000 messages, each
// operation beside the same work in plain SQLite.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "quillo/chat_store/app_database.hpp"

namespace {

using quillo::AppDatabase;
using quillo::ImageRecord;
using quillo::MessageRecord;
using quillo::ThreadRecord;
using quillo::db::Database;
using platform::Date;
using platform::Uuid;

constexpr int kThreads = 1000;
constexpr int kMessagesPerThread = 100;
constexpr int kPageSize = 50;

struct Corpus {
    std::filesystem::path folder;
    std::filesystem::path file;
    std::vector<Uuid> threadIds;  // oldest first

    Corpus() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillo-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        folder = pattern;
        file = folder / "db.sqlite";
        AppDatabase database(file);
        std::mt19937 random(7);
        const char* words[] = {"swift", "array", "sorted", "closure", "protocol", "value", "the", "a", "of", "func"};
        database.dbWriter().write([&](Database& db) {
            for (int t = 0; t < kThreads; ++t) {
                threadIds.push_back(Uuid::random());
                const Date created = Date(std::chrono::seconds(1'700'000'000 + 3600 * t));
                db.insert(ThreadRecord{threadIds.back(), created, "thread " + std::to_string(t)});
                for (int m = 0; m < kMessagesPerThread; ++m) {
                    std::string text;
                    while (text.size() < 490) text += std::string(words[random() % 10]) + " ";
                    db.insert(MessageRecord{Uuid::random(), threadIds.back(),
                                            created + std::chrono::seconds(m), std::move(text), m % 2 == 0});
                }
            }
        });
    }
    ~Corpus() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

Corpus& corpus() {
    static Corpus instance;
    return instance;
}

// Plain SQLite, written the way one would by hand: prepared statements
// reused, the same connection settings.
struct Plain {
    sqlite3* db = nullptr;
    explicit Plain(const std::filesystem::path& file) {
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
            throw std::runtime_error("open failed");
        }
        sqlite3_busy_timeout(db, 5000);
        exec("PRAGMA journal_mode = WAL");
        exec("PRAGMA synchronous = NORMAL");
        exec("PRAGMA foreign_keys = ON");
    }
    ~Plain() { sqlite3_close_v2(db); }
    void exec(const char* sql) {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
    }
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(db));
        }
        return statement;
    }
};

std::string text(sqlite3_stmt* statement, int column) {
    return std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                       sqlite3_column_bytes(statement, column));
}
Uuid uuid(sqlite3_stmt* statement, int column) {
    return *Uuid::fromBytes(std::string_view(static_cast<const char*>(sqlite3_column_blob(statement, column)),
                                             sqlite3_column_bytes(statement, column)));
}

std::vector<ThreadRecord> plainPage(sqlite3_stmt* page, int64_t offset) {
    sqlite3_bind_int64(page, 1, kPageSize);
    sqlite3_bind_int64(page, 2, offset);
    std::vector<ThreadRecord> threads;
    while (sqlite3_step(page) == SQLITE_ROW) {
        threads.push_back(ThreadRecord{uuid(page, 0), *quillo::db::parseDatabaseDate(text(page, 1)), text(page, 2)});
    }
    sqlite3_reset(page);
    return threads;
}

constexpr const char* kPlainPage = "SELECT * from thread ORDER BY createdOn DESC, rowid DESC LIMIT ? OFFSET ?";

void BM_OpenAndFirstPage_Ours(benchmark::State& state) {
    const auto& file = corpus().file;
    for (auto _ : state) {
        AppDatabase database(file);
        auto page = database.dbWriter().read([](Database& db) {
            return db.fetchAll<ThreadRecord>(quillo::statements::threadPage, {int64_t{kPageSize}, int64_t{0}});
        });
        benchmark::DoNotOptimize(page);
    }
}

void BM_OpenAndFirstPage_Plain(benchmark::State& state) {
    const auto& file = corpus().file;
    for (auto _ : state) {
        Plain plain(file);
        plain.exec("CREATE TABLE IF NOT EXISTS schema_migrations (identifier TEXT NOT NULL PRIMARY KEY)");
        sqlite3_stmt* migrations = plain.prepare("SELECT identifier FROM schema_migrations");
        while (sqlite3_step(migrations) == SQLITE_ROW) benchmark::DoNotOptimize(text(migrations, 0));
        sqlite3_finalize(migrations);
        sqlite3_stmt* page = plain.prepare(kPlainPage);
        auto threads = plainPage(page, 0);
        benchmark::DoNotOptimize(threads);
        sqlite3_finalize(page);
    }
}

void BM_LaterPage_Ours(benchmark::State& state) {
    AppDatabase database(corpus().file);
    for (auto _ : state) {
        auto page = database.dbWriter().read([](Database& db) {
            return db.fetchAll<ThreadRecord>(quillo::statements::threadPage, {int64_t{kPageSize}, int64_t{900}});
        });
        benchmark::DoNotOptimize(page);
    }
}

void BM_LaterPage_Plain(benchmark::State& state) {
    Plain plain(corpus().file);
    sqlite3_stmt* page = plain.prepare(kPlainPage);
    for (auto _ : state) {
        auto threads = plainPage(page, 900);
        benchmark::DoNotOptimize(threads);
    }
    sqlite3_finalize(page);
}

// Reports the median of single iterations beside Google Benchmark's mean.
template <class F>
void timeEach(benchmark::State& state, F&& operation) {
    std::vector<double> microseconds;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        operation();
        microseconds.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::nth_element(microseconds.begin(), microseconds.begin() + microseconds.size() / 2, microseconds.end());
    state.counters["median_us"] = microseconds[microseconds.size() / 2];
}

void BM_InsertMessage_Ours(benchmark::State& state) {
    AppDatabase database(corpus().file);
    const Uuid thread = corpus().threadIds[kThreads / 2];
    const std::string body(490, 'x');
    timeEach(state, [&] {
        MessageRecord record{Uuid::random(), thread, Date(std::chrono::seconds(1'800'000'000)), body, true};
        database.dbWriter().write([&](Database& db) { db.insert(record); });
    });
}

void BM_InsertMessage_Plain(benchmark::State& state) {
    Plain plain(corpus().file);
    const Uuid thread = corpus().threadIds[kThreads / 2];
    const std::string body(490, 'x');
    const std::string date = quillo::db::formatDatabaseDate(Date(std::chrono::seconds(1'800'000'000)));
    sqlite3_stmt* begin = plain.prepare("BEGIN IMMEDIATE");
    sqlite3_stmt* commit = plain.prepare("COMMIT");
    sqlite3_stmt* insert = plain.prepare(
        "INSERT INTO \"Message\" (\"id\", \"threadId\", \"createdOn\", \"text\", \"isFromUser\") VALUES (?, ?, ?, ?, ?)");
    timeEach(state, [&] {
        const Uuid id = Uuid::random();
        sqlite3_step(begin);
        sqlite3_reset(begin);
        sqlite3_bind_blob(insert, 1, id.bytes().data(), 16, SQLITE_STATIC);
        sqlite3_bind_blob(insert, 2, thread.bytes().data(), 16, SQLITE_STATIC);
        sqlite3_bind_text(insert, 3, date.data(), static_cast<int>(date.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert, 4, body.data(), static_cast<int>(body.size()), SQLITE_STATIC);
        sqlite3_bind_int(insert, 5, 1);
        if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(plain.db));
        sqlite3_reset(insert);
        sqlite3_step(commit);
        sqlite3_reset(commit);
    });
    sqlite3_finalize(begin);
    sqlite3_finalize(commit);
    sqlite3_finalize(insert);
}

// A page of a thread's messages and each message's images, in one read,
// as the thread loader reads them.
void messagePage_Ours(benchmark::State& state, const std::filesystem::path& file, std::string_view sql,
                      const quillo::db::StatementArguments& arguments, size_t expected) {
    AppDatabase database(file);
    for (auto _ : state) {
        auto loaded = database.dbWriter().read([&](Database& db) {
            auto messages = db.fetchAll<MessageRecord>(sql, arguments);
            size_t images = 0;
            for (const auto& message : messages) {
                images += db.fetchAll<ImageRecord>(quillo::statements::imagesOfMessage, {message.id}).size();
            }
            return std::pair(std::move(messages), images);
        });
        if (loaded.first.size() != expected) state.SkipWithError("wrong message count");
        benchmark::DoNotOptimize(loaded);
    }
}

// The same by hand: the thread is the first argument, `bindRest` binds the
// others.
void messagePage_Plain(benchmark::State& state, const std::filesystem::path& file, const Uuid& thread,
                       const char* sql, const std::function<void(sqlite3_stmt*)>& bindRest, size_t expected) {
    Plain plain(file);
    sqlite3_stmt* begin = plain.prepare("BEGIN");
    sqlite3_stmt* commit = plain.prepare("COMMIT");
    sqlite3_stmt* messages = plain.prepare(sql);
    sqlite3_stmt* images = plain.prepare("SELECT * from image WHERE messageId = ? ORDER BY createdOn ASC, rowid ASC");
    for (auto _ : state) {
        sqlite3_step(begin);
        sqlite3_reset(begin);
        std::vector<MessageRecord> records;
        sqlite3_bind_blob(messages, 1, thread.bytes().data(), 16, SQLITE_STATIC);
        if (bindRest) bindRest(messages);
        while (sqlite3_step(messages) == SQLITE_ROW) {
            records.push_back(MessageRecord{uuid(messages, 0), uuid(messages, 2),
                                            *quillo::db::parseDatabaseDate(text(messages, 1)), text(messages, 3),
                                            sqlite3_column_int(messages, 4) != 0});
        }
        sqlite3_reset(messages);
        size_t found = 0;
        for (const auto& record : records) {
            sqlite3_bind_blob(images, 1, record.id.bytes().data(), 16, SQLITE_STATIC);
            while (sqlite3_step(images) == SQLITE_ROW) ++found;
            sqlite3_reset(images);
        }
        sqlite3_step(commit);
        sqlite3_reset(commit);
        if (records.size() != expected) state.SkipWithError("wrong message count");
        benchmark::DoNotOptimize(records);
        benchmark::DoNotOptimize(found);
    }
    sqlite3_finalize(begin);
    sqlite3_finalize(commit);
    sqlite3_finalize(messages);
    sqlite3_finalize(images);
}

constexpr const char* kPlainNewestMessages =
    "SELECT * from message WHERE threadId = ? ORDER BY createdOn DESC, rowid DESC LIMIT 500";

void BM_LoadThread_Ours(benchmark::State& state) {
    const Uuid thread = corpus().threadIds[kThreads / 4];
    messagePage_Ours(state, corpus().file, quillo::statements::newestMessagesOfThread, {thread}, kMessagesPerThread);
}

void BM_LoadThread_Plain(benchmark::State& state) {
    messagePage_Plain(state, corpus().file, corpus().threadIds[kThreads / 4], kPlainNewestMessages, nullptr,
                      kMessagesPerThread);
}

// One thread of 100,000 short messages, the newest last.
struct LongThreadCorpus {
    static constexpr int kMessages = 100'000;
    std::filesystem::path folder;
    std::filesystem::path file;
    Uuid threadId = Uuid::random();

    LongThreadCorpus() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillo-bench-long-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        folder = pattern;
        file = folder / "db.sqlite";
        AppDatabase database(file);
        const Date created = Date(std::chrono::seconds(1'700'000'000));
        database.dbWriter().write([&](Database& db) {
            db.insert(ThreadRecord{threadId, created, "long"});
            for (int m = 0; m < kMessages; ++m) {
                db.insert(MessageRecord{Uuid::random(), threadId, created + std::chrono::milliseconds(250 * m),
                                        "message " + std::to_string(m) + " of the long thread", m % 2 == 0});
            }
        });
    }
    ~LongThreadCorpus() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

LongThreadCorpus& longThread() {
    static LongThreadCorpus instance;
    return instance;
}

// The date of the message in the middle of the long thread.
std::string middleOfLongThread() {
    return quillo::db::formatDatabaseDate(Date(std::chrono::seconds(1'700'000'000)) +
                                          std::chrono::milliseconds(250 * LongThreadCorpus::kMessages / 2));
}

// The newest page of the long thread, and the one before its middle.
void BM_LongThreadFirstPage_Ours(benchmark::State& state) {
    messagePage_Ours(state, longThread().file, quillo::statements::newestMessagesOfThread, {longThread().threadId},
                     500);
}
void BM_LongThreadFirstPage_Plain(benchmark::State& state) {
    messagePage_Plain(state, longThread().file, longThread().threadId, kPlainNewestMessages, nullptr, 500);
}
void BM_LongThreadOlderPage_Ours(benchmark::State& state) {
    messagePage_Ours(state, longThread().file, quillo::statements::messagesOfThreadBefore,
                     {longThread().threadId, middleOfLongThread(), int64_t{1} << 40}, 500);
}
void BM_LongThreadOlderPage_Plain(benchmark::State& state) {
    const auto middle = middleOfLongThread();
    messagePage_Plain(state, longThread().file, longThread().threadId,
                      "SELECT * from message WHERE threadId = ? AND (createdOn, rowid) < (?, ?) "
                      "ORDER BY createdOn DESC, rowid DESC LIMIT 500",
                      [&](sqlite3_stmt* statement) {
                          sqlite3_bind_text(statement, 2, middle.data(), static_cast<int>(middle.size()),
                                            SQLITE_STATIC);
                          sqlite3_bind_int64(statement, 3, int64_t{1} << 40);
                      },
                      500);
}

// The integrity check an open could run to find a damaged page early; it is
// left out of the open while it costs more than 50 ms on this corpus.
void BM_QuickCheck(benchmark::State& state) {
    const auto& file = corpus().file;
    { AppDatabase warm(file); }
    for (auto _ : state) {
        Database db(file.string(), Database::Options{});
        auto verdict = db.fetchValue<std::string>("PRAGMA quick_check");
        if (verdict != "ok") state.SkipWithError("damaged corpus");
    }
}

BENCHMARK(BM_QuickCheck)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenAndFirstPage_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenAndFirstPage_Plain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LaterPage_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LaterPage_Plain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InsertMessage_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InsertMessage_Plain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadThread_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadThread_Plain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LongThreadFirstPage_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LongThreadFirstPage_Plain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LongThreadOlderPage_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LongThreadOlderPage_Plain)->Unit(benchmark::kMicrosecond);

}  // namespace
