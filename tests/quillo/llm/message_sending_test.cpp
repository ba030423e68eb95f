// The chat road without a window: a real database in a temporary data folder,
// the key in the keyring of the test session, the fake provider on 127.0.0.1.
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <fstream>

#include "platform/core/base64.hpp"
#include "platform/core/logger.hpp"
#include "quillo/chat_store/thread_list.hpp"
#include "quillo/llm/llm_manager.hpp"
#include "tests/fakes/chat_provider/fake_chat_provider.hpp"
#include "tests/quillo/chat_store/chat_store_fixture.hpp"
#include "tests/support/chat_key.hpp"
#include "tests/support/polling.hpp"
#include "tests/support/scratch.hpp"

namespace quillo {
namespace {

using fakes::ChatReply;
using platform::Uuid;
using Status = Message::Status;

class MessageSending : public ChatStoreTest {
protected:
    MessageSending() {
        testing_support::setChatKey("sk-e2e", keyItem);
        DependencyInjector::registerService(store);
        DependencyInjector::registerService(loader);
        threadManager = std::make_shared<ThreadManager>();
        DependencyInjector::registerService(threadManager);
        DependencyInjector::registerService(networker);
        EXPECT_TRUE(time.runUntil([&] { return threadManager->initialThreadsLoaded.get(); }));
        errors = manager.sendMessageError.sink([this](const LLMManager::SendError& error) {
            published.push_back(error.text);
            publishedFor.push_back(error.threadId);
        });
    }
    ~MessageSending() override { testing_support::setChatKey(std::nullopt, keyItem); }

    // A thread holding `count` stored messages "m0", "m1", ...
    std::shared_ptr<Thread> threadWith(int count) {
        auto thread = threadManager->createNewThread();
        for (int i = 0; i < count; ++i) {
            auto message = std::make_shared<Message>(Uuid::random(), thread->id, platform::Clock::current().date(),
                                                     "m" + std::to_string(i), i % 2 == 0, std::vector<LLMImage>{},
                                                     Status::loading);
            thread->addMessage(message);
            message->setStatus(Status::complete);
        }
        return thread;
    }

    std::filesystem::path pngFile() {
        auto file = dir / "picture.png";
        unsigned char pixels[8 * 8 * 3];
        for (size_t i = 0; i < sizeof pixels; ++i) pixels[i] = static_cast<unsigned char>(i * 7);
        EXPECT_TRUE(stbi_write_png(file.c_str(), 8, 8, 3, pixels, 24));
        return file;
    }

    std::filesystem::path textFile(const std::string& name, const std::string& content) {
        auto file = dir / name;
        std::ofstream(file) << content;
        return file;
    }

    std::shared_ptr<Message> send(const std::shared_ptr<Thread>& thread, std::optional<std::string> text,
                                  std::vector<std::filesystem::path> images = {}, std::vector<LLMContext> context = {}) {
        auto task = manager.sendMessage(thread->id, std::move(text), std::move(images), std::move(context));
        EXPECT_TRUE(time.runUntil([&] { return task.isFinished(); }));
        return task.value();
    }

    bool ended(const std::shared_ptr<Message>& answer) {
        return time.runUntil([&] { return answer->status().get() != Status::loading; });
    }

    std::vector<MessageRecord> storedMessages() {
        return database().read([](db::Database& db) {
            return db.fetchAll<MessageRecord>("SELECT * FROM message ORDER BY createdOn, rowid");
        });
    }

