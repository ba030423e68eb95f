#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/core/main_queue.hpp"
#include "quillo/message_list/message_list_view_model.hpp"
#include "quillo/markdown/arena_recycler.hpp"
#include "quillo/markdown/parse_memory.hpp"
#include "quillo/markdown/document_parser.hpp"
#include "quillo/llm/chat_provider.hpp"
#include "quillo/llm/llm_networker.hpp"
#include "tests/fakes/chat_provider/fake_chat_provider.hpp"
#include "tests/quillo/message_list/message_list_fixture.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/polling.hpp"

namespace quillo {
namespace {

using platform::seconds;
using platform::Uuid;
using std::chrono::milliseconds;

class ListViewModelTest : public MessageListTest {
protected:
    // The list over the chat window's thread, its first switch applied.
    void open(const std::shared_ptr<Thread>& thread) {
        chatThread.set(thread);
        shadow = MessageListViewShadowModel::make();
        list = MessageListViewModel::make(chatThread, shadow);
        time.advance(seconds(0.5));
        ASSERT_FALSE(list->isLoading.get());
    }
    std::vector<Uuid> rows() const {
        std::vector<Uuid> ids;
        for (const auto& row : list->messages.get()) ids.push_back(row->message->id);
        return ids;
    }
    static std::vector<Uuid> ids(const Thread& thread) {
        std::vector<Uuid> result;
        for (const auto& message : thread.messages.get()) result.push_back(message->id);
        return result;
    }
    std::vector<bool> rendered() const {
        std::vector<bool> flags;
        for (const auto& row : list->messages.get()) flags.push_back(row->render.get());
        return flags;
    }

