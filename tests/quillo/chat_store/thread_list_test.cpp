#include <gtest/gtest.h>

#include <algorithm>

#include "platform/core/task.hpp"
#include "quillo/chat_store/thread_list.hpp"
#include "tests/quillo/chat_store/chat_store_fixture.hpp"

namespace quillo {
namespace {

using platform::Date;
using platform::Uuid;
using namespace std::chrono_literals;

// Thread i was made at second i; its messages follow it by milliseconds.
Date threadDate(int i) { return Date(std::chrono::seconds(1'700'000'000 + 10 * i)); }

class ThreadListTest : public ChatStoreTest {
protected:
    ThreadListTest() {
        DependencyInjector::registerService(store);
        DependencyInjector::registerService(loader);
    }

    // Stores `count` threads, oldest first, titled by their number.
    std::vector<Uuid> storeThreads(int count) {
        std::vector<Uuid> ids;
        database().write([&](db::Database& db) {
            for (int i = 0; i < count; ++i) {
                ids.push_back(Uuid::random());
                db.insert(ThreadRecord{ids.back(), threadDate(i), std::to_string(i)});
            }
        });
        return ids;
    }

    std::vector<Uuid> storeMessages(const Uuid& threadId, int count, Date start) {
        std::vector<Uuid> ids;
        database().write([&](db::Database& db) {
            for (int i = 0; i < count; ++i) {
                ids.push_back(Uuid::random());
                db.insert(MessageRecord{ids.back(), threadId, start + std::chrono::milliseconds(i),
                                        "message " + std::to_string(i), i % 2 == 0});
            }
        });
        return ids;
    }

    std::shared_ptr<ThreadManager> startManager() {
        auto manager = std::make_shared<ThreadManager>();
        DependencyInjector::registerService(manager);
        EXPECT_TRUE(time.settle());
        EXPECT_TRUE(manager->initialThreadsLoaded.get());
        return manager;
    }

    std::vector<std::string> titlesInStore() const {
        std::vector<std::string> titles;
        const auto threads = store->threads.get();
        for (const auto& id : store->sortedThreads.get()) titles.push_back(threads.at(id)->title.get());
        return titles;
    }

    std::shared_ptr<ThreadStore> store = std::make_shared<ThreadStore>();
    std::shared_ptr<ThreadLoader> loader = std::make_shared<ThreadLoader>();
};

std::vector<std::string> numbered(int from, int to) {
    std::vector<std::string> titles;
    for (int i = from; i < to; ++i) titles.push_back(std::to_string(i));
    return titles;
}

TEST_F(ThreadListTest, EmptyDatabaseGetsOneNewUnstoredThreadWithoutEvents) {
    int busEvents = 0, created = 0;
    auto onBus = eventPublisher->newThread.sink([&](const auto&) { ++busEvents; });
    auto manager = std::make_shared<ThreadManager>();
    auto onCreated = manager->newThreadCreated.sink([&](const Uuid&) { ++created; });
    DependencyInjector::registerService(manager);
    EXPECT_FALSE(manager->initialThreadsLoaded.get());
    ASSERT_TRUE(time.settle());

    EXPECT_TRUE(manager->initialThreadsLoaded.get());
    ASSERT_EQ(manager->sortedThreads.get().size(), 1u);
    auto thread = manager->getLastThread();
    EXPECT_EQ(thread->id, store->sortedThreads.get().front());
    EXPECT_FALSE(thread->isPersisted());
    EXPECT_NE(thread->title.get().find('-'), std::string::npos);
    EXPECT_EQ(busEvents + created, 0);
    EXPECT_EQ(count("thread"), 0);
    EXPECT_TRUE(printed.contains("ThreadManager init threadList is empty"));
}

TEST_F(ThreadListTest, InitialLoadTakesThe200NewestThreadsOldestFirst) {
    const auto ids = storeThreads(250);
    storeMessages(ids[249], 600, threadDate(249));
    // A question and its answer stored within the same millisecond.
    const Uuid question = Uuid::random(), answer = Uuid::random();
    database().write([&](db::Database& db) {
        db.insert(MessageRecord{question, ids[248], threadDate(248), "question", true});
        db.insert(MessageRecord{answer, ids[248], threadDate(248), "answer", false});
    });

    auto manager = startManager();
    EXPECT_EQ(titlesInStore(), numbered(50, 250));
    EXPECT_EQ(manager->sortedThreads.get(), store->sortedThreads.get());
    EXPECT_EQ(manager->getLastThread()->id, ids[249]);
    EXPECT_TRUE(printed.contains("ThreadManager init - 200 threads loaded."));
    EXPECT_TRUE(printed.contains("ThreadLoader syncLoadMoreThreads currentNumThreadLoaded=0 target=200"));
    EXPECT_TRUE(printed.contains("ThreadLoader loadThreads limit=200 offset=0 currentNumThreadsLoaded=0"));

    const auto newest = manager->getLastThread()->messages.get();
    ASSERT_EQ(newest.size(), 500u);
    EXPECT_EQ(newest.front()->text.get(), "message 100");
    EXPECT_EQ(newest.back()->text.get(), "message 599");
    EXPECT_TRUE(std::all_of(newest.begin(), newest.end(), [](const auto& m) {
        return m->status().get() == Message::Status::complete;
    }));
    const auto pair = manager->threads().at(ids[248])->messages.get();
    ASSERT_EQ(pair.size(), 2u);
    EXPECT_EQ(pair[0]->id, question);
    EXPECT_EQ(pair[1]->id, answer);
    EXPECT_TRUE(manager->threads().at(ids[248])->isPersisted());

    // Adding to a loaded thread writes no thread row.
    manager->getLastThread()->addMessage(std::make_shared<Message>(
        Uuid::random(), ids[249], platform::Clock::current().date(), "more", true, std::vector<LLMImage>{},
        Message::Status::loading));
    EXPECT_EQ(count("thread"), 250);
    EXPECT_FALSE(printed.contains("UNIQUE constraint failed: thread.id"));
}

TEST_F(ThreadListTest, LaterPagesGoInFrontAndNoPageIsReadTwice) {
    storeThreads(7);
    auto page = platform::Task<std::vector<std::shared_ptr<Thread>>>::run([&] { return loader->loadThreads(3, 2); })
                    .value();
    std::vector<std::string> titles;
    for (const auto& thread : page) titles.push_back(thread->title.get());
    EXPECT_EQ(titles, (std::vector<std::string>{"2", "3", "4"}));

    auto load = [&](int64_t n) { platform::Task<>::run([&, n] { loader->syncLoadMoreThreads(n); }); };
    load(3);
    ASSERT_TRUE(time.settle());
    EXPECT_EQ(titlesInStore(), numbered(4, 7));
    load(6);
    ASSERT_TRUE(time.settle());
    EXPECT_EQ(titlesInStore(), numbered(1, 7));
    printed.clear();
    load(5);
    ASSERT_TRUE(time.settle());
    EXPECT_EQ(titlesInStore(), numbered(1, 7));
    EXPECT_EQ(printed.lines(),
              std::vector<std::string>{"ThreadLoader syncLoadMoreThreads currentNumThreadLoaded=6 target=6"});
    load(100);
    ASSERT_TRUE(time.settle());
    EXPECT_EQ(titlesInStore(), numbered(0, 7));
}

TEST_F(ThreadListTest, ANewThreadIsAppendedAfterTheLoadedOnes) {
    storeThreads(3);
    auto manager = startManager();
    std::vector<std::string> events;
    auto onCreated = manager->newThreadCreated.sink([&](const Uuid& id) {
        EXPECT_EQ(store->sortedThreads.get().back(), id);
        events.push_back("newThreadCreated");
    });
    auto onBus = eventPublisher->newThread.sink([&](const auto&) { events.push_back("newThread"); });

    auto thread = manager->createNewThread();
    EXPECT_EQ(events, (std::vector<std::string>{"newThreadCreated", "newThread"}));
    EXPECT_EQ(store->sortedThreads.get().back(), thread->id);
    EXPECT_NE(manager->getLastThread()->id, thread->id) << "the manager follows the store on the main queue";
    ASSERT_TRUE(time.settle());
    EXPECT_EQ(manager->getLastThread()->id, thread->id);
    EXPECT_EQ(manager->sortedThreads.get().size(), 4u);
    EXPECT_EQ(count("thread"), 3);
}

TEST_F(ThreadListTest, AFailedImageReadLeavesOnlyThatMessageWithoutImages) {
    const auto threadIds = storeThreads(1);
    const auto messageIds = storeMessages(threadIds[0], 2, threadDate(0));
    database().write([&](db::Database& db) {
        db.insert(ImageRecord{Uuid::random(), messageIds[0], threadDate(0), "png"});
        db.execute("INSERT INTO image VALUES (x'00', '2024-01-01 00:00:00.000', ?, x'00')", {messageIds[1]});
    });
    auto manager = startManager();
    const auto messages = manager->getLastThread()->messages.get();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0]->images.get().size(), 1u);
    EXPECT_TRUE(messages[1]->images.get().empty());
    const auto lines = printed.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find("a UUID") != std::string::npos; }));
}