    fakes::FakeChatProvider provider;
    // The provider of the run is the fake one, as a user's script sets it.
    testing_support::ScopedEnv address{ChatProvider::baseURLEnvironment, provider.baseURL()};
    const std::string keyItem = ChatProvider::current().keyItem();
    std::shared_ptr<ThreadStore> store = std::make_shared<ThreadStore>();
    std::shared_ptr<ThreadLoader> loader = std::make_shared<ThreadLoader>();
    std::shared_ptr<ThreadManager> threadManager;
    std::shared_ptr<LLMNetworker> networker = std::make_shared<LLMNetworker>();
    LLMManager manager;
    std::vector<std::string> published;
    // The thread of each error published.
    std::vector<std::optional<Uuid>> publishedFor;
    platform::AnyCancellable errors;
};

TEST_F(MessageSending, sendsTextImageAndFileAndStoresTheWholeStreamedAnswer) {
    auto thread = threadWith(12);
    auto picture = pngFile();
    auto code = textFile("main.cpp", "int main() {}");
    // The answer keeps a NUL it was sent, in the history as well.
    const std::string whole("It is fi\0ne.", 12);
    provider.enqueue(ChatReply::streamed({"It ", "is ", whole.substr(6)}));

    std::vector<std::string> texts;
    auto answer = send(thread, "Why?", {picture}, {LLMContext{LLMContext::FileProperties{code}}});
    ASSERT_TRUE(answer);
    auto following = answer->text.sink(
        [&](const std::optional<platform::SharedText>& t) { texts.push_back(t.value_or("").str()); });
    ASSERT_TRUE(ended(answer));
    EXPECT_EQ(answer->status().get(), Status::complete);
    EXPECT_EQ(answer->text.get(), whole);
    EXPECT_EQ(texts.back(), whole);
    EXPECT_TRUE(published.empty());
    EXPECT_TRUE(manager.completions.empty());

    // What the provider was sent.
    ASSERT_EQ(provider.requests().size(), 1u);
    auto sent = provider.requests().front();
    EXPECT_EQ(sent.header("Authorization"), "Bearer sk-e2e");
    auto body = sent.json();
    EXPECT_EQ(body["model"], ChatProvider::kDefaultModel);
    EXPECT_EQ(body["stream"], true);
    EXPECT_EQ(body["max_tokens"], 1500);
    auto messages = body["messages"];
    ASSERT_EQ(messages.size(), 11u);
    EXPECT_EQ(messages[0]["content"][0]["text"], "m2");
    EXPECT_EQ(messages[0]["role"], "user");
    EXPECT_EQ(messages[1]["role"], "assistant");
    auto last = messages[10];
    EXPECT_EQ(last["role"], "user");
    EXPECT_EQ(last["content"][0]["text"], "```\nint main() {}\n```\nWhy?");
    std::string url = last["content"][1]["image_url"]["url"];
    auto stored = answer ? thread->messages.get()[12]->images.get() : std::vector<LLMImage>{};
    ASSERT_EQ(stored.size(), 1u);
    auto png = stored[0].blob();
    ASSERT_TRUE(png);
    EXPECT_EQ(url, "data:image/png;base64," + platform::base64Encode(*png, 64));
    EXPECT_NE(url.find("\r\n"), std::string::npos);
    EXPECT_EQ(url.find("\r\n"), std::string("data:image/png;base64,").size() + 64);

    // The thread keeps the user's own text; the rows hold question and answer.
    EXPECT_EQ(thread->messages.get()[12]->text.get(), "Why?");
    auto rows = storedMessages();
    ASSERT_EQ(rows.size(), 14u);
    EXPECT_EQ(rows[12].text, "Why?");
    EXPECT_EQ(rows[13].text, whole);
    EXPECT_FALSE(rows[13].isFromUser);

    // A restart finds the thread with question, answer and image in order.
    AppDatabase::reopenShared();
    auto page = platform::Task<std::vector<std::shared_ptr<Thread>>>::run([&] { return loader->loadThreads(10, 0); });
    ASSERT_TRUE(time.runUntil([&] { return page.isFinished(); }));
    auto reloaded = page.value();
    ASSERT_EQ(reloaded.size(), 1u);
    auto again = reloaded[0]->messages.get();
    ASSERT_EQ(again.size(), 14u);
    EXPECT_EQ(again[12]->text.get(), "Why?");
    EXPECT_EQ(again[12]->images.get().size(), 1u);
    EXPECT_EQ(again[13]->text.get(), whole);
}

TEST_F(MessageSending, withoutImagesTheTextModelIsUsedAndAnEmptyThreadSendsOnlyTheNewMessage) {
    auto thread = threadWith(0);
    auto answer = send(thread, "", {dir / "missing.png"},
                       {LLMContext{LLMContext::FileProperties{dir / "missing.txt"}},
                        LLMContext{LLMContext::ImageProperties{dir / "ignored.png"}}});
    ASSERT_TRUE(answer);
    ASSERT_TRUE(ended(answer));
    auto body = provider.requests().back().json();
    EXPECT_EQ(body["model"], ChatProvider::kDefaultModel);
    ASSERT_EQ(body["messages"].size(), 1u);
    EXPECT_EQ(body["messages"][0]["content"], nlohmann::json::parse(R"([{"type":"text","text":""}])"));
    // The unreadable file's name is the user's: it stays out of the log.
    EXPECT_FALSE(printed.contains("missing.txt"));
}

// The main thread is busy drawing what the key changed: the question
// leaves without waiting for a turn of it. (The first question reads the
// key from the keyring, which answers on the main queue.)
TEST_F(MessageSending, theQuestionLeavesWithoutWaitingForTheMainThread) {
    auto thread = threadWith(2);
    ASSERT_TRUE(ended(send(thread, "First?")));
    const size_t asked = provider.requests().size();

    auto task = manager.sendMessage(thread->id, "Why?", {}, {});
    // Nothing runs the main queue meanwhile.
    EXPECT_TRUE(testing_support::eventually([&] { return provider.requests().size() > asked; }));
    ASSERT_TRUE(time.runUntil([&] { return task.isFinished(); }));
    auto answer = task.value();
    ASSERT_TRUE(answer);
    ASSERT_TRUE(ended(answer));
    EXPECT_EQ(answer->text.get(), "Hello");
    EXPECT_EQ(provider.requests().back().json()["messages"].back()["content"][0]["text"], "Why?");
}

TEST_F(MessageSending, nothingIsSentWithoutTextAndWithoutALoadableImageOrForAnUnknownThread) {
    auto thread = threadWith(1);
    EXPECT_FALSE(send(thread, std::nullopt, {}));
    EXPECT_FALSE(send(thread, std::nullopt, {textFile("not-an-image.png", "text")}));
    auto unknown = manager.sendMessage(Uuid::random(), "hi", {}, {});
    ASSERT_TRUE(time.runUntil([&] { return unknown.isFinished(); }));
    EXPECT_FALSE(unknown.value());
    EXPECT_EQ(thread->messages.get().size(), 1u);
    EXPECT_TRUE(provider.requests().empty());
}

TEST_F(MessageSending, rejectedKeyPublishesTheServersMessageAndKeepsTheAnswerOutOfTheDatabase) {
    auto thread = threadWith(0);
    provider.enqueue(ChatReply::error(401, R"({"error":{"message":"bad key","type":"t","code":"invalid_api_key"}})"));
    auto answer = send(thread, "Hi");
    ASSERT_TRUE(ended(answer));
    EXPECT_EQ(answer->status().get(), Status::error);
    EXPECT_EQ(published, std::vector<std::string>{"bad key"});
    EXPECT_EQ(storedMessages().size(), 1u);  // the question only
    EXPECT_TRUE(manager.completions.empty());
    // No empty answer stays behind: the banner says what happened.
    ASSERT_EQ(thread->messages.get().size(), 1u);
    EXPECT_TRUE(thread->messages.get()[0]->isFromUser);
}

TEST_F(MessageSending, withoutAKeyForTheCloudNeitherMessageStaysAndTheTextIsPublishedOnce) {
    testing_support::ScopedEnv cloud(ChatProvider::baseURLEnvironment, ChatProvider::kDefaultBaseURL);
    testing_support::setChatKey(std::nullopt);
    auto thread = threadWith(1);
    EXPECT_FALSE(send(thread, "Hi"));
    EXPECT_EQ(published, std::vector<std::string>{LLMManager::kSendFailedText});
    EXPECT_EQ(thread->messages.get().size(), 1u);
    EXPECT_TRUE(time.runUntil([&] { return storedMessages().size() == 1; }));
    EXPECT_TRUE(provider.requests().empty());
    EXPECT_TRUE(printed.contains("LLMManager: streamingCompletion is nil"));
}

// A question sent from the draft that gets no answer leaves the history in
// the step that puts its text back into the draft.
TEST_F(MessageSending, aQuestionThatCannotBeAnsweredGoesBackIntoTheDraftInTheStepThatDeletesIt) {
    testing_support::ScopedEnv cloud(ChatProvider::baseURLEnvironment, ChatProvider::kDefaultBaseURL);
    testing_support::setChatKey(std::nullopt);
    auto thread = threadWith(1);
    thread->sendFromDraft("Hi");
    thread->keepDraft("");
    EXPECT_FALSE(send(thread, "Hi"));
    ASSERT_TRUE(HistoryWriter::shared().finish(std::chrono::seconds(10)));
    EXPECT_EQ(storedMessages().size(), 1u);
    EXPECT_EQ(database().read([&](db::Database& db) {
        return db.fetchValue<std::string>("SELECT draft FROM thread WHERE id = ?", {thread->id});
    }),
              "Hi");
}

TEST_F(MessageSending, aKeyStoredAgainReplacesTheCachedOne) {
    auto thread = threadWith(0);
    ASSERT_TRUE(ended(send(thread, "one")));
    testing_support::setChatKey("sk-corrected", keyItem);
    ASSERT_TRUE(ended(send(thread, "two")));
    auto requests = provider.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-e2e");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer sk-corrected");
}

TEST_F(MessageSending, abortBeforeTheReplyIsAnErrorAndAfterItStoresThePartialAnswer) {
    auto thread = threadWith(0);
    ChatReply held = ChatReply::streamed({"never"});
    held.holdBeforeReply = true;
    provider.enqueue(held);
    auto early = send(thread, "first");
    ASSERT_TRUE(time.runUntil([&] { return provider.requests().size() == 1; }));
    manager.abortCompletion(thread->id);
    ASSERT_TRUE(ended(early));
    EXPECT_EQ(early->status().get(), Status::error);
    EXPECT_EQ(published, std::vector<std::string>{"cancelled"});
    provider.release();

    ChatReply partial = ChatReply::streamed({"half", "rest"});
    partial.holdAfter = 2;
    provider.enqueue(partial);
    auto late = send(thread, "second");
    ASSERT_TRUE(time.runUntil([&] { return late->text.get() == "half"; }));
    manager.abortCompletion(thread->id);
    ASSERT_TRUE(ended(late));
    EXPECT_EQ(late->status().get(), Status::complete);
    EXPECT_EQ(storedMessages().back().text, "half");
    provider.release();
    manager.abortCompletion(thread->id);  // nothing runs any more
}

// However the stream fails once text has come, the answer keeps that text,
// on screen and stored, marked with the reason; another program reading the
// history finds it.
TEST_F(MessageSending, aFailedStreamKeepsTheTextReceivedStoredAndMarked) {
    struct Case {
        const char* name;
        ChatReply::End end;
        std::vector<std::string> pieces;  // before the failure
        const char* reason;
        bool closeDelimited = false;
        const char* event = nullptr;  // sent after the pieces
        bool done = false;            // "[DONE]" ends the reply
    };
    const auto errorEvent = "data: {\"error\":{\"message\":\"Internal server error\",\"code\":500}}\n\n";
    for (const auto& c : {Case{"dropped connection", ChatReply::End::close, {"half"},
                               "The network connection was lost."},
                          Case{"server killed mid-stream", ChatReply::End::close, {"cut"},
                               OpenAIAPI::kAnswerCutShortText, true},
                          Case{"closed without [DONE]", ChatReply::End::finish, {"most"},
                               OpenAIAPI::kAnswerCutShortText},
                          Case{"stall", ChatReply::End::stall, {"some"}, "The request timed out."},
                          Case{"server error after some chunks", ChatReply::End::close, {"part"},
                               "Internal server error", false, errorEvent},
                          Case{"server error, then [DONE]", ChatReply::End::finish, {"part"},
                               "Internal server error", false, errorEvent, true},
                          Case{"data that is not JSON, then [DONE]", ChatReply::End::finish, {"part"},
                               OpenAIAPI::kAnswerMayBeIncompleteText, false, "data: <html>Bad gateway</html>\n\n",
                               true}}) {
        SCOPED_TRACE(c.name);
        published.clear();
        auto thread = threadWith(0);
        ChatReply reply = ChatReply::streamed(c.pieces);
        // The role chunk and the content, then the event.
        reply.holdAfter = 1 + c.pieces.size();
        if (c.event) {
            reply.pieces.insert(reply.pieces.begin() + static_cast<long>(*reply.holdAfter), c.event);
            ++*reply.holdAfter;
        }
        reply.end = c.end;
        reply.closeDelimited = c.closeDelimited;
        if (c.end == ChatReply::End::finish && !c.done) reply.pieces.pop_back();
        provider.enqueue(reply);
        auto answer = send(thread, std::string("question: ") + c.name);
        ASSERT_TRUE(time.runUntil([&] { return answer->text.get() == c.pieces.back(); }));
        if (c.end == ChatReply::End::stall) {
            time.advance(platform::seconds(60));
            ASSERT_TRUE(ended(answer));
            provider.release();  // the stalled reply ends once the client gave up
        } else {
            provider.release();
            ASSERT_TRUE(ended(answer));
        }
        ASSERT_EQ(published.size(), 1u);
        const std::string reason = c.reason;
        EXPECT_EQ(published[0], reason);
        EXPECT_EQ(answer->status().get(), Status::error);
        EXPECT_EQ(answer->interruption(), reason);
        EXPECT_EQ(thread->messages.get().size(), 2u);
        const auto read = readHistoryInOtherProcess();
        ASSERT_GE(read.lines.size(), 2u) << read.errors;
        EXPECT_EQ(read.lines[read.lines.size() - 2], std::string("user\tcomplete\tquestion: ") + c.name);
        EXPECT_EQ(read.lines.back(), "answer\tinterrupted: " + reason + "\t" + c.pieces.back());
    }
}

TEST_F(MessageSending, aStreamingAnswerIsStoredMarkedFromItsFirstTextAndAtMostEverySecond) {
    auto thread = threadWith(0);
    ChatReply partial = ChatReply::streamed({"the start", " and more", " and the end"});
    partial.holdAfter = 3;
    partial.delay = std::chrono::milliseconds(50);  // each text its own change
    provider.enqueue(partial);
    auto answer = send(thread, "Hi");
    const auto storedAnswer = [&] {
        auto rows = storedMessages();
        return rows.size() == 2 ? std::optional<MessageRecord>(rows[1]) : std::nullopt;
    };
    ASSERT_TRUE(time.runUntil([&] { return answer->text.get() == "the start and more"; }));
    time.settle();
    const std::string stopped = std::string("interrupted: ") + Message::kStoppedReason;
    ASSERT_TRUE(storedAnswer());
    EXPECT_EQ(storedAnswer()->status, stopped);
    EXPECT_EQ(storedAnswer()->text, "the start") << "the next text waits for the second to pass";

    time.advance(platform::seconds(1));
    EXPECT_EQ(storedAnswer()->text, "the start and more");
    EXPECT_EQ(storedAnswer()->status, stopped);

    provider.release();
    ASSERT_TRUE(ended(answer));
    time.settle();
    EXPECT_EQ(storedAnswer()->text, "the start and more and the end");
    EXPECT_EQ(storedAnswer()->status, std::nullopt);
    time.advance(platform::seconds(2));
    EXPECT_EQ(storedAnswer()->status, std::nullopt) << "no late progress write undoes the end";
}

// A streaming answer's text is held once: each text the answer shows is the
// beginning of the bytes the stream received, not a copy made on the way.
TEST_F(MessageSending, eachTextOfAStreamingAnswerSharesTheBytesTheStreamReceived) {
    auto thread = threadWith(0);
    ChatReply reply = ChatReply::streamed({"the start", " and more", " and the end"});
    reply.delay = std::chrono::milliseconds(50);  // each text its own change
    // The rest waits until the test follows the text, however busy the machine.
    reply.holdAfter = 2;  // the role's chunk and the first text
    provider.enqueue(reply);
    auto answer = send(thread, "Hi");
    ASSERT_TRUE(answer);
    std::vector<platform::SharedText> texts;
    auto following = answer->text.sink([&](const std::optional<platform::SharedText>& text) {
        if (text && !text->empty()) texts.push_back(*text);
    });
    provider.release();
    ASSERT_TRUE(ended(answer));
    const auto whole = answer->text.get();
    ASSERT_EQ(whole, "the start and more and the end");
    ASSERT_GE(texts.size(), 2u);
    for (const auto& text : texts) EXPECT_EQ(text.data(), whole->data()) << text;
}

TEST_F(MessageSending, aFullDiskIsReportedOnceAndTheUnsavedMessagesAreStoredInOrderOnceItIsNot) {
    auto thread = threadWith(1);
    int saved = 0;
    auto onSaved = manager.unsavedMessagesSaved.sink([&] { ++saved; });
    const auto setPageLimit = [&](const char* sql) {
        database().writeWithoutTransaction([&](db::Database& db) { db.execute(sql); });
    };
    time.settle();
    setPageLimit("PRAGMA max_page_count = 1");
    provider.enqueue(ChatReply::streamed({std::string(20000, 'a')}));
    auto answer = send(thread, std::string(20000, 'q'));
    ASSERT_TRUE(answer);
    ASSERT_TRUE(ended(answer));
    time.settle();
    const std::string failed = "The message could not be saved: database or disk is full";
    EXPECT_EQ(published, (std::vector<std::string>{failed}));
    EXPECT_EQ(answer->status().get(), Status::complete);
    EXPECT_EQ(thread->messages.get().size(), 3u);
    EXPECT_EQ(storedMessages().size(), 1u);
    EXPECT_EQ(saved, 0);

    setPageLimit("PRAGMA max_page_count = 1073741823");
    auto next = send(thread, "again");
    ASSERT_TRUE(next && ended(next));
    time.settle();
    EXPECT_EQ(published.size(), 1u);
    EXPECT_EQ(saved, 1);
    auto rows = storedMessages();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[1].text, std::string(20000, 'q'));
    EXPECT_EQ(rows[2].text, std::string(20000, 'a'));
    EXPECT_EQ(rows[2].status, std::nullopt);
    EXPECT_EQ(rows[3].text, "again");
}

