#include <gtest/gtest.h>

#include "tests/quillo/message_list/message_list_fixture.hpp"

namespace quillo {
namespace {

using platform::seconds;
using platform::Uuid;

class ShadowModelTest : public MessageListTest {
protected:
    // The ids on the hidden list.
    std::vector<Uuid> batch() const {
        std::vector<Uuid> ids;
        for (const auto& model : shadow->messages.get()) ids.push_back(model->message->id);
        return ids;
    }
    // The hidden list reports the batch at the given height.
    void report(double height = 80) {
        ShadowMessages sizes;
        for (const auto& model : shadow->messages.get()) {
            sizes[model->message->id] = {model->message->threadId, Size{300, height}};
        }
        shadow->didMeasure(sizes);
        time.settle();
    }

    std::shared_ptr<MessageListViewShadowModel> shadow;
};

TEST_F(ShadowModelTest, MeasuresOneMessageAtATimeOnceIdleWithAWidth) {
    auto older = storedThread(1);
    auto newer = storedThread(2);
    shadow = MessageListViewShadowModel::make();
    time.settle();
    EXPECT_TRUE(shadow->isInitialized.get());

    // Activity 2 s in: the pass sleeps on until 5 s after it.
    time.advance(seconds(2));
    activityMonitor->markActivity();
    time.advance(seconds(4.9));
    shadow->messageWidth = 300;
    time.settle();
    EXPECT_TRUE(batch().empty());
    time.advance(seconds(0.1));
    // The thread added last comes first.
    EXPECT_EQ(batch(), std::vector<Uuid>{newer->messages.get()[0]->id});

    auto newerShadow = shadow->actor.getShadowThread(newer->id, {});
    report();
    EXPECT_EQ(batch(), std::vector<Uuid>{newer->messages.get()[1]->id});
    report();
    EXPECT_TRUE(newerShadow->isReady());
    EXPECT_EQ(newerShadow->height(), 160);
    EXPECT_EQ(batch(), std::vector<Uuid>{older->messages.get()[0]->id});
    report();
    EXPECT_TRUE(batch().empty());
    EXPECT_TRUE(shadow->actor.getShadowThread(older->id, {})->isReady());
}

TEST_F(ShadowModelTest, PassesWaitForAWidth) {
    storedThread(1);
    shadow = MessageListViewShadowModel::make();
    time.advance(seconds(60));
    EXPECT_TRUE(batch().empty());
    shadow->messageWidth = 0;  // no width yet
    time.settle();
    EXPECT_TRUE(batch().empty());
    shadow->messageWidth = 250;
    time.settle();
    EXPECT_EQ(batch().size(), 1u);
}

TEST_F(ShadowModelTest, NewAnswersGoFirstAndOnlyOnceComplete) {
    auto thread = storedThread(2);
    shadow = MessageListViewShadowModel::make();
    shadow->messageWidth = 300;
    time.settle();

    auto failed = add(*thread, "never", false, Status::loading);
    auto answer = add(*thread, "streaming", false, Status::loading);
    time.advance(seconds(5));
    // The pass of the initial load took the first stored message.
    auto first = thread->messages.get()[0]->id;
    EXPECT_EQ(batch(), std::vector<Uuid>{first});

    failed->setStatus(Status::error);
    answer->text = "streamed answer";
    answer->setStatus(Status::complete);
    time.settle();
    report();
    EXPECT_EQ(batch(), std::vector<Uuid>{answer->id});
    report();
    EXPECT_EQ(batch(), std::vector<Uuid>{thread->messages.get()[1]->id});
    report();
    EXPECT_TRUE(batch().empty());
    // The failed answer is never measured, nor counted.
    auto shadowThread = shadow->actor.getShadowThread(thread->id, {});
    EXPECT_TRUE(shadowThread->isReady());
    EXPECT_EQ(shadowThread->messageCount(), 3);
}

// A thread created after the load is tracked at once; its first message,
// seen both by the tracking and by its enqueue, counts once.
TEST_F(ShadowModelTest, ANewThreadIsTrackedAndBecomesReady) {
    shadow = MessageListViewShadowModel::make();
    shadow->messageWidth = 300;
    time.advance(seconds(5));
    auto thread = std::make_shared<Thread>();
    eventPublisher->newThread.send(thread);
    auto message = add(*thread, "hello", true);
    time.settle();
    EXPECT_EQ(batch(), std::vector<Uuid>{message->id});
    report();
    auto shadowThread = shadow->actor.getShadowThread(thread->id, {});
    EXPECT_EQ(shadowThread->messageCount(), 1);
    EXPECT_TRUE(shadowThread->isReady());
}

TEST_F(ShadowModelTest, AResetDropsLateReportsAndMeasuresEveryThreadAgain) {
    auto thread = storedThread(2);
    shadow = MessageListViewShadowModel::make();
    shadow->messageWidth = 300;
    time.advance(seconds(5));
    report();
    ASSERT_EQ(batch(), std::vector<Uuid>{thread->messages.get()[1]->id});
    auto late = shadow->messages.get();

    auto reset = shadow->reset();
    time.settle();
    ASSERT_TRUE(reset.isFinished());
    // The report of the batch that was on the list before the reset.
    shadow->didMeasure({{late[0]->message->id, {thread->id, Size{300, 999}}}});
    time.settle();
    EXPECT_EQ(batch(), std::vector<Uuid>{thread->messages.get()[0]->id});
    report();
    report();
    auto shadowThread = shadow->actor.getShadowThread(thread->id, {});
    EXPECT_TRUE(shadowThread->isReady());
    EXPECT_EQ(shadowThread->height(), 160);
}

}  // namespace
}  // namespace quillo
