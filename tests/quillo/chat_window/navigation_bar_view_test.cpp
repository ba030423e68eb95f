#include "quillo/chat_window/navigation_bar_view.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "quillo/chat_window/chat_view.hpp"
#include "quillo/chat_window/navigation_bar_view_model.hpp"
#include "quillo/message_list/message_list_view.hpp"
#include "quillo/message_list/message_list_view_shadow.hpp"
#include "tests/quillo/chat_window/chat_window_fixture.hpp"
#include "tests/support/widgets/pictures.hpp"
#include "tests/support/widgets/widget_test.hpp"

namespace quillo {
namespace {

using platform::ui::Appearance;

TEST(NavigationBar, scrollsOnlyATabThatIsNotFullyVisible) {
    QRectF area(12, 0, 200, 35);
    EXPECT_EQ(scrollAnchorFor({20, 0, 60, 35}, area), std::nullopt);
    EXPECT_EQ(scrollAnchorFor({180, 0, 60, 35}, area), ScrollAnchor::trailing);
    EXPECT_EQ(scrollAnchorFor({400, 0, 60, 35}, area), ScrollAnchor::trailing);
    EXPECT_EQ(scrollAnchorFor({-30, 0, 60, 35}, area), ScrollAnchor::leading);
    EXPECT_EQ(tabTitle(""), "Untitled");
    EXPECT_EQ(tabTitle("<b>bold</b>"), "<b>bold</b>");
}

TEST(NavigationBar, aLongTitleIsCutForItsTab) {
    const std::string limit(kMaxTabTitleLength, 'a');
    EXPECT_EQ(tabTitle(limit), QString::fromStdString(limit));
    EXPECT_EQ(tabTitle(limit + "b"), QString::fromStdString(limit) + QChar(0x2026));
    // A megabyte of two-byte characters: cut between characters.
    std::string wide;
    for (int i = 0; i < 500'000; ++i) wide += "\u00e9";
    EXPECT_EQ(tabTitle(wide), QString(kMaxTabTitleLength, QChar(0xe9)) + QChar(0x2026));
}

TEST(NavigationBar, theTooltipShowsOnlyWhileThePointerIsOverThePlusButton) {
    int clicks = 0;
    NavigationBarActionButton button("plus", false, [&] { ++clicks; });
    button.show();
    EXPECT_EQ(button.tooltip(), nullptr);
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(&button, &enter);
    ASSERT_NE(button.tooltip(), nullptr);
    auto* label = qobject_cast<QLabel*>(button.tooltip());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "Shortcuts\nCtrl + N           New tab\nCtrl + Shift + {/} Prev/next tab");
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    EXPECT_EQ(button.tooltip(), nullptr);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);