TEST_F(MessageSending, anOkReplyWithoutOneDecodableChunkStoresNoAnswer) {
    auto thread = threadWith(0);
    provider.enqueue(ChatReply::error(200, "data: {not json}\n\ndata: [DONE]\n\n"));
    auto answer = send(thread, "Hi");
    ASSERT_TRUE(answer);
    ASSERT_TRUE(ended(answer));
    EXPECT_EQ(answer->status().get(), Status::error);
    EXPECT_EQ(published, std::vector<std::string>{"bad server response"});
    EXPECT_EQ(publishedFor, std::vector<std::optional<Uuid>>{thread->id}) << "the error names its thread";
    auto rows = storedMessages();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text, "Hi");
}

TEST_F(MessageSending, theThreadIsLookedUpInTheStoreItselfNotInTheManagersCopy) {
    // A store the manager does not follow: only a lookup in the store finds
    // the thread.
    auto current = std::make_shared<ThreadStore>();
    auto thread = std::make_shared<Thread>();
    current->threads = ThreadMap{{thread->id, thread}};
    DependencyInjector::registerService(current);
    ASSERT_EQ(threadManager->threads().count(thread->id), 0u);
    auto answer = send(thread, "Hi");
    ASSERT_TRUE(answer);
    ASSERT_TRUE(ended(answer));
    EXPECT_EQ(answer->text.get(), "Hello");
    EXPECT_FALSE(printed.contains("LLMManager sendMessage thread not found: " + thread->id.uuidString()));
}

