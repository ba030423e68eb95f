#include <gtest/gtest.h>

#include "platform/core/manual_time.hpp"
#include "quillo/message_list/auto_scroll_manager.hpp"

namespace quillo {
namespace {

using platform::seconds;

class AutoScrollManagerTest : public ::testing::Test {
protected:
    // Content 2000 high, following, position recorded at the end, last
    // change long ago.
    void startAtEnd() {
        manager.setContentViewHeight(2000);
        EXPECT_TRUE(manager.update(2000));
        time.advance(seconds(5));
    }

    platform::ManualTime time;
    AutoScrollManager manager;
};

TEST_F(AutoScrollManagerTest, WithoutContentHeightEveryDecisionFollowsAndNothingIsRecorded) {
    EXPECT_TRUE(manager.update(10));
    EXPECT_TRUE(manager.update(5));
    manager.setContentViewHeight(2000);
    // The first position after the height is only recorded.
    EXPECT_TRUE(manager.update(5));
}

TEST_F(AutoScrollManagerTest, ScrollingUpStopsFollowingAndComingBackNearTheEndResumesIt) {
    startAtEnd();
    EXPECT_TRUE(manager.update(2000.9));  // fractions are dropped: the same position
    EXPECT_FALSE(manager.update(1999));   // one point up
    time.advance(seconds(1));
    EXPECT_FALSE(manager.update(1950));   // exactly 50 above the end is not at the end
    time.advance(seconds(1));
    EXPECT_TRUE(manager.update(1951));
}

TEST_F(AutoScrollManagerTest, ChangesWithinTheCooldownAreDroppedButPositionsRecorded) {
    startAtEnd();
    EXPECT_FALSE(manager.update(1000));
    time.advance(seconds(0.5));
    EXPECT_FALSE(manager.update(1990));  // within 1 s of the change
    time.advance(seconds(0.6));
    // Compared with the recorded 1990: no movement means no new decision.
    EXPECT_FALSE(manager.update(1990.4));
    EXPECT_TRUE(manager.update(1995));
}

TEST_F(AutoScrollManagerTest, ContentShorterThanThePositionFollowsOnlyNearItsEnd) {
    startAtEnd();
    EXPECT_FALSE(manager.update(1500));
    time.advance(seconds(2));
    manager.setContentViewHeight(1000);
    EXPECT_TRUE(manager.update(990));
    time.advance(seconds(2));
    EXPECT_FALSE(manager.update(900));

    time.advance(seconds(2));
    manager.setContentViewHeight(800);
    EXPECT_FALSE(manager.update(700));  // recorded 900 lies beyond 800, but 700 is not near the end
}

TEST_F(AutoScrollManagerTest, AThreadSwitchResetsAllButTheCooldown) {
    startAtEnd();
    EXPECT_FALSE(manager.update(1500));
    manager.resetForThreadSwitch();
    EXPECT_TRUE(manager.isAutoScrollEnabled());
    manager.setContentViewHeight(3000);
    EXPECT_TRUE(manager.update(3000));
    time.advance(seconds(0.5));
    // Still within 1 s of the change before the switch.
    EXPECT_TRUE(manager.update(2000));
    time.advance(seconds(0.6));
    EXPECT_FALSE(manager.update(1990));
}

}  // namespace
}  // namespace quillo