// The texts of the messages, in order.
std::vector<std::string> textsOf(const std::vector<std::shared_ptr<Message>>& messages) {
    std::vector<std::string> texts;
    for (const auto& message : messages) texts.push_back(message->text.get().value_or("").str());
    return texts;
}

std::vector<std::string> messageTexts(int from, int to, std::vector<int> without = {}) {
    std::vector<std::string> texts;
    for (int i = from; i < to; ++i) {
        if (std::find(without.begin(), without.end(), i) != without.end()) continue;
        texts.push_back("message " + std::to_string(i));
    }
    return texts;
}

TEST_F(ThreadListTest, OlderPagesFollowTheFirstUntilEveryStoredMessageIsLoaded) {
    struct Case {
        const char* name;
        bool sameDate;  // every message in the same millisecond: the rowid orders them
    };
    for (const auto& c : {Case{"dates apart", false}, Case{"one date", true}}) {
        SCOPED_TRACE(c.name);
        const auto thread = Uuid::random();
        database().write([&](db::Database& db) {
            db.insert(ThreadRecord{thread, threadDate(0), "long"});
            for (int i = 0; i < 1100; ++i) {
                const auto date = threadDate(0) + std::chrono::milliseconds(c.sameDate ? 0 : i);
                db.insert(MessageRecord{Uuid::random(), thread, date, "message " + std::to_string(i), i % 2 == 0});
            }
        });
        auto loaded = loader->loadThreads(1, 0);
        ASSERT_EQ(loaded.size(), 1u);
        auto& shown = *loaded[0];
        EXPECT_EQ(textsOf(shown.messages.get()), messageTexts(600, 1100));
        ASSERT_TRUE(shown.olderMessages);
        shown.prependPage(loader->loadOlderMessages(thread, *shown.olderMessages));
        EXPECT_EQ(textsOf(shown.messages.get()), messageTexts(100, 1100));
        ASSERT_TRUE(shown.olderMessages);
        shown.prependPage(loader->loadOlderMessages(thread, *shown.olderMessages));
        EXPECT_EQ(textsOf(shown.messages.get()), messageTexts(0, 1100));
        EXPECT_FALSE(shown.olderMessages);
        database().write([&](db::Database& db) { db.execute("DELETE FROM thread WHERE id = ?", {thread}); });
    }
}