TEST_F(MessageSending, theQuestionTheFileAndTheAnswerStayOutOfTheLog) {
    const std::string marker = "Zq7PrivateMarker";
    platform::LogCapture logs;
    auto thread = threadWith(2);
    auto code = textFile("secret.cpp", "// " + marker + " in the file");
    provider.enqueue(ChatReply::streamed({"The answer holds ", marker, "."}));
    auto answer = send(thread, "What is " + marker + "?", {pngFile()}, {LLMContext{LLMContext::FileProperties{code}}});
    ASSERT_TRUE(answer);
    ASSERT_TRUE(ended(answer));
    ASSERT_EQ(answer->text.get(), "The answer holds " + marker + ".");
    ASSERT_NE(provider.requests().front().body.find(marker), std::string::npos);

    EXPECT_FALSE(printed.lines().empty());
    for (const auto& line : printed.lines()) EXPECT_EQ(line.find(marker), std::string::npos) << line;
    for (const auto& line : logs.messages()) EXPECT_EQ(line.find(marker), std::string::npos) << line;
}

TEST_F(MessageSending, aServerErrorThatQuotesTheQuestionStaysOutOfTheLog) {
    const std::string marker = "Zq7PrivateMarker";
    platform::LogCapture logs;
    auto thread = threadWith(0);
    provider.enqueue(ChatReply::error(400, R"({"error":{"message":"Invalid prompt: 'What is )" + marker + R"(?'"}})"));
    auto answer = send(thread, "What is " + marker + "?");
    ASSERT_TRUE(answer);
    ASSERT_TRUE(ended(answer));
    ASSERT_EQ(published.size(), 1u);
    ASSERT_NE(published[0].find(marker), std::string::npos) << "the user reads it";

    EXPECT_FALSE(printed.lines().empty());
    for (const auto& line : printed.lines()) EXPECT_EQ(line.find(marker), std::string::npos) << line;
    for (const auto& line : logs.messages()) EXPECT_EQ(line.find(marker), std::string::npos) << line;
}

