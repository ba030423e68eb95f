#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <fstream>
#include <iterator>
#include <set>

#include "quillo/chat_store/thread.hpp"
#include "tests/quillo/chat_store/chat_store_fixture.hpp"

namespace quillo {
namespace {

using platform::Uuid;
using Status = Message::Status;

class ThreadTest : public ChatStoreTest {
protected:
    std::shared_ptr<Message> newMessage(const Thread& thread, std::optional<std::string> text, bool isFromUser,
                                        Status status = Status::loading, std::vector<LLMImage> images = {}) {
        return std::make_shared<Message>(Uuid::random(), thread.id, platform::Clock::current().date(),
                                         std::move(text), isFromUser, std::move(images), status);
    }

    // A small picture file of the given kind ("png", "jpg", "bmp").
    std::filesystem::path pictureFile(const std::string& kind) {
        const auto file = dir / ("picture." + kind);
        const unsigned char pixels[2 * 3 * 3] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9, 90, 90, 90, 200, 200, 200};
        int written = 0;
        if (kind == "png") written = stbi_write_png(file.c_str(), 3, 2, 3, pixels, 9);
        if (kind == "jpg") written = stbi_write_jpg(file.c_str(), 3, 2, 3, pixels, 90);
        if (kind == "bmp") written = stbi_write_bmp(file.c_str(), 3, 2, 3, pixels);
        EXPECT_TRUE(written);
        return file;
    }
};

TEST_F(ThreadTest, FirstMessageIsAnnouncedAndThenStoresTheThreadOnce) {
    auto thread = std::make_shared<Thread>();
    thread->title = "apple-water";
    std::vector<std::string> events;
    auto onThread = thread->newMessageEvent.sink([&](const std::shared_ptr<Message>&) {
        events.push_back("thread: stored=" + std::to_string(count("thread")));
    });
    auto onBus = eventPublisher->newMessage.sink([&](const std::shared_ptr<Message>& message) {
        events.push_back("bus: " + message->text.get().value_or("").str());
    });

    thread->addMessage(newMessage(*thread, "hello", true));
    EXPECT_EQ(events, (std::vector<std::string>{"thread: stored=0", "bus: hello"}));
    EXPECT_TRUE(thread->isPersisted());
    time.settle();
    auto stored = database().read([](db::Database& db) { return db.fetchOne<ThreadRecord>("SELECT * FROM thread"); });
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->id, thread->id);
    EXPECT_EQ(stored->title, "apple-water");

    thread->addMessage(newMessage(*thread, "again", true));
    time.settle();
    EXPECT_EQ(events.size(), 4u);
    EXPECT_EQ(thread->messages.get().size(), 2u);
    EXPECT_EQ(thread->lastMessage()->text.get(), "again");
    EXPECT_EQ(count("thread"), 1);
    EXPECT_TRUE(printed.lines().empty());
}

TEST_F(ThreadTest, OnlyACompleteStatusOrProgressStoresTheMessageAndTheNewestStateWins) {
    auto thread = std::make_shared<Thread>();
    auto answer = newMessage(*thread, "partial", false);
    thread->addMessage(answer);
    answer->setStatus(Status::loading);
    answer->setStatus(Status::error);
    time.settle();
    EXPECT_EQ(count("message"), 0);
    EXPECT_TRUE(printed.lines().empty());

    const auto storedRow = [&] {
        return database().read([](db::Database& db) { return db.fetchOne<MessageRecord>("SELECT * FROM message"); });
    };
    answer->saveProgress();
    time.settle();
    ASSERT_TRUE(storedRow());
    EXPECT_EQ(storedRow()->status, std::string("interrupted: ") + Message::kStoppedReason);
    EXPECT_EQ(storedRow()->text, "partial");
    EXPECT_TRUE(printed.lines().empty()) << "progress is not announced";

    answer->text = "He said \"hi\"\nthen left";
    answer->setStatus(Status::complete);
    time.settle();
    EXPECT_EQ(count("message"), 1);
    EXPECT_EQ(storedRow()->status, std::nullopt);
    EXPECT_EQ(storedRow()->text, "He said \"hi\"\nthen left");
    EXPECT_EQ(printed.lines(), std::vector<std::string>{"Message persisted. id=" + answer->id.uuidString() +
                                                        " text=<private>"});

    auto silent = newMessage(*thread, std::nullopt, false);
    silent->setStatus(Status::complete);
    time.settle();
    EXPECT_EQ(printed.lines().back(), "Message persisted. id=" + silent->id.uuidString() + " text=<private>");

    // A developer who asked for the texts in the log sees them described.
    platform::Logger::setRevealsPrivate(true);
    auto shown = newMessage(*thread, "He said \"hi\"\nthen left", false);
    shown->setStatus(Status::complete);
    silent = newMessage(*thread, std::nullopt, false);
    silent->setStatus(Status::complete);
    time.settle();
    platform::Logger::setRevealsPrivate(false);
    const auto lines = printed.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2],
              "Message persisted. id=" + shown->id.uuidString() + " text=Optional(\"He said \\\"hi\\\"\\nthen left\")");
    EXPECT_EQ(lines.back(), "Message persisted. id=" + silent->id.uuidString() + " text=nil");
}