    platform::Published<std::shared_ptr<Thread>> chatThread;
    std::shared_ptr<MessageListViewShadowModel> shadow;
    std::shared_ptr<MessageListViewModel> list;
};

TEST_F(ListViewModelTest, AStreamedAnswerUpdatesOneRowAndFollowsTheBottom) {
    auto thread = storedThread(2);
    open(thread);
    EXPECT_EQ(rows(), ids(*thread));

    add(*thread, "question", true);
    auto answer = add(*thread, "", false, Status::loading);
    time.settle();
    ASSERT_EQ(rows(), ids(*thread));
    auto answerRow = list->messages.get().back();
    EXPECT_TRUE(answerRow->render.get());
    EXPECT_EQ(answerRow->size.get(), Size{});

    list->triggerAutoScroll = 0;
    time.advance(seconds(30));
    for (auto text : {"Hel", "Hello", "Hello, world"}) answer->text = text;
    time.settle();
    EXPECT_EQ(list->triggerAutoScroll.get(), 3);
    EXPECT_EQ(activityMonitor->idleTime(), 0.0);
    EXPECT_TRUE(list->isAutoScrollEnabled());
    answer->setStatus(Status::complete);
    time.settle();
    EXPECT_EQ(list->triggerAutoScroll.get(), 4);
    EXPECT_EQ(list->messages.get().size(), 4u);
    EXPECT_EQ(answerRow->documentSize(), std::string("Hello, world").size());
    EXPECT_TRUE(answerRow->isDocumentCurrent());
    // No longer followed.
    answer->text = "changed later";
    time.settle();
    EXPECT_EQ(list->triggerAutoScroll.get(), 4);
}

// Once an answer has ended and the chat stays idle, freed memory goes back to
// the system once, off the main thread; an answer streaming meanwhile puts it
// off until its own end.
TEST_F(ListViewModelTest, FreedMemoryGoesBackOnceTheChatIsIdleAfterAnAnswer) {
    auto thread = storedThread(2);
    open(thread);
    std::atomic<int> returned = 0;
    std::atomic<bool> onMainThread = false;
    list->returnFreedMemory = [&] {
        onMainThread = platform::MainQueue::isMainThread();
        ++returned;
    };
    const auto answer = [&](const std::string& text) {
        auto streamed = add(*thread, "", false, Status::loading);
        time.settle();
        streamed->text = text;
        time.settle();
        return streamed;
    };
    answer("first")->setStatus(Status::complete);
    time.advance(MessageListViewModel::memoryReturnDelay - seconds(1));
    auto second = answer("second");
    time.advance(seconds(5));
    EXPECT_EQ(returned, 0) << "returned while an answer streams";
    second->setStatus(Status::complete);
    time.advance(MessageListViewModel::memoryReturnDelay - seconds(1));
    EXPECT_EQ(returned, 0) << "returned before the chat was idle";
    time.advance(seconds(1));
    EXPECT_TRUE(time.runUntil([&] { return returned > 0; }));
    time.advance(MessageListViewModel::memoryReturnDelay * 2);
    EXPECT_EQ(returned, 1);
    EXPECT_FALSE(onMainThread);
}

// What goes back includes the pieces parsed answers were kept in, and the
// memory their parses used.
TEST_F(ListViewModelTest, GivingFreedMemoryBackReleasesThePiecesParsedAnswersWereKeptIn) {
    list = MessageListViewModel::make(chatThread, MessageListViewShadowModel::make());
    md::parse("# Title\n\nSome *text* and `code`.\n\n- one\n- two\n");
    ASSERT_GT(md::ArenaRecycler::shared().keptBytes(), 0u);
    ASSERT_GT(md::ParseMemory::keptBytes(), 0u);
    list->returnFreedMemory();
    EXPECT_EQ(md::ArenaRecycler::shared().keptBytes(), 0u);
    EXPECT_EQ(md::ParseMemory::keptBytes(), 0u);
}

// And the pages the history's connections cache of the messages written
// and read.
TEST_F(ListViewModelTest, GivingFreedMemoryBackEmptiesTheHistorysCache) {
    auto thread = storedThread(2);
    for (int i = 0; i < 20; ++i) add(*thread, std::string(100'000, static_cast<char>('a' + i)));
    time.settle();
    open(thread);
    const int64_t cached = sqlite3_memory_used();
    list->returnFreedMemory();
    EXPECT_LT(sqlite3_memory_used(), cached - 1'500'000);
}

// Sent through the real sending service to a server that fails at once.
TEST_F(ListViewModelTest, AnAnswerThatFailedBeforeAnyTextLeavesNoRow) {
    fakes::FakeChatProvider provider;
    testing_support::ScopedEnv address(ChatProvider::baseURLEnvironment, provider.baseURL());
    DependencyInjector::registerService(std::make_shared<LLMNetworker>());
    auto thread = storedThread(2);
    open(thread);
    provider.enqueue(fakes::ChatReply::error(500, R"({"error":{"message":"overloaded"}})"));
    auto sending = llmManager->sendMessage(thread->id, "question", {}, {});
    ASSERT_TRUE(time.runUntil([&] { return sending.isFinished(); }));
    const auto answer = sending.value();
    ASSERT_TRUE(answer);
    ASSERT_TRUE(time.runUntil([&] { return answer->status().get() != Status::loading; }));
    time.settle();
    EXPECT_EQ(rows(), ids(*thread));
    ASSERT_EQ(rows().size(), 3u) << "the question stays, the answer without text goes";
    EXPECT_NE(rows().back(), answer->id);
}

TEST_F(ListViewModelTest, AHistoryKeptAsideAsDamagedIsReportedOnce) {
    const auto file = dir.path() / "com.tollwick.vrex" / "db.sqlite";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << std::string(8192, '\x5a');
    auto thread = storedThread(2);
    open(thread);
    ASSERT_TRUE(list->errorText.get());
    EXPECT_NE(list->errorText.get()->find("db.sqlite.damaged-"), std::string::npos) << *list->errorText.get();

    auto again = MessageListViewModel::make(chatThread, shadow);
    time.settle();
    EXPECT_EQ(again->errorText.get(), std::nullopt);
}

TEST_F(ListViewModelTest, AHistoryThatCannotBeSavedIsShownWithTheReason) {
    auto thread = storedThread(2);
    const auto file = dir.path() / "com.tollwick.vrex" / "db.sqlite";
    AppDatabase::reopenShared();
    std::filesystem::permissions(file, std::filesystem::perms(0444));
    AppDatabase::shared();  // as the thread loader opens it at start
    open(thread);
    EXPECT_EQ(rows(), ids(*thread));
    EXPECT_EQ(list->errorText.get(), "The chat history cannot be saved: " + file.string() +
                                         " is read-only. It is shown as it is; new messages are not kept.");
    EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0444));
}

TEST_F(ListViewModelTest, ScrollingUpStopsFollowingAndReturningResumesIt) {
    open(storedThread(2));
    list->updateContentHeight(3000);
    // Just after a switch the positions are the list settling, not the user.
    list->contentViewBoundsDidChange(100);
    time.advance(seconds(0.6));
    list->contentViewBoundsDidChange(3000);
    time.advance(seconds(2));
    EXPECT_EQ(activityMonitor->idleTime(), 2.0);
    list->contentViewBoundsDidChange(2000);
    EXPECT_FALSE(list->isAutoScrollEnabled());
    EXPECT_EQ(activityMonitor->idleTime(), 0.0);
    time.advance(seconds(1));
    list->contentViewBoundsDidChange(2900);
    EXPECT_FALSE(list->isAutoScrollEnabled());
    list->contentViewBoundsDidChange(2960);
    EXPECT_TRUE(list->isAutoScrollEnabled());
}

TEST_F(ListViewModelTest, AMeasuredThreadShowsMeasuredRowsThenDrawsThemFromTheLast) {
    auto first = storedThread(1);
    auto measured = storedThread(3);
    open(first);
    time.settle();
    measureAll(shadow, *measured);
    ASSERT_TRUE(shadow->actor.getShadowThread(measured->id, {})->isReady());

    chatThread.set(measured);
    time.advance(milliseconds(10));
    EXPECT_EQ(rows(), ids(*measured));
    EXPECT_EQ(list->thread.get(), measured);
    EXPECT_FALSE(list->autoMessageWidth.get());
    for (const auto& row : list->messages.get()) EXPECT_EQ(row->size.get(), (Size{300, 100}));
    EXPECT_EQ(rendered(), (std::vector<bool>{false, false, false}));
    time.advance(milliseconds(10));
    EXPECT_EQ(rendered(), (std::vector<bool>{false, false, true}));
    time.advance(milliseconds(20));
    EXPECT_EQ(rendered(), (std::vector<bool>{true, true, true}));
}

TEST_F(ListViewModelTest, AnOlderPageOfAMeasuredThreadDrawsItsRows) {
    // 600 stored messages: the first load lists the newest 500.
    const auto id = Uuid::random();
    const auto start = platform::Clock::current().date();
    AppDatabase::shared().dbWriter().write([&](db::Database& db) {
        db.insert(ThreadRecord{id, start, "long"});
        for (int i = 0; i < 600; ++i) {
            db.insert(MessageRecord{Uuid::random(), id, start + milliseconds(i), "message " + std::to_string(i),
                                    i % 2 == 0});
        }
    });
    auto loader = std::make_shared<ThreadLoader>();
    DependencyInjector::registerService(loader);
    auto thread = loader->loadThreads(1, 0).at(0);
    threadStore->threads.set({{thread->id, thread}});
    threadStore->sortedThreads.set({thread->id});
    auto first = storedThread(1);
    open(first);
    time.settle();
    measureAll(shadow, *thread);
    ASSERT_TRUE(shadow->actor.getShadowThread(thread->id, {})->isReady());
    chatThread.set(thread);
    time.advance(seconds(6));
    ASSERT_FALSE(list->autoMessageWidth.get());
    ASSERT_EQ(rendered(), std::vector<bool>(500, true));

    auto loading = list->loadOlderMessages();
    ASSERT_TRUE(time.runUntil([&] { return list->messages.get().size() == 600; }));
    time.settle();
    // The older rows are drawn as they come; they are not waiting for a
    // switch to draw them one by one.
    EXPECT_EQ(rendered(), std::vector<bool>(600, true));
}

TEST_F(ListViewModelTest, AnUnmeasuredThreadSizesItsRowsItself) {
    auto first = storedThread(1);
    auto other = storedThread(2);
    open(first);
    chatThread.set(other);
    time.advance(milliseconds(99));
    EXPECT_EQ(rows(), ids(*first));
    time.advance(milliseconds(1));
    EXPECT_EQ(rows(), ids(*other));
    EXPECT_TRUE(list->autoMessageWidth.get());
    EXPECT_EQ(rendered(), (std::vector<bool>{true, true}));

    // A thread the store never saw is shown after a bounded wait.
    auto untracked = std::make_shared<Thread>();
    add(*untracked, "lonely", true);
    chatThread.set(untracked);
    time.advance(milliseconds(399));
    EXPECT_EQ(rows(), ids(*other));
    time.advance(milliseconds(1));
    EXPECT_EQ(rows(), ids(*untracked));
    // ... and measured from then on.
    ASSERT_TRUE(shadow->actor.getShadowThread(untracked->id, {}));
    EXPECT_EQ(shadow->actor.getShadowThread(untracked->id, {})->messageCount(), 1);
}

TEST_F(ListViewModelTest, RapidSwitchingEndsOnTheLastRequestedThread) {
    auto a = storedThread(1);
    auto b = storedThread(2);
    open(a);
    chatThread.set(b);
    time.advance(milliseconds(50));
    chatThread.set(a);  // back before B was shown
    time.advance(seconds(1));
    EXPECT_EQ(list->thread.get(), a);
    EXPECT_EQ(rows(), ids(*a));

    // The same thread again starts no switch.
    printed.clear();
    chatThread.set(a);
    time.advance(seconds(1));
    EXPECT_FALSE(printed.contains("MessageListVM subscribeToThread thread=" + a->id.uuidString()));
}

// Holds the next block a worker thread posts to the main queue on that
// thread, just after the post, until released: the main thread can then run
// other work ahead of the worker's wait for it.
class HeldWorkerPost {
public:
    HeldWorkerPost() {
        platform::MainQueue::setWakeHandler([state = state_] {
            if (platform::MainQueue::isMainThread()) return;
            std::unique_lock lock(state->mutex);
            if (!state->armed) return;
            state->armed = false;
            state->held = true;
            state->changed.wait(lock, [&] { return state->released; });
        });
    }
    ~HeldWorkerPost() {
        release();
        platform::MainQueue::setWakeHandler(nullptr);
    }
    void arm() {
        std::lock_guard lock(state_->mutex);
        state_->armed = true;
    }
    bool held() const {
        std::lock_guard lock(state_->mutex);
        return state_->held;
    }
    void release() {
        std::lock_guard lock(state_->mutex);
        state_->released = true;
        state_->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool armed = false;
        bool held = false;
        bool released = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

TEST_F(ListViewModelTest, ASwitchReplacedAfterItsLastCheckIsNeverShown) {
    auto a = storedThread(1);
    auto b = storedThread(2);
    auto c = storedThread(3);
    open(a);
    chatThread.set(b);
    time.advance(milliseconds(99));
    // B's rows are built; its hop to the main thread is posted and held
    // before B's task waits for it.
    HeldWorkerPost hop;
    hop.arm();
    time.clock().setNow(time.now() + milliseconds(1));
    ASSERT_TRUE(testing_support::eventually([&] { return hop.held(); }));
    // The user moves on to C, then the main thread reaches B's hop.
    chatThread.set(c);
    platform::MainQueue::runReady();
    EXPECT_EQ(list->thread.get(), a);
    EXPECT_EQ(rows(), ids(*a));
    hop.release();
    time.advance(seconds(1));
    EXPECT_EQ(list->thread.get(), c);
    EXPECT_EQ(rows(), ids(*c));
    EXPECT_FALSE(printed.contains("ThreadSwitcher switching to thread=" + b->id.uuidString() +
                                  " messages.count=2 autosizing=true"));
}

TEST_F(ListViewModelTest, MessagesArrivingDuringASwitchAreListedOnceAndOnlyInTheirThread) {
    auto a = storedThread(1);
    auto b = storedThread(1);
    open(a);
    chatThread.set(b);
    time.advance(milliseconds(50));
    auto duringSwitch = add(*b, "arrived while switching", true);
    auto lateOfA = add(*a, "late answer of the old thread");
    time.advance(seconds(1));
    EXPECT_EQ(rows(), ids(*b));
    EXPECT_EQ(rows().back(), duringSwitch->id);

    add(*a, "another of the old thread");
    auto next = add(*b, "next");
    time.settle();
    EXPECT_EQ(rows(), ids(*b));
    EXPECT_EQ(rows().back(), next->id);
}

TEST_F(ListViewModelTest, TheLoadingBarShowsOnlyWhenLoadingLastsTwoSeconds) {
    // Threads the store never saw: each switch waits its bound.
    auto b = std::make_shared<Thread>();
    auto c = std::make_shared<Thread>();
    chatThread.set(storedThread(1));
    shadow = MessageListViewShadowModel::make();
    list = MessageListViewModel::make(chatThread, shadow);
    // Switching to and fro keeps every switch from applying.
    for (int i = 0; i < 10; ++i) {
        chatThread.set(i % 2 ? c : b);
        time.advance(milliseconds(250));
        EXPECT_TRUE(list->isLoading.get());
        EXPECT_EQ(list->loadingBarOpacity.get(), i < 7 ? 0.0 : 1.0) << i;
    }
    time.advance(seconds(1));
    EXPECT_FALSE(list->isLoading.get());
    EXPECT_EQ(list->loadingBarOpacity.get(), 0.0);
}

TEST_F(ListViewModelTest, AListMadeBeforeTheChatHasAThreadLoadsUntilItHasOne) {
    shadow = MessageListViewShadowModel::make();
    list = MessageListViewModel::make(chatThread, shadow);
    time.advance(seconds(1));
    EXPECT_TRUE(list->isLoading.get());
    auto thread = storedThread(2);
    chatThread.set(thread);
    time.advance(seconds(1));
    EXPECT_FALSE(list->isLoading.get());
    EXPECT_EQ(rows(), ids(*thread));
}

TEST_F(ListViewModelTest, QuickLoadingNeverShowsTheBar) {
    open(storedThread(1));
    time.advance(seconds(3));
    EXPECT_EQ(list->loadingBarOpacity.get(), 0.0);
}

TEST_F(ListViewModelTest, WidthChangesLetRowsSizeThemselvesAndMeasureAgainOnceSettled) {
    auto first = storedThread(1);
    auto thread = storedThread(1);
    open(first);
    shadow->messageWidth = 400;  // the first width: nothing to redo
    measureAll(shadow, *thread);
    chatThread.set(thread);
    time.advance(seconds(1));
    EXPECT_FALSE(list->autoMessageWidth.get());

    shadow->messageWidth = 380;
    time.settle();
    EXPECT_TRUE(list->autoMessageWidth.get());
    time.advance(seconds(1));
    shadow->messageWidth = 360;
    time.advance(seconds(1.9));
    EXPECT_TRUE(shadow->actor.getShadowThread(thread->id, {})->isReady());
    time.advance(seconds(0.1));
    // Measured again from scratch.
    EXPECT_FALSE(shadow->actor.getShadowThread(thread->id, {})->isReady());
}

TEST_F(ListViewModelTest, ASendErrorShowsUntilTheNextMessage) {
    auto thread = storedThread(1);
    open(thread);
    llmManager->sendMessageError.send({thread->id, "There was a problem sending your message. Maybe try again."});
    time.settle();
    EXPECT_EQ(list->errorText.get(), "There was a problem sending your message. Maybe try again.");
    add(*thread, "retry", true);
    time.settle();
    EXPECT_EQ(list->errorText.get(), std::nullopt);

    // A server's error may quote the question: shown, never logged.
    const std::string quoting = "Invalid prompt: 'What is Zq7PrivateMarker?'";
    llmManager->sendMessageError.send({thread->id, quoting});
    time.settle();
    EXPECT_EQ(list->errorText.get(), quoting);
    for (const auto& line : printed.lines()) EXPECT_EQ(line.find("Zq7PrivateMarker"), std::string::npos) << line;
}

// A send error is about the thread it happened in: another thread, a new
// tab among them, opens without it. The notice that messages could not be
// saved is about every thread, and stays.
TEST_F(ListViewModelTest, ASendErrorStaysWithItsThreadAndTheUnsavedNoticeWithEvery) {
    auto first = storedThread(1);
    auto second = storedThread(1);
    open(first);
    llmManager->sendMessageError.send({first->id, "The answer was longer than 4 MB; the rest was not received."});
    time.settle();
    ASSERT_TRUE(list->errorText.get());
    chatThread.set(second);
    time.advance(seconds(0.5));
    ASSERT_EQ(list->thread.get(), second);
    EXPECT_EQ(list->errorText.get(), std::nullopt) << "the error of another thread";

    const std::string unsaved = std::string(LLMManager::kSaveFailedText) + "database is locked";
    llmManager->sendMessageError.send({std::nullopt, unsaved});
    time.settle();
    chatThread.set(first);
    time.advance(seconds(0.5));
    ASSERT_EQ(list->thread.get(), first);
    EXPECT_EQ(list->errorText.get(), unsaved);
}

// An answer may fail while another thread is shown: its error shows in its
// own thread, never in place of the shown thread's own.
TEST_F(ListViewModelTest, AnErrorOfAnotherThreadWaitsForItsThreadAndLeavesTheShownOnesAlone) {
    auto first = storedThread(1);
    auto second = storedThread(1);
    open(second);
    const std::string lost = "The network connection was lost.";
    const std::string timedOut = "The request timed out.";
    llmManager->sendMessageError.send({first->id, lost});
    time.settle();
    EXPECT_EQ(list->errorText.get(), std::nullopt);
    llmManager->sendMessageError.send({second->id, timedOut});
    llmManager->sendMessageError.send({first->id, lost});
    time.settle();
    EXPECT_EQ(list->errorText.get(), timedOut);

    chatThread.set(first);
    time.advance(seconds(0.5));
    ASSERT_EQ(list->thread.get(), first);
    EXPECT_EQ(list->errorText.get(), lost);
    chatThread.set(second);
    time.advance(seconds(0.5));
    ASSERT_EQ(list->thread.get(), second);
    EXPECT_EQ(list->errorText.get(), std::nullopt) << "shown once, in its own thread";

    // One that comes while the list moves to its thread shows there.
    chatThread.set(first);
    llmManager->sendMessageError.send({first->id, timedOut});
    time.advance(seconds(0.5));
    ASSERT_EQ(list->thread.get(), first);
    EXPECT_EQ(list->errorText.get(), timedOut);
}

TEST_F(ListViewModelTest, TheNoticeOfUnsavedMessagesGoesOnceTheyAreSavedAndNoOtherDoes) {
    auto thread = storedThread(1);
    open(thread);
    const std::string unsaved = std::string(LLMManager::kSaveFailedText) + "database is locked";
    llmManager->sendMessageError.send({std::nullopt, unsaved});
    time.settle();
    EXPECT_EQ(list->errorText.get(), unsaved);
    llmManager->unsavedMessagesSaved.send();
    time.settle();
    EXPECT_EQ(list->errorText.get(), std::nullopt);

    llmManager->sendMessageError.send({thread->id, LLMManager::kSendFailedText});
    time.settle();
    llmManager->unsavedMessagesSaved.send();
    time.settle();
    EXPECT_EQ(list->errorText.get(), LLMManager::kSendFailedText);
}

// The writes go on failing with the same reason, told once: the notice
// stays through the messages that come meanwhile.
TEST_F(ListViewModelTest, TheNoticeOfUnsavedMessagesStaysThroughNewMessages) {
    auto thread = storedThread(1);
    open(thread);
    const std::string unsaved = std::string(LLMManager::kSaveFailedText) + "database or disk is full";
    llmManager->sendMessageError.send({std::nullopt, unsaved});
    time.settle();
    add(*thread, "a question", true, Status::complete);
    add(*thread, "", false, Status::loading);
    time.settle();
    EXPECT_EQ(list->errorText.get(), unsaved);
    llmManager->unsavedMessagesSaved.send();
    time.settle();
    EXPECT_EQ(list->errorText.get(), std::nullopt);

    llmManager->sendMessageError.send({thread->id, LLMManager::kSendFailedText});
    time.settle();
    add(*thread, "again", true, Status::complete);
    time.settle();
    EXPECT_EQ(list->errorText.get(), std::nullopt) << "a send error goes with the next message";
}

}  // namespace
}  // namespace quillo