TEST_F(MessageSending, keyTestReportsTheProvidersMessageOrTheTransportFailure) {
    ChatProvider local{provider.baseURL(), "local-text", "local-vision"};
    provider.enqueue(ChatReply::error(200, R"({"choices":[{"message":{"role":"assistant","content":"ok"}}]})"));
    using Outcome = LLMNetworker::KeyTest::Outcome;
    EXPECT_EQ(LLMNetworker::testApiKey(" sk-x ", local).outcome, Outcome::works);
    EXPECT_EQ(provider.requests().back().header("Authorization"), "Bearer  sk-x");
    EXPECT_EQ(provider.requests().back().json()["model"], "local-text") << "the text model of the address given";
    EXPECT_EQ(provider.requests().back().json()["stream"], false);

    provider.enqueue(ChatReply::error(401, R"({"error":{"message":"Incorrect API key provided","type":"t","code":"c"}})"));
    EXPECT_EQ(LLMNetworker::testApiKey("sk-x", local),
              (LLMNetworker::KeyTest{Outcome::refused, "Incorrect API key provided"}));
    // Never a raw error object: failures in plain words, the detail in the log.
    printed.clear();
    EXPECT_EQ(LLMNetworker::testApiKey("sk-x", ChatProvider{"http://127.0.0.1:1"}),
              (LLMNetworker::KeyTest{Outcome::unreachable, "Could not reach 127.0.0.1:1. Check your connection."}));
    EXPECT_NE(printed.lines().back().find("Code=-1004"), std::string::npos) << printed.lines().back();
    const std::string unreadable = "127.0.0.1:" + provider.baseURL().substr(provider.baseURL().rfind(':') + 1) +
                                   " did not answer as a chat server does. Check the address and the model.";
    provider.enqueue(ChatReply::error(500, "oops"));
    EXPECT_EQ(LLMNetworker::testApiKey("sk-x", local), (LLMNetworker::KeyTest{Outcome::refused, unreadable}));
    provider.enqueue(ChatReply::error(200, "<html>a web page</html>"));
    EXPECT_EQ(LLMNetworker::testApiKey("sk-x", local), (LLMNetworker::KeyTest{Outcome::refused, unreadable}));
    EXPECT_EQ(LLMNetworker::testApiKey("sk-x", ChatProvider{"http://chat.example.com"}),
              (LLMNetworker::KeyTest{Outcome::refused, *ChatProvider::addressProblem("http://chat.example.com")}));

    // The key goes to no other server than the one it was typed for.
    fakes::FakeChatProvider elsewhere;
    ChatReply away;
    away.redirectTo = elsewhere.baseURL() + "/v1/chat/completions";
    provider.enqueue(away);
    const std::string otherPort = elsewhere.baseURL().substr(elsewhere.baseURL().rfind(':') + 1);
    EXPECT_EQ(LLMNetworker::testApiKey("sk-x", local),
              (LLMNetworker::KeyTest{Outcome::refused, "The server at " + local.host() +
                                                           " redirected the request to 127.0.0.1:" + otherPort +
                                                           "; Quillo does not follow it."}));
    EXPECT_TRUE(elsewhere.requests().empty());
}

