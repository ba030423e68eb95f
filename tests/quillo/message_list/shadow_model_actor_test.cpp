#include <gtest/gtest.h>

#include "platform/core/logger.hpp"
#include "platform/core/manual_time.hpp"
#include "quillo/message_list/shadow_model_actor.hpp"

namespace quillo {
namespace {

using platform::Uuid;
using Status = Message::Status;

class ShadowModelActorTest : public ::testing::Test {
protected:
    std::shared_ptr<Message> message(const Thread& thread, Status status = Status::complete) {
        return std::make_shared<Message>(Uuid::random(), thread.id, platform::Clock::current().date(), "text", false,
                                         std::vector<LLMImage>{}, status);
    }
    // A thread holding n complete messages (not stored: the store needs none).
    std::shared_ptr<Thread> thread(int n) {
        auto result = std::make_shared<Thread>();
        std::vector<std::shared_ptr<Message>> messages;
        for (int i = 0; i < n; ++i) messages.push_back(message(*result));
        result->messages.set(messages);
        return result;
    }
    static ShadowMessages sized(const std::shared_ptr<Message>& m, double height) {
        return {{m->id, ShadowMessage{m->threadId, Size{300, height}}}};
    }
    static std::vector<Uuid> ids(const std::vector<std::shared_ptr<Message>>& messages) {
        std::vector<Uuid> result;
        for (const auto& m : messages) result.push_back(m->id);
        return result;
    }