// Faults of the writer's own connection, each lifted again.
struct StorageFault {
    const char* name;
    const char* set;
    const char* lift;
    const char* reason;
};

class StorageFaultTest : public ThreadTest, public ::testing::WithParamInterface<StorageFault> {
protected:
    void writerRuns(const std::string& sql) {
        database().writeWithoutTransaction([&](db::Database& db) { db.execute(sql); });
    }
    std::vector<std::string> storedTexts() {
        return database().read([](db::Database& db) {
            std::vector<std::string> texts;
            db.forEachRow("SELECT text FROM message ORDER BY rowid", {}, [&](const db::Row& row) {
                texts.push_back(row.first<std::string>());
                return true;
            });
            return texts;
        });
    }
};

TEST_P(StorageFaultTest, UnsavedWritesAreKeptInOrderAndSavedWithTheNextWriteOrTheRetry) {
    const auto fault = GetParam();
    std::vector<std::string> failures;
    int caughtUp = 0;
    auto onFailure = HistoryWriter::shared().failed.sink([&](const std::string& reason) { failures.push_back(reason); });
    auto onCaughtUp = HistoryWriter::shared().caughtUp.sink([&] { ++caughtUp; });
    writerRuns(fault.set);
    auto thread = std::make_shared<Thread>();
    thread->addMessage(newMessage(*thread, std::string(20000, 'q'), true, Status::complete));
    thread->lastMessage()->persist();
    auto answer = newMessage(*thread, std::string(20000, 'a'), false);
    thread->addMessage(answer);
    answer->setStatus(Status::complete);
    time.settle();
    EXPECT_EQ(failures, std::vector<std::string>{fault.reason}) << "told once";
    EXPECT_EQ(count("message"), 0);
    EXPECT_GE(HistoryWriter::shared().unsavedCount(), 2u) << "the question and the answer wait";
    EXPECT_FALSE(printed.contains("Message persisted. id=" + answer->id.uuidString() + " text=<private>"));

    // Retries meanwhile fail again, without telling again.
    time.advance(HistoryWriter::kRetryInterval * 2);
    EXPECT_EQ(failures.size(), 1u);
    EXPECT_EQ(caughtUp, 0);

    writerRuns(fault.lift);
    time.advance(HistoryWriter::kRetryInterval);
    EXPECT_EQ(count("thread"), 1);
    EXPECT_EQ(storedTexts(), (std::vector<std::string>{std::string(20000, 'q'), std::string(20000, 'a')}));
    EXPECT_EQ(HistoryWriter::shared().unsavedCount(), 0u);
    EXPECT_EQ(caughtUp, 1);
    EXPECT_TRUE(printed.contains("Message persisted. id=" + answer->id.uuidString() + " text=<private>"));

    // The next write takes a kept one along at once, without the retry.
    writerRuns(fault.set);
    auto next = newMessage(*thread, std::string(20000, 't'), true, Status::complete);
    thread->addMessage(next);
    next->persist();
    time.settle();
    EXPECT_EQ(failures.size(), 2u);
    writerRuns(fault.lift);
    auto last = newMessage(*thread, "bye", true, Status::complete);
    thread->addMessage(last);
    last->persist();
    time.settle();
    EXPECT_EQ(storedTexts(), (std::vector<std::string>{std::string(20000, 'q'), std::string(20000, 'a'),
                                                       std::string(20000, 't'), "bye"}));
    EXPECT_EQ(caughtUp, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, StorageFaultTest,
    ::testing::Values(StorageFault{"diskFull", "PRAGMA max_page_count = 1", "PRAGMA max_page_count = 1073741823",
                                   "database or disk is full"},
                      StorageFault{"readOnly", "PRAGMA query_only = ON", "PRAGMA query_only = OFF",
                                   "attempt to write a readonly database"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ThreadTest, AHistoryWriteLockedByAnotherProgramNeverHoldsUpTheCaller) {
    auto other = otherConnection();
    other->execute("BEGIN IMMEDIATE");
    auto thread = std::make_shared<Thread>();
    auto question = newMessage(*thread, "question", true, Status::complete);
    thread->addMessage(question);
    question->persist();
    // Had the calls waited for the lock, its time-out would have failed
    // them by now.
    EXPECT_FALSE(printed.contains("HistoryWriter write failed: database is locked"));
    EXPECT_EQ(thread->messages.get().size(), 1u);
    other->execute("COMMIT");
    ASSERT_TRUE(time.runUntil([&] { return count("message") == 1; }));
    EXPECT_EQ(count("thread"), 1);
}

TEST_F(ThreadTest, StoringAMessageLinksItsImagesAllOrNothing) {
    auto first = LLMImage::initFrom(pictureFile("png"));
    auto second = LLMImage::initFrom(pictureFile("jpg"));
    ASSERT_TRUE(first && second);
    time.settle();
    const auto linkedTo = [&](const LLMImage& image) {
        return database().read([&](db::Database& db) {
            return db.fetchOne<ImageRecord>(statements::imageById, {image.id})->messageId;
        });
    };
    EXPECT_EQ(linkedTo(*first), std::nullopt);

    // The thread row is missing: the message cannot be stored, nor the links.
    auto orphanThread = std::make_shared<Thread>();
    auto orphan = newMessage(*orphanThread, "orphan", true, Status::complete, {*first, *second});
    orphan->persist();
    time.settle();
    EXPECT_EQ(count("message"), 0);
    EXPECT_EQ(linkedTo(*first), std::nullopt);
    EXPECT_TRUE(printed.contains("HistoryWriter write failed: FOREIGN KEY constraint failed"));
    EXPECT_EQ(HistoryWriter::shared().unsavedCount(), 0u) << "a write the schema refuses is not kept";

    auto thread = std::make_shared<Thread>();
    auto message = newMessage(*thread, "two pictures", true, Status::complete, {*first, *second});
    thread->addMessage(message);
    message->persist();
    time.settle();
    EXPECT_EQ(linkedTo(*first), message->id);
    EXPECT_EQ(linkedTo(*second), message->id);
}

TEST_F(ThreadTest, ImagesAreStoredAsPngAndReadBackUntilTheirMessageGoes) {
    for (const std::string kind : {"png", "jpg", "bmp"}) {
        auto image = LLMImage::initFrom(pictureFile(kind));
        ASSERT_TRUE(image) << kind;
        auto blob = image->blob();
        ASSERT_TRUE(blob) << kind;
        EXPECT_TRUE(blob->starts_with("\x89PNG\r\n\x1a\n")) << kind;
        auto picture = image->nsImage();
        ASSERT_TRUE(picture) << kind;
        EXPECT_EQ(picture->width(), 3);
        EXPECT_EQ(picture->height(), 2);
    }
    const auto notAnImage = dir / "notes.txt";
    std::ofstream(notAnImage) << "just words";
    EXPECT_EQ(LLMImage::initFrom(notAnImage), std::nullopt);
    EXPECT_EQ(LLMImage::initFrom(dir / "missing.png"), std::nullopt);
    // A picture padded past 64 MB (sparse, so cheap) is not read at all.
    const auto huge = dir / "huge.png";
    std::filesystem::copy_file(pictureFile("png"), huge);
    std::filesystem::resize_file(huge, 64 * 1024 * 1024 + 1);
    EXPECT_EQ(LLMImage::initFrom(huge), std::nullopt);
    time.settle();
    EXPECT_EQ(count("image"), 3);

    auto thread = std::make_shared<Thread>();
    auto image = *LLMImage::initFrom(pictureFile("png"));
    auto message = newMessage(*thread, "see", true, Status::complete, {image});
    thread->addMessage(message);
    message->persist();
    message->deletePermanently();
    time.settle();
    EXPECT_EQ(count("message"), 0);
    EXPECT_EQ(image.blob(), std::nullopt);
    EXPECT_FALSE(image.nsImage());
    EXPECT_EQ(printed.lines(), std::vector<std::string>{"Message persisted. id=" + message->id.uuidString() +
                                                        " text=<private>"});
}

TEST_F(ThreadTest, AnImageIsReadFromMemoryUntilTheHistoryCanTakeIt) {
    database().writeWithoutTransaction([](db::Database& db) { db.execute("PRAGMA query_only = ON"); });
    auto image = LLMImage::initFrom(pictureFile("png"));
    ASSERT_TRUE(image);
    time.settle();
    EXPECT_EQ(count("image"), 0);
    ASSERT_TRUE(image->nsImage()) << "the request and the view still have it";
    database().writeWithoutTransaction([](db::Database& db) { db.execute("PRAGMA query_only = OFF"); });
    time.advance(HistoryWriter::kRetryInterval);
    EXPECT_EQ(count("image"), 1);
    EXPECT_TRUE(image->nsImage());
}

TEST_F(ThreadTest, APictureThatCannotBeReadIsPrintedAndNotStored) {
    std::ifstream whole(pictureFile("jpg"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
    const auto cut = dir / "cut.jpg";
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    EXPECT_EQ(LLMImage::initFrom(cut), std::nullopt);
    EXPECT_EQ(printed.lines(), std::vector<std::string>{"Failed to get TIFF representation of the image"});
    EXPECT_EQ(count("image"), 0);
}

TEST_F(ThreadTest, ADeleteTheSchemaRefusesIsPrinted) {
    auto thread = std::make_shared<Thread>();
    auto message = newMessage(*thread, "x", true);
    auto other = otherConnection();
    other->execute("CREATE TRIGGER keep BEFORE DELETE ON message BEGIN SELECT RAISE(ABORT, 'kept'); END");
    other->execute("INSERT INTO thread (id, createdOn, title) VALUES (?, '', '')", {thread->id});
    other->execute("INSERT INTO message (id, createdOn, threadId, text, isFromUser) VALUES (?, '', ?, 'x', 1)",
                   {message->id, thread->id});
    message->deletePermanently();
    EXPECT_TRUE(time.runUntil([&] { return !printed.lines().empty(); }));
    EXPECT_EQ(printed.lines(), std::vector<std::string>{"HistoryWriter write failed: kept"});
    EXPECT_EQ(count("message"), 1);
}

TEST(ThreadTitleTest, TwoDifferentWordsJoinedByAHyphen) {
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        const auto title = generateThreadTitle();
        const auto dash = title.find('-');
        ASSERT_NE(dash, std::string::npos);
        EXPECT_EQ(title.find('-', dash + 1), std::string::npos);
        EXPECT_NE(title.substr(0, dash), title.substr(dash + 1)) << title;
        seen.insert(title);
    }
    EXPECT_GT(seen.size(), 1500u);
}

TEST(ThreadModelTest, ANewThreadIsEmptyAndUnstored) {
    Thread thread;
    EXPECT_EQ(thread.lastMessage(), nullptr);
    EXPECT_EQ(thread.title.get(), "");
    EXPECT_FALSE(thread.isPersisted());
    EXPECT_FALSE(thread == Thread());
}

}  // namespace
}  // namespace quillo