// The smallest answer proves the model answers, and a slow model gives it
// soonest; a server that refuses so small a limit is asked again with the
// chat's own, so its refusal never reads as a wrong key.
TEST_F(MessageSending, keyTestAsksForOneTokenAndAgainWithTheChatsLimitWhereThatIsRefused) {
    using KeyTest = LLMNetworker::KeyTest;
    ChatProvider local{provider.baseURL(), "local-text", "local-vision"};
    const auto accepted = ChatReply::error(200, R"({"choices":[{"message":{"role":"assistant","content":"ok"}}]})");
    provider.enqueue(accepted);
    EXPECT_EQ(LLMNetworker::testApiKey("sk-x", local), (KeyTest{KeyTest::Outcome::works, ""}));
    ASSERT_EQ(provider.requests().size(), 1u);
    EXPECT_EQ(provider.requests().back().json()["max_tokens"], 1);

    const std::string tooFew = "max_tokens must be at least 16";
    const struct {
        const char* name;
        ChatReply refusal;
    } limits[] = {
        {"a message", ChatReply::error(400, R"({"error":{"message":")" + tooFew + R"(","type":"t","code":"c"}})")},
        {"a message of another form", ChatReply::error(400, R"({"error":")" + tooFew + R"("})")},
        {"no message", ChatReply::error(422, tooFew)},
    };
    for (const auto& limit : limits) {
        SCOPED_TRACE(limit.name);
        const size_t before = provider.requests().size();
        provider.enqueue(limit.refusal);
        provider.enqueue(accepted);
        EXPECT_EQ(LLMNetworker::testApiKey("sk-x", local), (KeyTest{KeyTest::Outcome::works, ""}));
        const auto requests = provider.requests();
        ASSERT_EQ(requests.size(), before + 2);
        EXPECT_EQ(requests[before].json()["max_tokens"], 1);
        EXPECT_EQ(requests[before + 1].json()["max_tokens"], 1500);
        EXPECT_EQ(requests[before + 1].header("Authorization"), "Bearer sk-x");
    }

    // The key's own refusal is not asked again; a second refusal is the one shown.
    for (int status : {401, 403}) {
        const size_t before = provider.requests().size();
        provider.enqueue(ChatReply::error(status, R"({"error":{"message":"Incorrect API key provided"}})"));
        EXPECT_EQ(LLMNetworker::testApiKey("sk-x", local),
                  (KeyTest{KeyTest::Outcome::refused, "Incorrect API key provided"}));
        EXPECT_EQ(provider.requests().size(), before + 1) << status;
    }
    provider.enqueue(limits[0].refusal);
    provider.enqueue(ChatReply::error(404, R"({"error":{"message":"model 'local-text' not found"}})"));
    EXPECT_EQ(LLMNetworker::testApiKey("sk-x", local),
              (KeyTest{KeyTest::Outcome::refused, "model 'local-text' not found"}));
}

