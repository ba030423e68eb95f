#pragma once
// A chat store of its own for each test: a data folder in a temporary
// directory, a fresh shared database, an event bus, the manual clock and
// captured printed lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/logger.hpp"
#include "platform/core/manual_time.hpp"
#include "platform/process/process.hpp"
#include "quillo/chat_store/app_database.hpp"
#include "quillo/chat_store/history_writer.hpp"
#include "quillo/shell/dependency_injector.hpp"
#include "quillo/shell/event_publisher.hpp"
#include "tests/support/scratch.hpp"

namespace quillo {

class ChatStoreTest : public ::testing::Test {
protected:
    ChatStoreTest() : dataHome_("XDG_DATA_HOME", dir.path().string()) {
        AppDatabase::reopenShared();
        DependencyInjector::registerService(eventPublisher);
        HistoryWriter::shared();  // its thread running before the first write
    }
    // Writes the test left failing belong to its history, not the next one's.
    ~ChatStoreTest() override {
        time.settle();
        HistoryWriter::shared().discardUnsaved();
    }

    std::filesystem::path databaseFile() const { return dir.path() / "com.tollwick.vrex" / "db.sqlite"; }
    const db::DatabasePool& database() const { return AppDatabase::shared().dbWriter(); }
    // A connection of its own to the migrated database, for changes behind
    // the store's back.
    std::unique_ptr<db::Database> otherConnection() const {
        database();
        return std::make_unique<db::Database>(databaseFile().string(), db::Database::Options{});
    }
    int64_t count(const std::string& table) const {
        return *database().read(
            [&](db::Database& db) { return db.fetchValue<int64_t>("SELECT COUNT(*) FROM " + table); });
    }

    testing_support::TempDir dir;
    std::shared_ptr<EventPublisher> eventPublisher = std::make_shared<EventPublisher>();
    platform::ManualTime time;
    platform::PrintCapture printed;

private:
    testing_support::ScopedEnv dataHome_;
};

// What a second program reads of the history in the data folder the
// environment names, run behind the prefix command if one is given: its
// end, the messages it printed (one line each: "user" or "answer", the
// stored status, the text, tab-separated) and its standard error.
struct HistoryRead {
    platform::Process::Termination end;
    std::vector<std::string> lines;
    std::string errors;
};

inline HistoryRead readHistoryInOtherProcess(std::vector<std::string> prefix = {}) {
    platform::Process process;
    prefix.push_back(testing_support::builtPath("tests/quillo/chat_store/read_chat_history").string());
    process.setExecutable(prefix.front());
    process.setArguments(std::vector<std::string>(prefix.begin() + 1, prefix.end()));
    auto output = std::make_shared<std::string>();
    auto errors = std::make_shared<std::string>();
    process.setStandardOutput(platform::Process::Stream::pipe);
    process.setStandardError(platform::Process::Stream::pipe);
    process.setStandardOutputHandler([output](std::string_view chunk) { output->append(chunk); });
    process.setStandardErrorHandler([errors](std::string_view chunk) { errors->append(chunk); });
    process.launch();
    HistoryRead read{process.waitUntilExit(), {}, *errors};
    size_t start = 0;
    for (size_t end; (end = output->find('\n', start)) != std::string::npos; start = end + 1) {
        read.lines.push_back(output->substr(start, end - start));
    }
    return read;
}

}  // namespace quillo
