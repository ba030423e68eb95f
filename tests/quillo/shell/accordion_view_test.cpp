#include "quillo/shell/accordion_view.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <cstdlib>

#include "platform/ui/appearance.hpp"

#include "tests/support/widgets/pictures.hpp"
#include "tests/support/widgets/widget_test.hpp"

namespace quillo {
namespace {

std::vector<AccordionItem> questions(int count) {
    std::vector<AccordionItem> items;
    for (int i = 0; i < count; ++i) {
        items.emplace_back(new QLabel(QString("Question %1").arg(i)),
                           new QLabel(QString("Answer %1, which runs longer than its question.").arg(i)));
    }
    return items;
}

TEST(AccordionView, anAccordionWithNoItemsDrawsNothing) {
    AccordionView accordion;
    EXPECT_TRUE(accordion.itemViews().empty());
    EXPECT_EQ(accordion.sizeHint().height(), 0);
}

TEST(AccordionView, clickingAnywhereOnATitleRowTogglesThatSectionOnly) {
    AccordionView accordion(questions(3));
    accordion.resize(360, 240);
    accordion.show();
    auto views = accordion.itemViews();
    ASSERT_EQ(views.size(), 3u);
    for (auto* view : views) {
        EXPECT_FALSE(view->isExpanded());
        EXPECT_FALSE(view->content()->isVisible());
        EXPECT_EQ(view->chevronAngle(), 0);
    }

    // The empty space at the far end of the row, past the title's text.
    QAbstractButton* row = views[1]->titleButton();
    EXPECT_GT(row->width(), 250) << "the title row stretches to the accordion's width";
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() - 4, row->height() / 2));
    EXPECT_FALSE(views[0]->isExpanded());
    EXPECT_TRUE(views[1]->isExpanded());
    EXPECT_TRUE(views[1]->content()->isVisible());
    EXPECT_FALSE(views[2]->isExpanded());
    testing_support::expectPicture(accordion, {testing_support::claim(*views[1]->titleButton(), &accordion)});

    // On the title's own text it closes again.
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(4, row->height() / 2));
    EXPECT_FALSE(views[1]->isExpanded());
    EXPECT_FALSE(views[1]->content()->isVisible());
}

// The lightness of the chevron's most opaque pixel.
int chevronLightness(AccordionItemView* view) {
    auto* chevron = view->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    if (!chevron) return -1;
    QImage image = chevron->pixmap(Qt::ReturnByValue).toImage();
    QColor strongest(Qt::transparent);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() > strongest.alpha()) strongest = pixel;
        }
    }
    return strongest.alpha() > 0 ? strongest.lightness() : -1;
}

TEST(AccordionView, theChevronStandsOutInBothAppearancesAndFollowsASwitch) {
    using platform::ui::Appearance;
    auto contrast = [](int lightness, Appearance appearance) {
        int background = platform::ui::AppearanceSource::palette(appearance).color(QPalette::Window).lightness();
        return std::abs(lightness - background);
    };
    for (auto built : {Appearance::light, Appearance::dark}) {
        testing_support::ScopedAppearance first(built);
        AccordionView accordion(questions(1));
        auto* view = accordion.itemViews().at(0);
        EXPECT_GE(contrast(chevronLightness(view), built), 128);
        auto other = built == Appearance::light ? Appearance::dark : Appearance::light;
        testing_support::ScopedAppearance switched(other);
        EXPECT_GE(contrast(chevronLightness(view), other), 128) << "after a switch of appearance";
    }
}

TEST(AccordionView, aRebuiltAccordionKeepsTheStateOfSectionsWhoseIdIsUnchanged) {
    auto items = questions(2);
    platform::Uuid kept = items[0].id;
    AccordionView accordion(std::move(items));
    accordion.itemViews()[0]->setExpanded(true);

    std::vector<AccordionItem> rebuilt;
    rebuilt.emplace_back(new QLabel("Fresh"), new QLabel("Fresh answer"));
    rebuilt.emplace_back(new QLabel("Question 0"), new QLabel("Answer 0"));
    rebuilt.back().id = kept;
    accordion.setItems(std::move(rebuilt));

    auto views = accordion.itemViews();
    ASSERT_EQ(views.size(), 2u);
    EXPECT_FALSE(views[0]->isExpanded()) << "a new section starts closed";
    EXPECT_EQ(views[1]->id(), kept);
    EXPECT_TRUE(views[1]->isExpanded());
    EXPECT_EQ(views[1]->chevronAngle(), 90) << "an open section shows its chevron turned";
}

TEST(MarkCompleteButton, callsItsActionAndHighlightsUnderThePointer) {
    int calls = 0;
    MarkCompleteButton button(false, [&] { ++calls; });
    EXPECT_EQ(button.text(), "Mark complete");
    EXPECT_FALSE(button.hovered());
    button.show();
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(&button, &enter);
    EXPECT_TRUE(button.showsHighlight());
    testing_support::expectPicture(button, {testing_support::claim(button, &button)}, "hovered");
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(calls, 1);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    EXPECT_FALSE(button.showsHighlight());
}

TEST(MarkCompleteButton, disabledItShowsNoHighlightAndDoesNotAct) {
    int calls = 0;
    MarkCompleteButton button(true, [&] { ++calls; });
    button.show();
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(&button, &enter);
    EXPECT_FALSE(button.showsHighlight());
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(calls, 0);

    QWidget disabledParent;
    disabledParent.setEnabled(false);
    MarkCompleteButton inside(false, [&] { ++calls; }, &disabledParent);
    EXPECT_FALSE(inside.isEnabled()) << "it follows the enabled state it inherits";
}

}  // namespace
}  // namespace quillo