// A server that took the request and sent nothing back before the time-out
// is there, only slow: it is not said to be unreachable.
TEST_F(MessageSending, aKeyTestUnansweredInTimeSaysSoNotThatTheServerIsUnreachable) {
    using KeyTest = LLMNetworker::KeyTest;
    ChatProvider local{provider.baseURL(), "local-text", "local-vision"};
    ChatReply silent = ChatReply::error(200, R"({"choices":[{"message":{"role":"assistant","content":"ok"}}]})");
    silent.holdBeforeReply = true;
    provider.enqueue(silent);
    auto test = platform::Task<KeyTest>::run([local] { return LLMNetworker::testApiKey("sk-x", local); });
    ASSERT_TRUE(time.runUntil([&] { return provider.requests().size() == 1; }));
    time.advance(platform::seconds(60));
    ASSERT_TRUE(time.runUntil([&] { return test.isFinished(); }));
    EXPECT_EQ(test.value(),
              (KeyTest{KeyTest::Outcome::timedOut, local.host() + LLMNetworker::kNoAnswerInTimeText}));
    EXPECT_EQ(provider.requests().size(), 1u) << "a slow server is not asked again";
    provider.release();
}

TEST_F(MessageSending, aServerOnThisComputerIsAskedWithoutAKeyWithTheModelOfTheRun) {
    testing_support::setChatKey(std::nullopt, keyItem);
    testing_support::setChatKey("sk-cloud-only");
    testing_support::ScopedEnv model(ChatProvider::modelEnvironment, "llama-local");
    auto thread = threadWith(0);
    auto answer = send(thread, "Hi");
    ASSERT_TRUE(answer);
    ASSERT_TRUE(ended(answer));
    EXPECT_EQ(answer->text.get(), "Hello");
    ASSERT_EQ(provider.requests().size(), 1u);
    const auto sent = provider.requests().front();
    EXPECT_EQ(sent.path, "/v1/chat/completions");
    EXPECT_EQ(sent.header("Authorization").find("sk-cloud-only"), std::string::npos) << "the cloud's key never goes elsewhere";
    EXPECT_EQ(sent.json()["model"], "llama-local");

    // With an image, the vision model of the run: the same one.
    auto image = send(thread, "And this?", {pngFile()});
    ASSERT_TRUE(image && ended(image));
    EXPECT_EQ(provider.requests().back().json()["model"], "llama-local");
    testing_support::setChatKey(std::nullopt);
}

