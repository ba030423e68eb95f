#include "platform/ui/caret_blink_timeout.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include "platform/core/clock.hpp"
#include "platform/core/main_queue.hpp"
#include "platform/ui/main_queue_driver.hpp"
#include "tests/support/widgets/widget_test.hpp"

namespace {

using platform::ui::CaretBlinkTimeout;

class CaretBlinking : public ::testing::Test {
protected:
    void SetUp() override {
        platform::ui::driveMainQueueFromQt();
        platform::Clock::setCurrent(clock);
        QApplication::setCursorFlashTime(1000);
    }
    void TearDown() override {
        platform::MainQueue::discardAll();
        platform::Clock::setCurrent(std::make_shared<platform::RealClock>());
    }

    // Moves the clock on and lets every block that came due run.
    void advance(platform::Duration span) {
        clock->setNow(clock->now() + span);
        bool ran = false;
        platform::MainQueue::async([&] { ran = true; });
        ASSERT_TRUE(testing_support::spinEventsUntil([&] { return ran; }));
    }

    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
};

TEST_F(CaretBlinking, caretsStandStillOnceTheUserLeftTheKeyboardAndBlinkAgainAtTheNextKey) {
    QLineEdit field;
    field.show();
    {
        CaretBlinkTimeout blinkTimeout;
        advance(CaretBlinkTimeout::timeout - platform::seconds(1));
        EXPECT_EQ(QApplication::cursorFlashTime(), 1000);
        QTest::keyClick(&field, Qt::Key_A);
        advance(CaretBlinkTimeout::timeout - platform::seconds(1));
        EXPECT_EQ(QApplication::cursorFlashTime(), 1000) << "a key starts the wait again";
        advance(platform::seconds(1));
        EXPECT_EQ(QApplication::cursorFlashTime(), 0);

        QTest::keyClick(&field, Qt::Key_B);
        EXPECT_EQ(QApplication::cursorFlashTime(), 1000);
        advance(CaretBlinkTimeout::timeout);
        EXPECT_EQ(QApplication::cursorFlashTime(), 0) << "and stops again after the next wait";
        QTest::mouseClick(&field, Qt::LeftButton);
        EXPECT_EQ(QApplication::cursorFlashTime(), 1000) << "a click counts as a key";
        advance(CaretBlinkTimeout::timeout);
    }
    EXPECT_EQ(QApplication::cursorFlashTime(), 1000) << "blinking again once the timeout is gone";
}

TEST_F(CaretBlinking, aDesktopWithoutBlinkingStaysSo) {
    QApplication::setCursorFlashTime(0);
    QLineEdit field;
    field.show();
    CaretBlinkTimeout blinkTimeout;
    QTest::keyClick(&field, Qt::Key_A);
    EXPECT_EQ(QApplication::cursorFlashTime(), 0);
    advance(CaretBlinkTimeout::timeout);
    QTest::keyClick(&field, Qt::Key_B);
    EXPECT_EQ(QApplication::cursorFlashTime(), 0);
}

}  // namespace
