// Opens the chat history the way the application does, in the data folder
// the environment names, as a second program would after a fault: prints
// the opening notice on standard error, then every message, oldest first,
// one line each: "user" or "answer", its stored status ("complete" when
// none) and its text, separated by tabs.
#include <iostream>

#include "quillo/chat_store/app_database.hpp"

int main() {
    const auto& pool = quillo::AppDatabase::shared().dbWriter();
    if (auto notice = quillo::AppDatabase::takeOpeningNotice()) std::cerr << *notice << "\n";
    const auto messages = pool.read([](quillo::db::Database& db) {
        return db.fetchAll<quillo::MessageRecord>("SELECT * FROM message ORDER BY createdOn, rowid");
    });
    for (const auto& message : messages) {
        std::cout << (message.isFromUser ? "user" : "answer") << "\t" << message.status.value_or("complete") << "\t"
                  << message.text.value_or("") << "\n";
    }
    return 0;
}