TEST_F(MessageSending, aServerThatRefusesForLackOfAKeyIsAnnouncedOnce) {
    testing_support::setChatKey(std::nullopt, keyItem);
    int refusals = 0;
    auto refused = ChatProvider::keyRefusedEvent().sink([&] { ++refusals; });
    auto thread = threadWith(0);
    for (int status : {401, 403, 429, 500}) {
        provider.enqueue(ChatReply::error(status, "{}"));
        auto answer = send(thread, "Hi");
        ASSERT_TRUE(answer && ended(answer)) << status;
    }
    EXPECT_EQ(refusals, 2) << "401 and 403 only";
}

TEST_F(MessageSending, aPlainHttpAddressBeyondThisComputerIsRefusedInWords) {
    testing_support::ScopedEnv remote(ChatProvider::baseURLEnvironment, "http://chat.example.com/v1/");
    auto thread = threadWith(0);
    auto answer = send(thread, "Hi");
    ASSERT_TRUE(answer);
    ASSERT_TRUE(ended(answer));
    EXPECT_EQ(answer->status().get(), Status::error);
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0], *ChatProvider::addressProblem("http://chat.example.com"));
    EXPECT_NE(published[0].find("https://"), std::string::npos) << published[0];
    EXPECT_TRUE(provider.requests().empty());
}

}  // namespace
}  // namespace quillo