    NavigationBarActionButton disabled("plus", true, [&] { ++clicks; });
    disabled.show();
    QTest::mouseClick(&disabled, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
}

class NavigationBarViewTest : public ChatWindowTest {};

TEST_F(NavigationBarViewTest, tabsFollowTheModelAndTheActiveTabIsHighlighted) {
    auto chat = makeChat();
    auto& model = chat->navigationBarViewModel();
    chat->thread.get()->title.set("");
    NavigationBarView bar(model);
    bar.resize(415, 50);
    bar.show();
    time.settle();
    ASSERT_EQ(bar.tabs().size(), 1u);
    EXPECT_EQ(bar.tabs()[0]->titleLabel()->text(), "Untitled");
    EXPECT_TRUE(bar.tabs()[0]->isHighlighted());
    EXPECT_LT(bar.plusButton()->x(), 200) << "with one tab the plus button follows it";

    for (int i = 0; i < 6; ++i) {
        QTest::mouseClick(bar.plusButton(), Qt::LeftButton);
        time.settle();
    }
    auto tabs = bar.tabs();
    ASSERT_EQ(tabs.size(), 7u);
    EXPECT_TRUE(tabs.back()->isHighlighted());
    EXPECT_LE(bar.scrollArea()->width(), 415 - 12 - bar.plusButton()->width());
    QRect last(tabs.back()->mapTo(bar.scrollArea()->viewport(), QPoint(0, 0)), tabs.back()->size());
    EXPECT_TRUE(bar.scrollArea()->viewport()->rect().contains(last)) << "the new tab was scrolled into view";
    for (auto appearance : {Appearance::light, Appearance::dark}) {
        testing_support::ScopedAppearance scoped(appearance);
        testing_support::expectPicture(bar, {testing_support::claim(*tabs.back()->titleLabel(), &bar)});
    }

    QTest::mouseClick(tabs[0], Qt::LeftButton);
    time.settle();
    EXPECT_TRUE(tabs[0]->isHighlighted());
    EXPECT_FALSE(tabs.back()->isHighlighted());
    EXPECT_EQ(chat->thread.get()->id, tabs[0]->thread()->id);
    EXPECT_EQ(bar.scrollArea()->horizontalScrollBar()->value(), 0) << "scrolled back to the first tab";
}

TEST_F(NavigationBarViewTest, withoutAKeyTheCoverOpensOneSetUpWindow) {
    testing_support::setChatKey(std::nullopt);
    auto chat = makeChat();
    for (auto appearance : {Appearance::light, Appearance::dark}) {
        testing_support::ScopedAppearance scoped(appearance);
        ChatView view(chat);
        view.resize(415, 700);
        view.show();
        time.settle();
        ASSERT_TRUE(view.keyOverlay()->isVisible());
        EXPECT_EQ(view.keyOverlay()->button()->text(), "Add API key...");
        EXPECT_EQ(view.keyOverlay()->geometry(), view.rect());
        EXPECT_FALSE(view.shadow()->isHidden()) << "the measuring list stays in the tree";
        testing_support::expectPicture(view, {testing_support::claim(*view.keyOverlay()->button(), &view),
                                              testing_support::claim(*view.messageList()->versionFooter(), &view)});

        // The button and the version footer of the empty list both stay readable.
        QWidget* footer = view.messageList()->versionFooter();
        QWidget* button = view.keyOverlay()->button();
        for (QSize size : {QSize(415, 700), QSize(300, 420), QSize(600, 300)}) {
            view.resize(size);
            time.settle();
            ASSERT_TRUE(footer->isVisible());
            QRect footerRect(footer->mapTo(&view, QPoint()), footer->size());
            QRect buttonRect(button->mapTo(&view, QPoint()), button->size());
            EXPECT_FALSE(buttonRect.intersects(footerRect)) << size.width() << "x" << size.height();
            EXPECT_TRUE(view.rect().contains(buttonRect)) << size.width() << "x" << size.height();
        }
    }
    ChatView view(chat);
    view.show();
    QTest::mouseClick(view.keyOverlay()->button(), Qt::LeftButton);
    QPointer<QWidget> first = chatSetupWindowManager->window;
    ASSERT_TRUE(first);
    // 500 x 1000, or as high as the screen allows, frame included, once
    // the window has its frame.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(first));
    EXPECT_EQ(first->width(), 500);
    EXPECT_EQ(first->frameGeometry().height(),
              std::min(1000 + first->frameGeometry().height() - first->height(),
                       first->screen()->availableGeometry().height()));
    QTest::mouseClick(view.keyOverlay()->button(), Qt::LeftButton);
    EXPECT_EQ(chatSetupWindowManager->window, first) << "reused while open, not made again";
    first->close();
    QTest::mouseClick(view.keyOverlay()->button(), Qt::LeftButton);
    ASSERT_TRUE(chatSetupWindowManager->window);
    EXPECT_NE(chatSetupWindowManager->window.data(), first.data()) << "a closed window is dropped and built afresh";
    EXPECT_TRUE(chatSetupWindowManager->window->isVisible());

    testing_support::setChatKey("sk-saved");
    time.settle();
    EXPECT_FALSE(view.keyOverlay()->isVisible());
}

}  // namespace
}  // namespace quillo