TEST_F(ThreadListTest, AMalformedRowIsSkippedAndLoggedOnEveryPageAndTheOthersLoad) {
    const auto threadIds = storeThreads(2);
    storeMessages(threadIds[1], 1100, threadDate(1));
    database().write([&](db::Database& db) {
        // Values of the wrong type: a number for a date, text for a flag.
        db.execute("INSERT INTO thread (id, createdOn, title) VALUES (?, 42, 'bad')", {Uuid::random()});
        db.execute("UPDATE message SET isFromUser = 'yes' WHERE text IN ('message 50', 'message 1000')");
    });
    auto manager = startManager();
    EXPECT_EQ(titlesInStore(), (std::vector<std::string>{"0", "1"}));
    auto thread = manager->getLastThread();
    EXPECT_EQ(thread->id, threadIds[1]);
    EXPECT_EQ(textsOf(thread->messages.get()), messageTexts(600, 1100, {1000}));
    while (thread->olderMessages) thread->prependPage(loader->loadOlderMessages(thread->id, *thread->olderMessages));
    EXPECT_EQ(textsOf(thread->messages.get()), messageTexts(0, 1100, {50, 1000}));
    const auto lines = printed.lines();
    const auto skipped = [&](const std::string& what) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.starts_with("ThreadLoader skipped a " + what);
        });
    };
    EXPECT_EQ(skipped("thread row"), 1);
    EXPECT_EQ(skipped("message row"), 2);
}

}  // namespace
}  // namespace quillo
