// The answer of a check for updates: a window of its own that blocks
// nothing, wide enough for its title, read in both appearances.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>

#include "quillo/app/app_delegate.hpp"
#include "tests/support/widgets/pictures.hpp"
#include "tests/support/widgets/widget_test.hpp"

namespace quillo {
namespace {

TEST(UpdateAnswer, aWindowThatBlocksNothing) {
    QPointer<QWidget> window = AppDelegate::showUpdateAnswer("Version 2.1.0 is available. Your package manager installs it.");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), "Check for Updates");
    EXPECT_EQ(window->windowModality(), Qt::NonModal);
    EXPECT_FALSE(QApplication::activeModalWidget()) << "the tray menu and the chat take input meanwhile";
    EXPECT_GE(window->width(), 2 * window->fontMetrics().horizontalAdvance(window->windowTitle()));
    auto* text = window->findChild<QLabel*>();
    ASSERT_TRUE(text);
    testing_support::expectPicture(*window, {testing_support::claim(*text, window)});
    window->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(window) << "closed, it is gone";
}

}  // namespace
}  // namespace quillo
