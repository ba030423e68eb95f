#pragma once
// A chat store of its own for each test: a data folder in a temporary
// directory, a fresh shared database, an event bus, the manual clock and
// captured printed lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "platform/core/logger.hpp"
#include "platform/core/manual_time.hpp"
#include "quillo/chat_store/app_database.hpp"
#include "quillo/shell/dependency_injector.hpp"
#include "quillo/shell/event_publisher.hpp"
#include "tests/support/scratch.hpp"

namespace quillo {

class ChatStoreTest : public ::testing::Test {
protected:
    ChatStoreTest() : dataHome_("XDG_DATA_HOME", dir.path().string()) {
        AppDatabase::reopenShared();
        DependencyInjector::registerService(eventPublisher);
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

}  // namespace quillo
