// Starts the chat store the way the application does, in the data folder
// the environment names, and checks the schema: exits 0 when every
// migration is in place.
#include "quillo/chat_store/app_database.hpp"

int main() {
    const auto& pool = quillo::AppDatabase::shared().dbWriter();
    const auto applied =
        pool.read([](quillo::db::Database& db) { return quillo::db::DatabaseMigrator::appliedIdentifiers(db); });
    return applied.size() == quillo::AppDatabase::migrator().count() ? 0 : 1;
}
