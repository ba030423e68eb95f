#pragma once
// A database file shared by the whole application: one writer connection,
// on which every write runs in its own transaction, one at a time, and a
// few reader connections, each read one snapshot, running beside writes
// (write-ahead log). Foreign keys are enforced on every connection.
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/core/main_queue.hpp"
#include "platform/core/task.hpp"
#include "quillo/chat_store/database.hpp"

namespace quillo::db {

// The outcome of an asynchronous operation: its value or its error.
template <class T>
class Result {
public:
    static Result success(T value) { return Result(std::move(value)); }
    static Result failure(std::exception_ptr error) { return Result(std::move(error)); }

    bool isSuccess() const { return std::holds_alternative<T>(outcome_); }
    // The value; rethrows the error.
    T& get() {
        if (auto* error = std::get_if<std::exception_ptr>(&outcome_)) std::rethrow_exception(*error);
        return std::get<T>(outcome_);
    }
    std::exception_ptr error() const {
        auto* error = std::get_if<std::exception_ptr>(&outcome_);
        return error ? *error : nullptr;
    }

private:
    explicit Result(T value) : outcome_(std::move(value)) {}
    explicit Result(std::exception_ptr error) : outcome_(std::move(error)) {}
    std::variant<T, std::exception_ptr> outcome_;
};

struct PoolConfiguration {
    size_t maximumReaderCount = 5;
    platform::Duration busyTimeout = platform::seconds(5);
    // Told, on the failing thread, each time an operation finds the file
    // damaged; the operation still fails with its error.
    std::function<void()> onDamage = nullptr;
    // Set: the file is only read. No writer is opened and the journal mode
    // is left as it is; every write fails with SQLITE_READONLY and this
    // reason.
    std::optional<std::string> readOnlyReason = std::nullopt;
    // Set: the path is ignored and the database lives in memory, on one
    // connection that reads and writes; it ends with the pool.
    bool inMemory = false;
};

class DatabasePool {
public:
    using Configuration = PoolConfiguration;

    // Opens (creating) the file and switches it to the write-ahead log,
    // waiting up to the busy time-out while another connection holds the
    // file; throws DatabaseError. A read-only pool opens a reader instead.
    explicit DatabasePool(const std::filesystem::path& path, Configuration configuration = {});

    // Why nothing can be written; nothing for a pool that writes.
    const std::optional<std::string>& readOnlyReason() const;
    bool isInMemory() const;

    // Runs the block in one transaction on the writer: commits when it
    // returns, rolls back and rethrows when it throws. The calling thread
    // waits for its turn and for the commit.
    template <class F>
    std::invoke_result_t<F, Database&> write(F&& block) const {
        return reportingDamage(
            [&] { return withWriter([&](Database& db) { return inTransaction(db, "BEGIN IMMEDIATE", "COMMIT", block); }); });
    }

    // Runs the block on the writer outside any transaction.
    template <class F>
    std::invoke_result_t<F, Database&> writeWithoutTransaction(F&& block) const {
        return reportingDamage([&] { return withWriter(block); });
    }

    // Runs the block on a reader in a read-only transaction, so everything
    // it reads comes from one committed state of the database.
    template <class F>
    std::invoke_result_t<F, Database&> read(F&& block) const {
        return reportingDamage([&] {
            if (isInMemory()) {
                return withWriter([&](Database& db) { return inTransaction(db, "BEGIN DEFERRED", "COMMIT", block); });
            }
            Lease lease(*state_);
            return inTransaction(*lease.database, "BEGIN DEFERRED", "COMMIT", block);
        });
    }

    // The same as read and write, off the calling thread: the completion
    // gets the outcome on the main queue.
    template <class F, class C>
    void asyncRead(F block, C completion) const {
        async(std::move(block), std::move(completion), [](const DatabasePool& pool, F& b) { return pool.read(b); });
    }
    template <class F, class C>
    void asyncWrite(F block, C completion) const {
        async(std::move(block), std::move(completion), [](const DatabasePool& pool, F& b) { return pool.write(b); });
    }

    // Every connection frees the pages it keeps in its cache: the writer in
    // its turn, then each reader not in use (one in use keeps its own).
    // Waits for the writer: call off the main thread.
    void releaseMemory() const;

private:
    struct State;

    // A reader connection held for one read.
    class Lease {
    public:
        explicit Lease(State& state);
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        std::unique_ptr<Database> database;

    private:
        State& state_;
    };

    // Holds the writer for the lifetime of the guard.
    class WriterTurn {
    public:
        explicit WriterTurn(State& state);
        ~WriterTurn();
        WriterTurn(const WriterTurn&) = delete;
        WriterTurn& operator=(const WriterTurn&) = delete;
        Database& database();

    private:
        State& state_;
    };

    template <class F>
    decltype(auto) reportingDamage(F&& operation) const {
        try {
            return operation();
        } catch (const DatabaseError& error) {
            if (error.isDamage()) reportDamage();
            throw;
        }
    }
    void reportDamage() const;

    template <class F>
    decltype(auto) withWriter(F&& block) const {
        WriterTurn turn(*state_);
        return block(turn.database());
    }

    template <class F>
    static std::invoke_result_t<F, Database&> inTransaction(Database& db, const char* begin, const char* commit,
                                                           F& block) {
        db.execute(begin);
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<F, Database&>>) {
                block(db);
                db.execute(commit);
            } else {
                auto value = block(db);
                db.execute(commit);
                return value;
            }
        } catch (...) {
            db.rollbackTransaction();
            throw;
        }
    }

    template <class F, class C, class Run>
    void async(F block, C completion, Run run) const {
        using Value = std::invoke_result_t<F&, Database&>;
        using Stored = std::conditional_t<std::is_void_v<Value>, std::monostate, Value>;
        DatabasePool pool = *this;
        platform::Task<>::run([pool, block = std::move(block), completion = std::move(completion), run]() mutable {
            auto result = std::make_shared<std::optional<Result<Stored>>>();
            try {
                if constexpr (std::is_void_v<Value>) {
                    run(pool, block);
                    result->emplace(Result<Stored>::success(std::monostate{}));
                } else {
                    result->emplace(Result<Stored>::success(run(pool, block)));
                }
            } catch (...) {
                result->emplace(Result<Stored>::failure(std::current_exception()));
            }
            platform::MainQueue::async([completion, result] { completion(std::move(**result)); });
        });
    }

    std::shared_ptr<State> state_;
};

// Named schema changes, applied once each, in the order registered. The
// identifiers of applied migrations are kept in the table
// "schema_migrations"; each migration runs in its own transaction with its
// identifier, and foreign keys are checked at its end. Programs that start
// at once on one file apply each migration once: whether it is applied is
// read inside the transaction that would apply it. A file with every
// migration applied is only read, so another program's write transaction
// does not hold up the start.
class DatabaseMigrator {
public:
    static constexpr const char* kBookkeepingTable = "schema_migrations";

    void registerMigration(std::string identifier, std::function<void(Database&)> migrate);
    // Applies every migration not yet applied; throws on the first failure,
    // which leaves that migration undone.
    void migrate(const DatabasePool& pool) const;
    static std::vector<std::string> appliedIdentifiers(Database& db);
    size_t count() const { return migrations_.size(); }

private:
    std::vector<std::pair<std::string, std::function<void(Database&)>>> migrations_;
};

}  // namespace quillo::db