    platform::ManualTime time;
    platform::PrintCapture printed;
    ShadowModelActor store;
};

TEST_F(ShadowModelActorTest, AThreadWithoutMessagesIsReadyAtOnce) {
    auto empty = thread(0);
    store.trackThread(*empty);
    auto shadow = store.getShadowThread(empty->id, platform::seconds(0.3));
    ASSERT_TRUE(shadow);
    EXPECT_TRUE(shadow->isReady());
    EXPECT_EQ(shadow->progress(), 0.0);
}

TEST_F(ShadowModelActorTest, ReadyOnceEveryCountedMessageIsMeasuredAndNotAfterANewOne) {
    auto t = thread(4);
    const auto messages = t->messages.get();
    store.trackThread(*t);
    auto shadow = store.getShadowThread(t->id, platform::seconds(0.3));
    for (int i = 0; i < 3; ++i) store.recordSizes(sized(messages[i], 10.0 * (i + 1)));
    EXPECT_EQ(shadow->progress(), 0.75);
    EXPECT_FALSE(shadow->isReady());

    store.recordSizes(sized(messages[3], 40));
    EXPECT_EQ(shadow->progress(), 1.0);
    EXPECT_TRUE(shadow->isReady());
    EXPECT_EQ(shadow->height(), 100.0);

    // Measured again: replaced, nothing counted twice.
    store.recordSizes(sized(messages[3], 45));
    EXPECT_EQ(shadow->progress(), 1.0);
    EXPECT_EQ(store.getShadowMessages({messages[3]->id}).at(messages[3]->id).size.height, 45.0);

    auto fifth = message(*t);
    store.enqueue(fifth);
    EXPECT_FALSE(shadow->isReady());
    EXPECT_DOUBLE_EQ(shadow->progress(), 0.8);
    EXPECT_TRUE(store.getShadowMessages({Uuid::random()}).empty());
}

TEST_F(ShadowModelActorTest, QueueOrder) {
    auto t = thread(3);
    auto messages = t->messages.get();
    auto streaming = message(*t, Status::loading);
    messages.push_back(streaming);
    t->messages.set(messages);

    store.trackThread(*t);
    store.trackThread(*t);  // a second time changes nothing
    EXPECT_EQ(store.queuedCount(), 3u);

    // The answer completes: counted and measured next.
    store.enqueue(streaming);
    EXPECT_EQ(store.getShadowThread(t->id, {})->messageCount(), 4);
    EXPECT_TRUE(store.dequeue(0).empty());
    EXPECT_EQ(ids(store.dequeue(2)), (std::vector<Uuid>{streaming->id, messages[0]->id}));
    EXPECT_EQ(ids(store.dequeue(5)), (std::vector<Uuid>{messages[1]->id, messages[2]->id}));
    EXPECT_TRUE(store.dequeue(1).empty());
}

// A message seen both by the tracking of its thread and by an enqueue is
// one message: its thread still becomes ready.
TEST_F(ShadowModelActorTest, ReadinessCountsEachMessageOnce) {
    auto t = thread(1);
    auto first = t->messages.get()[0];
    // A new thread tracked after its first message, which is also enqueued.
    store.trackThread(*t);
    store.enqueue(first);
    EXPECT_EQ(store.queuedCount(), 1u);
    auto shadow = store.getShadowThread(t->id, {});
    EXPECT_EQ(shadow->messageCount(), 1);
    store.recordSizes(sized(first, 20));
    EXPECT_TRUE(shadow->isReady());

    // An enqueue that lands after a reset and the tracking that followed it.
    store.reset();
    EXPECT_EQ(store.queuedCount(), 0u);
    EXPECT_TRUE(store.getShadowMessages({first->id}).empty());
    store.trackThread(*t);
    store.enqueue(first);
    shadow = store.getShadowThread(t->id, {});
    EXPECT_EQ(shadow->messageCount(), 1);
    store.recordSizes(sized(first, 20));
    EXPECT_TRUE(shadow->isReady());
}

TEST_F(ShadowModelActorTest, UntrackedThreadsAreReported) {
    auto t = thread(1);
    auto m = t->messages.get()[0];
    store.enqueue(m);
    EXPECT_EQ(store.queuedCount(), 0u);
    store.recordSizes(sized(m, 10));
    EXPECT_EQ(printed.lines(), (std::vector<std::string>{
                                   "ShadowModel cannot find shadow thread for mid=" + m->id.uuidString() +
                                       " tid=" + t->id.uuidString(),
                                   "ShadowModel shadowThread not found. Shouldn't happen."}));
    // The size is kept all the same.
    EXPECT_EQ(store.getShadowMessages({m->id}).size(), 1u);
}

// A thread's first answer completes while the thread's tracking is still to
// come, and the tracking reads the answer as loading (its status is
// published before it is stored): the answer still counts and goes first.
TEST_F(ShadowModelActorTest, AMessageEnqueuedBeforeItsThreadIsTrackedCountsOnceTracked) {
    auto t = thread(1);
    auto answer = message(*t, Status::loading);
    t->messages.set({t->messages.get()[0], answer});
    store.enqueue(answer);
    store.trackThread(*t);
    auto shadow = store.getShadowThread(t->id, {});
    EXPECT_EQ(shadow->messageCount(), 2);
    EXPECT_EQ(ids(store.dequeue(3)), (std::vector<Uuid>{answer->id, t->messages.get()[0]->id}));
}

TEST_F(ShadowModelActorTest, WaitingForAThreadEndsWhenTrackedOnTheBoundOrOnCancel) {
    auto t = thread(2);
    auto waiting = platform::Task<std::shared_ptr<ShadowThread>>::run(
        [&] { return store.getShadowThread(t->id, platform::seconds(0.3)); });
    time.advance(platform::seconds(0.2));
    EXPECT_FALSE(waiting.isFinished());
    store.trackThread(*t);
    time.settle();
    ASSERT_TRUE(waiting.isFinished());
    EXPECT_EQ(waiting.value()->threadId, t->id);

    auto other = thread(1);
    auto timedOut = platform::Task<std::shared_ptr<ShadowThread>>::run(
        [&] { return store.getShadowThread(other->id, platform::seconds(0.3)); });
    time.advance(platform::seconds(0.29));
    EXPECT_FALSE(timedOut.isFinished());
    time.advance(platform::seconds(0.01));
    ASSERT_TRUE(timedOut.isFinished());
    EXPECT_EQ(timedOut.value(), nullptr);

    auto cancelled = platform::Task<std::shared_ptr<ShadowThread>>::run(
        [&] { return store.getShadowThread(other->id, platform::seconds(60)); });
    time.settle();
    cancelled.cancel();
    time.settle();
    ASSERT_TRUE(cancelled.isFinished());
    EXPECT_EQ(cancelled.value(), nullptr);
}

}  // namespace
}  // namespace quillo
