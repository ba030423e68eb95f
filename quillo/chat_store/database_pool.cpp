#include "quillo/chat_store/database_pool.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/waiting.hpp"

namespace quillo::db {

namespace {

bool isBusy(const DatabaseError& error) {
    const int primary = error.resultCode() & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// The switch needs the file to itself for a moment, and SQLite does not
// call the busy handler for it when another connection is opening the same
// new file; so it is tried again until the busy time-out has passed. This
// waits on the file, not on the program's clock.
void switchToWriteAheadLog(Database& db, platform::Duration busyTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + busyTimeout;
    for (;;) {
        std::optional<std::string> mode;
        try {
            mode = db.fetchValue<std::string>("PRAGMA journal_mode = WAL");
        } catch (const DatabaseError& error) {
            if (!isBusy(error) || std::chrono::steady_clock::now() >= deadline) throw;
        }
        if (mode == "wal") return;
        if (mode && std::chrono::steady_clock::now() >= deadline) {
            throw DatabaseError(SQLITE_ERROR, "could not switch to the write-ahead log (" + *mode + ")");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

// Waits park on platform::Parking, so the manual-time harness sees a thread
// waiting for a connection as parked.
struct DatabasePool::State {
    std::filesystem::path path;
    Configuration configuration;

    std::mutex mutex;
    std::unique_ptr<Database> writer;
    bool writerBusy = false;
    std::deque<platform::Parking*> writerWaiters;
    std::vector<std::unique_ptr<Database>> idleReaders;
    size_t readerCount = 0;
    std::deque<platform::Parking*> readerWaiters;

    static void wakeFirst(std::deque<platform::Parking*>& waiters) {
        if (!waiters.empty()) waiters.front()->wake();
    }
    static void waitTurn(std::unique_lock<std::mutex>& lock, std::deque<platform::Parking*>& waiters) {
        platform::Parking parking;
        waiters.push_back(&parking);
        parking.park(lock);
        waiters.erase(std::find(waiters.begin(), waiters.end(), &parking));
    }
};

DatabasePool::DatabasePool(const std::filesystem::path& path, Configuration configuration)
    : state_(std::make_shared<State>()) {
    state_->path = path;
    state_->configuration = configuration;
    if (configuration.inMemory) {
        state_->writer = std::make_unique<Database>(
            ":memory:", Database::Options{.mode = Database::Mode::readWrite, .busyTimeout = configuration.busyTimeout});
        return;
    }
    if (configuration.readOnlyReason) {
        // Opened once here, so that a file that cannot be read fails now.
        Lease lease(*state_);
        return;
    }
    state_->writer = std::make_unique<Database>(
        path.string(), Database::Options{.mode = Database::Mode::readWrite, .busyTimeout = configuration.busyTimeout});
    try {
        switchToWriteAheadLog(*state_->writer, configuration.busyTimeout);
    } catch (const DatabaseError& error) {
        if (error.isDamage() && configuration.onDamage) configuration.onDamage();
        throw;
    }
    // With the write-ahead log this keeps the file consistent through any
    // crash and loses nothing when the program dies; only a power cut may
    // drop the last commits. A commit then costs no disk flush.
    state_->writer->execute("PRAGMA synchronous = NORMAL");
}

const std::optional<std::string>& DatabasePool::readOnlyReason() const { return state_->configuration.readOnlyReason; }

bool DatabasePool::isInMemory() const { return state_->configuration.inMemory; }

void DatabasePool::reportDamage() const {
    if (state_->configuration.onDamage) state_->configuration.onDamage();
}

DatabasePool::WriterTurn::WriterTurn(State& state) : state_(state) {
    if (const auto& reason = state_.configuration.readOnlyReason) throw DatabaseError(SQLITE_READONLY, *reason);
    std::unique_lock lock(state_.mutex);
    while (state_.writerBusy) State::waitTurn(lock, state_.writerWaiters);
    state_.writerBusy = true;
}

DatabasePool::WriterTurn::~WriterTurn() {
    std::lock_guard lock(state_.mutex);
    state_.writerBusy = false;
    State::wakeFirst(state_.writerWaiters);
}

Database& DatabasePool::WriterTurn::database() { return *state_.writer; }

DatabasePool::Lease::Lease(State& state) : state_(state) {
    std::unique_lock lock(state_.mutex);
    for (;;) {
        if (!state_.idleReaders.empty()) {
            database = std::move(state_.idleReaders.back());
            state_.idleReaders.pop_back();
            return;
        }
        if (state_.readerCount < state_.configuration.maximumReaderCount) break;
        State::waitTurn(lock, state_.readerWaiters);
    }
    ++state_.readerCount;
    lock.unlock();
    try {
        const Database::Options options{.mode = Database::Mode::readOnly,
                                        .busyTimeout = state_.configuration.busyTimeout};
        try {
            database = std::make_unique<Database>(state_.path.string(), options);
        } catch (const DatabaseError& error) {
            // A file in the write-ahead log needs a shared-memory file
            // beside it, which a read-only folder cannot hold; nothing
            // writes a file only read, so it is read as it stands.
            if (!state_.configuration.readOnlyReason || (error.resultCode() & 0xff) != SQLITE_CANTOPEN) throw;
            auto immutable = options;
            immutable.immutable = true;
            database = std::make_unique<Database>(state_.path.string(), immutable);
        }
    } catch (...) {
        lock.lock();
        --state_.readerCount;
        State::wakeFirst(state_.readerWaiters);
        throw;
    }
}

DatabasePool::Lease::~Lease() {
    std::lock_guard lock(state_.mutex);
    state_.idleReaders.push_back(std::move(database));
    State::wakeFirst(state_.readerWaiters);
}

void DatabasePool::releaseMemory() const {
    if (state_->writer && !state_->configuration.readOnlyReason) {
        WriterTurn turn(*state_);
        turn.database().releaseMemory();
    }
    // Each idle reader is taken as a read would take it, released, and put
    // back at the end, so none is visited twice.
    size_t idle = 0;
    {
        std::lock_guard lock(state_->mutex);
        idle = state_->idleReaders.size();
    }
    for (; idle > 0; --idle) {
        std::unique_ptr<Database> reader;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->idleReaders.empty()) return;
            reader = std::move(state_->idleReaders.front());
            state_->idleReaders.erase(state_->idleReaders.begin());
        }
        reader->releaseMemory();
        std::lock_guard lock(state_->mutex);
        state_->idleReaders.push_back(std::move(reader));
        State::wakeFirst(state_->readerWaiters);
    }
}

void DatabaseMigrator::registerMigration(std::string identifier, std::function<void(Database&)> migrate) {
    migrations_.emplace_back(std::move(identifier), std::move(migrate));
}

std::vector<std::string> DatabaseMigrator::appliedIdentifiers(Database& db) {
    std::vector<std::string> identifiers;
    db.forEachRow("SELECT identifier FROM schema_migrations", {}, [&](const Row& row) {
        identifiers.push_back(row.first<std::string>());
        return true;
    });
    return identifiers;
}

void DatabaseMigrator::migrate(const DatabasePool& pool) const {
    try {
        const auto applied = pool.read([](Database& db) { return appliedIdentifiers(db); });
        const auto isApplied = [&](const auto& migration) {
            return std::find(applied.begin(), applied.end(), migration.first) != applied.end();
        };
        if (std::all_of(migrations_.begin(), migrations_.end(), isApplied)) return;
    } catch (const DatabaseError& error) {
        // A new file has no bookkeeping table yet.
        if (error.isDamage()) throw;
    }
    pool.writeWithoutTransaction([&](Database& db) {
        for (const auto& [identifier, migration] : migrations_) {
            // Foreign keys are checked once, at the end of the migration, so
            // that a table can be rebuilt under its references.
            db.execute("PRAGMA foreign_keys = OFF");
            try {
                db.execute("BEGIN IMMEDIATE");
                db.execute("CREATE TABLE IF NOT EXISTS schema_migrations (identifier TEXT NOT NULL PRIMARY KEY)");
                if (db.fetchValue<int64_t>("SELECT 1 FROM schema_migrations WHERE identifier = ?", {identifier})) {
                    db.execute("COMMIT");
                    db.execute("PRAGMA foreign_keys = ON");
                    continue;
                }
                migration(db);
                db.execute("INSERT INTO schema_migrations (identifier) VALUES (?)", {identifier});
                bool violated = false;
                db.forEachRow("PRAGMA foreign_key_check", {}, [&](const Row&) {
                    violated = true;
                    return false;
                });
                if (violated) {
                    throw DatabaseError(SQLITE_CONSTRAINT_FOREIGNKEY,
                                        "FOREIGN KEY constraint violation after migration " + identifier);
                }
                db.execute("COMMIT");
            } catch (...) {
                db.rollbackTransaction();
                db.execute("PRAGMA foreign_keys = ON");
                throw;
            }
            db.execute("PRAGMA foreign_keys = ON");
        }
    });
}

}  // namespace quillo::db
